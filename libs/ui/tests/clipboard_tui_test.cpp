// The clipboard while the terminal backend runs: setting writes an OSC 52
// sequence through the terminal's output; reading is refused.
#include <ui/clipboard.hpp>

#include <gfx/clipboard.hpp>
#include <tarn/base64.hpp>

#include <gtest/gtest.h>

#include "fake_terminal.hpp"

using gfx::input::FrameCtx;
using gfx::scene::Scene;

TEST(ClipboardTui, SettingWritesOsc52ThroughTheTerminal) {
  EXPECT_EQ(gfx::clipboard::osc52("hé"), "\x1b]52;c;aMOp\x07");
  EXPECT_EQ(tarn::base64("hé"), "aMOp");

  fake::Terminal t;
  t.frame({});
  t.frame({});
  int frames = 0;
  tarn::Result<void, std::string> set = tarn::err(std::string("not run"));
  tarn::Result<std::string, std::string> got = std::string("not run");
  gfx::input::FrameCallback frame = [&](FrameCtx&) -> std::optional<Scene> {
    if (frames++ == 1) {
      set = ui::clipboard::set_text("copied\ntext");
      got = ui::clipboard::get_text();
    }
    if (frames == 3) return std::nullopt;
    return Scene{};
  };
  ASSERT_TRUE(gfx::tui::run_loop(frame, t, t).ok());
  EXPECT_TRUE(set.ok());
  EXPECT_NE(t.all().find(gfx::clipboard::osc52("copied\ntext")), std::string::npos);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "terminal: the terminal's clipboard cannot be read; paste with the terminal's own paste");

  // Once the terminal is gone its handle fails and is dropped; with nothing
  // else running, opening a new one fails too.
  const auto after = ui::clipboard::set_text("late");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "terminal: the terminal backend is no longer running");
  const auto later = ui::clipboard::set_text("later");
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "window: no window or terminal is running");
  EXPECT_EQ(t.all().find(gfx::clipboard::osc52("late")), std::string::npos);
}
