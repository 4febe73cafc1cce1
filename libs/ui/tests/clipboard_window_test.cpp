// The clipboard while a window runs: SDL's, set and read back under Xvfb.
#include <ui/clipboard.hpp>

#include <cstdlib>

#include <gfx/window.hpp>

#include <gtest/gtest.h>

using gfx::input::FrameCtx;
using gfx::scene::Scene;

TEST(ClipboardWindow, SetAndGetThroughSdl) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no DISPLAY";
  int frames = 0;
  tarn::Result<void, std::string> set = tarn::err(std::string("not run"));
  tarn::Result<std::string, std::string> got = std::string("not run");
  auto r = gfx::window::run_cpu_with(gfx::window::Options("clipboard"), [&](FrameCtx&) -> std::optional<Scene> {
    if (frames++ == 1) {
      set = ui::clipboard::set_text("héllo ✓ clipboard");
      got = ui::clipboard::get_text();
    }
    if (frames == 3) return std::nullopt;
    return Scene{};
  });
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  ASSERT_TRUE(set.ok()) << set.error();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "héllo ✓ clipboard");
  // Without a window or terminal there is no clipboard.
  EXPECT_FALSE(ui::clipboard::get_text().ok());
}
