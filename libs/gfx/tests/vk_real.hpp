#pragma once
// What the tests on the real Vulkan loader share: the display check, the
// validation layer with its report on standard output, and a resident ICD.
#include <dlfcn.h>

#include <unistd.h>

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

// Xvfb starts over when its last client leaves and refuses connections
// while it does. Every test opens and closes SDL's display connection again,
// so the next one can find the server mid-reset ("x11 not available"). One
// connection of our own, open for the whole process, keeps it from resetting.
inline void hold_display() {
  static void* held = [] {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NODELETE);
    auto open = x11 ? reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay")) : nullptr;
    void* d = nullptr;
    // Another process's exit may have set a reset going just now.
    for (int attempt = 0; open && !d && attempt < 50; ++attempt) {
      d = open(nullptr);
      if (!d) usleep(20000);
    }
    return d;
  }();
  (void)held;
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
    hold_display();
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
