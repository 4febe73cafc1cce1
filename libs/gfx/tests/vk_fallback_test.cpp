// The window entry points on the real loader: the GPU window runs frames on
// lavapipe, and when Vulkan cannot be had, run_gpu_with reports why while
// run_with warns and carries on with the software renderer.
#include <cstdlib>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gfx/window.hpp>

#include "vk_real.hpp"
#include "window/gpu/vk.hpp"

namespace {

using namespace gfx;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* HINT =
    "\nLinux needs a Vulkan loader and driver: apt install libvulkan1 mesa-vulkan-drivers";

// Draws `frames` frames, then asks to quit.
struct Frames {
  int* count;
  int frames;
  std::optional<scene::Scene> operator()(input::FrameCtx& ctx) {
    if (++*count > frames) return std::nullopt;
    scene::Scene s;
    s.background = {0.1f, 0.2f, 0.3f, 1};
    s.fill({1, 1, ctx.size.x / 2, 2}, {1, 0.5f, 0, 1});
    s.cmds.push_back(scene::DrawCmd::Text{"frame " + std::to_string(*count), {1, 4}, {1, 1, 1, 1}, {}});
    return s;
  }
};

class VkFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!vkreal::have_display()) GTEST_SKIP() << "no DISPLAY";
    validation_.start();
  }
  void TearDown() override {
    window::gpu::vk::set_library_names({});
    unsetenv("VK_ICD_FILENAMES");
    validation_.finish();
  }

  // run_gpu_with's error, after no frame was drawn.
  std::string gpu_error() {
    int count = 0;
    auto r = window::run_gpu_with(window::Options("vk fallback"), Frames{&count, 2});
    EXPECT_EQ(count, 0);
    if (r) {
      ADD_FAILURE() << "run_gpu_with succeeded";
      return {};
    }
    EXPECT_EQ(r.error().kind, error::Error::Kind::Window);
    return r.error().message;
  }

  // run_with's warning; the frames ran on the software renderer.
  std::string fallback_warning() {
    int count = 0;
    ::testing::internal::CaptureStderr();
    auto r = window::run_with(window::Options("vk fallback"), Frames{&count, 2});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_EQ(count, 3);  // two drawn, the third asked to quit
    return err;
  }

  vkreal::Validation validation_;
};

TEST_F(VkFallback, GpuWindowRunsFramesOnLavapipe) {
  int count = 0;
  auto r = window::run_gpu_with(window::Options("vk frames"), Frames{&count, 5});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(count, 6);
}

TEST_F(VkFallback, WithoutALoaderLibrary) {
  window::gpu::vk::set_library_names({"libtarn-no-such-vulkan.so.1", "libtarn-no-such-vulkan.so"});
  const std::string e = gpu_error();
  EXPECT_THAT(e, StartsWith("Failed to load Vulkan: libtarn-no-such-vulkan.so.1: "));
  EXPECT_THAT(e, EndsWith(HINT));
  const std::string warning = fallback_warning();
  EXPECT_EQ(warning, "gfx: renderer unavailable (" + e + "), trying fallback\n");
}

TEST_F(VkFallback, WithAMissingDriver) {
  setenv("VK_ICD_FILENAMES", "/nonexistent/tarn_icd.json", 1);
  EXPECT_EQ(gpu_error(), "Failed to create instance: ERROR_INCOMPATIBLE_DRIVER");
  const std::string warning = fallback_warning();
  EXPECT_THAT(warning, HasSubstr("gfx: renderer unavailable (Failed to create instance: "
                                 "ERROR_INCOMPATIBLE_DRIVER), trying fallback\n"));
}

}  // namespace
