#pragma once
// What the tests on the real Vulkan loader share: the display check, the
// validation layer with its report on standard output, and a resident ICD.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace vkreal {

inline bool have_display() { return std::getenv("DISPLAY") != nullptr; }

// Mesa keeps some allocations in static data. The loader unloads the driver
// at vkDestroyInstance, and LeakSanitizer then reports those blocks with no
// module left to suppress them by; holding the driver loaded avoids that.
inline void keep_driver_loaded() {
  static void* lvp = dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
  (void)lvp;
}

// Switches the validation layer on for instances made from now on and
// collects what it prints. Any "Validation Error" fails the test.
class Validation {
 public:
  void start() {
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("NODEVICE_SELECT", "1", 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    keep_driver_loaded();
    ::testing::internal::CaptureStdout();
    on_ = true;
  }
  void finish() {
    if (!on_) return;
    on_ = false;
    const std::string out = ::testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stderr);  // test failures were captured too
    EXPECT_EQ(out.find("Validation Error"), std::string::npos) << "the validation layer reported errors";
  }

 private:
  bool on_ = false;
};

}  // namespace vkreal
