// The runtime inside the terminal backend's loop, with a scripted terminal:
// each input produces its message and a changed screen; a screen selection
// reaches the terminal's clipboard once; an application's exception ends
// the run as an error.
#include <gtest/gtest.h>

#include <gfx/cells.hpp>
#include <gfx/clipboard.hpp>
#include <tarn/utf8.hpp>
#include <ui/backend.hpp>
#include <ui/clipboard.hpp>

#include "demo_app.hpp"
#include "fake_terminal.hpp"

namespace term = gfx::tui::term;
using gfx::input::FrameCtx;
using gfx::scene::Scene;

namespace {

// The screen each frame drew, as text rows.
std::string screen_of(const Scene& s, std::uint32_t cols, std::uint32_t rows) {
  const std::vector<gfx::cells::Cell> cells = gfx::cells::rasterize(s, cols, rows);
  std::string out;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const char32_t ch = cells[r * cols + c].ch;
      if (ch) tarn::utf8::append(out, ch);
    }
    out += '\n';
  }
  return out;
}

}  // namespace

TEST(TuiLoop, EachInputChangesTheScreen) {
  auto log = std::make_shared<demo::Log>();
  fake::Terminal t;
  const auto click = [](std::uint16_t col, std::uint16_t row) {
    return std::vector<term::Event>{fake::mouse(term::MouseKind::Down, col, row),
                                    fake::mouse(term::MouseKind::Up, col, row)};
  };
  t.frame({});                                                          // 1
  t.frame({fake::named(term::Key::Tab)});                               // 2: focus
  t.frame({fake::key(U'h'), fake::key(U'i')});                          // 3: typing
  t.frame(click(demo::TWO_X, demo::BUTTON_ROW));                        // 4: a click
  t.frame({fake::mouse(term::MouseKind::ScrollDown, demo::LIST_X, demo::LIST_ROW)});  // 5: the wheel
  for (int i = 0; i < 10; ++i) t.frame({});                             // easing
  // A drag across "tarnview" on row 0 and its release.
  t.frame({fake::mouse(term::MouseKind::Down, 1, 0), fake::mouse(term::MouseKind::Drag, 8, 0),
           fake::mouse(term::MouseKind::Up, 8, 0)});
  t.frame({});
  t.frame({fake::named(term::Key::Escape)});

  std::optional<std::string> failure;
  gfx::input::FrameCallback inner = ui::backend::detail::frame_callback(demo::DemoApp(log), failure);
  std::vector<std::string> screens;
  std::vector<std::size_t> msgs_at;
  gfx::input::FrameCallback frame = [&](FrameCtx& ctx) -> std::optional<Scene> {
    std::optional<Scene> s = inner(ctx);
    if (s) screens.push_back(screen_of(*s, 40, 12));
    msgs_at.push_back(log->msgs.size());
    return s;
  };
  double now = 0;
  ASSERT_TRUE(gfx::tui::run_loop(frame, t, t, [&] { return now += 0.01; }).ok());
  EXPECT_FALSE(failure);
  ASSERT_GE(screens.size(), 17u);

  EXPECT_NE(screens[0].find("last: viewport:0"), std::string::npos) << screens[0];
  EXPECT_NE(screens[1].find("last: focus:name"), std::string::npos) << screens[1];
  EXPECT_NE(screens[2].find("hi"), std::string::npos) << screens[2];
  EXPECT_NE(screens[2].find("last: typed:hi"), std::string::npos) << screens[2];
  EXPECT_NE(screens[3].find("one 0 two 1"), std::string::npos) << screens[3];
  EXPECT_NE(screens[3].find("last: click:two"), std::string::npos) << screens[3];
  // One row a notch in the terminal.
  EXPECT_EQ(screens[14].find("item 0 "), std::string::npos) << screens[14];
  EXPECT_NE(screens[14].find("item 1"), std::string::npos) << screens[14];
  EXPECT_NE(screens[14].find("last: viewport:1"), std::string::npos) << screens[14];
  for (std::size_t i = 1; i < 5; ++i) EXPECT_NE(screens[i], screens[i - 1]) << i;

  // The selection went to the terminal's clipboard once, at the build after
  // the release.
  const std::string osc = gfx::clipboard::osc52("tarnview");
  const std::string out = t.all();
  const std::size_t at = out.find(osc);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(out.find(osc, at + 1), std::string::npos);
}

TEST(TuiLoop, AnExceptionFromTheApplicationEndsTheRun) {
  struct Throwing final : ui::app::App<std::string> {
    int frames = 0;
    bool update(std::string) override { return false; }
    ui::element::Element<std::string> view(const ui::runtime::Theme&, float, float) override {
      return ui::element::build::column<std::string>();
    }
    bool tick(float) override {
      if (++frames == 2) throw std::runtime_error("tick failed");
      return false;
    }
  };
  fake::Terminal t;
  for (int i = 0; i < 5; ++i) t.frame({});
  std::optional<std::string> failure;
  gfx::input::FrameCallback frame = ui::backend::detail::frame_callback(Throwing{}, failure);
  EXPECT_TRUE(gfx::tui::run_loop(frame, t, t).ok());
  EXPECT_EQ(failure, "tick failed");
  const ui::backend::RunError e{ui::backend::RunError::Application{*failure}};
  EXPECT_EQ(e.to_string(), "application failed: tick failed");
  EXPECT_EQ((ui::backend::RunError{ui::backend::RunError::Terminal{gfx::error::Error::Terminal("gone")}}).to_string(),
            "terminal backend: terminal: gone");
  EXPECT_EQ((ui::backend::RunError{ui::backend::RunError::Window{gfx::error::Error::Window("no GPU")}}).to_string(),
            "window backend: window: no GPU");
}

// Cutting from a password field puts nothing on the clipboard and leaves the
// text; the same keys on a plain field send it by OSC 52 and cut it. (Ctrl+C
// never reaches the UI in the terminal: the backend ends the loop on it.)
TEST(TuiLoop, AMaskedInputKeepsItsTextOffTheClipboard) {
  struct Field final : ui::app::App<std::string> {
    explicit Field(bool masked, std::shared_ptr<std::string> value) : masked(masked), value(std::move(value)) {}
    bool masked;
    std::shared_ptr<std::string> value;
    bool update(std::string m) override {
      if (m == "quit") return true;
      *value = std::move(m);
      return false;
    }
    ui::element::Element<std::string> view(const ui::runtime::Theme&, float, float) override {
      auto in = ui::element::build::inputs::text_input<std::string>(*value, [](const std::string& s) { return s; })
                    .id("secret")
                    .width(ui::element::Size::Fixed(20))
                    .height(ui::element::Size::Fixed(1));
      if (masked) in.mask(U'•');
      return ui::element::build::column<std::string>()
          .key(ui::element::KeyCombo::Key(gfx::input::KeyCode::Escape), "quit")
          .child(std::move(in));
    }
    bool tick(float) override { return false; }
  };
  for (const bool masked : {true, false}) {
    SCOPED_TRACE(masked ? "masked" : "plain");
    // A handle left from an earlier run fails once and is dropped.
    (void)ui::clipboard::set_text("");
    fake::Terminal t;
    t.frame({});
    t.frame({fake::named(term::Key::Tab)});
    t.frame({fake::key(U'p'), fake::key(U'w')});
    t.frame({fake::key(U'a', term::CONTROL)});
    t.frame({fake::key(U'x', term::CONTROL)});
    t.frame({fake::named(term::Key::Escape)});
    auto value = std::make_shared<std::string>();
    std::optional<std::string> failure;
    gfx::input::FrameCallback frame = ui::backend::detail::frame_callback(Field(masked, value), failure);
    ASSERT_TRUE(gfx::tui::run_loop(frame, t, t).ok());
    EXPECT_FALSE(failure);
    const bool sent = t.all().find(gfx::clipboard::osc52("pw")) != std::string::npos;
    EXPECT_EQ(sent, !masked);
    EXPECT_EQ(*value, masked ? "pw" : "");
  }
}
