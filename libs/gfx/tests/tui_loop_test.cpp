// The backend's set-up, loop and teardown on a scripted terminal, and the
// translation of terminal events.
#include <gfx/tui.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace gfx;
using input::FrameCtx;
using input::InputEvent;
using input::KeyCode;
using scene::Scene;
namespace term = gfx::tui::term;

namespace {

// Stands in the log between the written strings, so a comparison of logs also checks where the
// flushes fall.
const std::string FLUSH = "<flush>";

// A terminal whose input is a queue the test fills and whose output is a
// log of writes and flushes.
class FakeTerminal final : public term::Terminal {
 public:
  // One entry for each successful write call, so splitting or joining writes changes the log even
  // when the bytes stay the same.
  std::vector<std::string> log;
  std::deque<term::Event> queue;
  // Read afresh on each call of size(), so a test can resize the terminal between frames just by
  // assigning here.
  term::Size size_{4, 2};
  bool keyboard = false;
  bool raw = false;
  // Only calls of write() are counted, not flushes or raw mode changes. The default -1 never
  // matches, since the count starts at 0.
  int fail_write = -1;  // the index of the write that fails, counted from 0
  bool fail_raw = false;
  int writes = 0;
  int waits = 0;

  error::Result<void> enable_raw() override {
    // Returns before the log and the flag are touched, so a failed start leaves no trace in
    // either.
    if (fail_raw) return tarn::err(tui::err(std::make_error_code(std::errc::not_a_stream)));
    log.push_back("<raw on>");
    raw = true;
    return {};
  }
  error::Result<void> disable_raw() override {
    log.push_back("<raw off>");
    raw = false;
    return {};
  }
  error::Result<bool> supports_keyboard_enhancement() override { return keyboard; }
  error::Result<void> write(std::string_view b) override {
    // The count goes up on the failing call too, so just that one write fails and the teardown's
    // later writes succeed. The failed bytes are not logged.
    if (writes++ == fail_write) return tarn::err(tui::err(std::make_error_code(std::errc::io_error)));
    log.emplace_back(b);
    return {};
  }
  error::Result<void> flush() override {
    log.push_back(FLUSH);
    return {};
  }
  // The time-out is ignored and nothing sleeps, so loops over an empty queue run at full speed.
  error::Result<bool> wait(std::chrono::milliseconds) override {
    ++waits;
    return !queue.empty();
  }
  error::Result<term::Event> read() override {
    // The queue must not be empty here; callers rely on wait() having returned true first.
    term::Event e = std::move(queue.front());
    queue.pop_front();
    return e;
  }
  error::Result<term::Size> size() override { return size_; }
};

term::Event key(char32_t ch, std::uint8_t mods = 0, term::KeyKind kind = term::KeyKind::Press) {
  term::KeyEvent k;
  k.ch = ch;
  k.mods = mods;
  k.kind = kind;
  return k;
}

// Each string is one write call. Without the keyboard part the writes are 0 alternate screen, 1
// mouse, 2 paste and 3 cursor, so index 4 is the first frame's. The fail_write values below depend
// on this count.
std::vector<std::string> setup_bytes(bool keyboard) {
  std::vector<std::string> v = {"<raw on>", "\x1b[?1049h",
                                "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h",
                                "\x1b[?2004h", "\x1b[?25l", FLUSH};
  if (keyboard) v.insert(v.end(), {"\x1b[>1u", FLUSH});
  return v;
}

// Undoes the set-up in reverse: the keyboard mode first, then the rest in a single write that ends
// by leaving the alternate screen. Raw mode goes last, after the flush.
std::vector<std::string> teardown_bytes(bool keyboard) {
  std::vector<std::string> v;
  if (keyboard) v.insert(v.end(), {"\x1b[<1u", FLUSH});
  v.insert(v.end(), {"\x1b[0m\x1b[?25h\x1b[?2004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l"
                     "\x1b[?1000l\x1b[?1049l",
                     FLUSH, "<raw off>"});
  return v;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(TuiLoop, SetUpAndTeardownBytes) {
  // Five mode sequences of eight bytes each, such as ESC [ ? 1 0 0 0 h.
  EXPECT_EQ(std::string(tui::MOUSE_ON).size(), 40u);
  for (bool keyboard : {false, true}) {
    FakeTerminal t;
    t.keyboard = keyboard;
    // The callback quits on its first call, so no frame is drawn and the log is exactly set-up
    // followed by teardown.
    auto r = tui::run_on([](FrameCtx&) { return std::optional<Scene>{}; }, t);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(t.log, concat(setup_bytes(keyboard), teardown_bytes(keyboard))) << keyboard;
    EXPECT_FALSE(t.raw);
  }
}

TEST(TuiLoop, RawModeFailureWritesNothing) {
  FakeTerminal t;
  t.fail_raw = true;
  // This callback never asks to quit, so the test would not end if the loop were entered despite
  // the failure.
  auto r = tui::run_on([](FrameCtx&) { return std::optional<Scene>{Scene{}}; }, t);
  ASSERT_FALSE(r.ok());
  // The expected text is taken from the same error code, because the wording of the message
  // differs between platforms.
  EXPECT_EQ(r.error().to_string(), "terminal: " + std::make_error_code(std::errc::not_a_stream).message());
  EXPECT_TRUE(t.log.empty());
}

TEST(TuiLoop, SetUpWriteFailureStillTearsDown) {
  FakeTerminal t;
  t.fail_write = 1;  // the mouse sequence
  bool called = false;
  auto r = tui::run_on([&](FrameCtx&) {
    called = true;
    return std::optional<Scene>{};
  }, t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, error::Error::Kind::Terminal);
  EXPECT_FALSE(called);
  // The full teardown is sent although only the alternate screen was turned on. There is no flush
  // before it, because set-up flushes after its last write and never got there.
  EXPECT_EQ(t.log, concat({"<raw on>", "\x1b[?1049h"}, teardown_bytes(false)));
}

TEST(TuiLoop, FrameWriteFailureEndsTheLoopAndTearsDown) {
  FakeTerminal t;
  // Set-up without the keyboard part uses writes 0 to 3.
  t.fail_write = 4;  // the first frame's cells
  auto r = tui::run_on([](FrameCtx&) { return std::optional<Scene>{Scene{}}; }, t);
  ASSERT_FALSE(r.ok());
  // The failed write is not logged and no flush follows it, so nothing stands between set-up and
  // teardown.
  EXPECT_EQ(t.log, concat(setup_bytes(false), teardown_bytes(false)));
}

// Frames of a scene that changes as the test says; the log after set-up.
struct Frames {
  FakeTerminal t;
  // One entry for each call of the callback, including the last one, which quits. The events are
  // copied out because the test looks at them after the loop has ended.
  std::vector<std::vector<InputEvent>> seen;
  std::vector<FrameCtx> ctxs;
  // Gets the index of the frame, from 0, and is not called for the call that quits.
  std::function<std::optional<Scene>(int)> scene_of;
  int frames = 0;

  // Draws n frames and quits on the next call, so the callback runs n + 1 times unless Ctrl+C ends
  // the loop earlier.
  void run(int n) {
    // The clock starts away from zero so that a context time of 0 proves the start was subtracted.
    // Each call moves it by 2.5, giving times 0, 2.5, 5 and so on.
    double now = 100;
    auto r = tui::run_on(
        [&](FrameCtx& ctx) -> std::optional<Scene> {
          seen.emplace_back(ctx.events.begin(), ctx.events.end());
          ctxs.push_back(ctx);
          // Asked for on each frame; the exact logs compared below show that it adds no bytes to
          // the output.
          ctx.window_cmd(input::WindowCmd::Minimize);
          now += 2.5;
          if (frames == n) return std::nullopt;
          return scene_of(frames++);
        },
        t, [&] { return now; });
    EXPECT_TRUE(r.ok());
  }
  std::vector<std::string> body() const {
    // Cuts by count, 6 entries from the front and 3 from the back, without looking at them. This
    // holds only when keyboard is false and both set-up and teardown ran in full.
    const std::size_t head = setup_bytes(false).size(), tail = teardown_bytes(false).size();
    return {t.log.begin() + static_cast<std::ptrdiff_t>(head), t.log.end() - static_cast<std::ptrdiff_t>(tail)};
  }
};

Scene plain(geom::Color bg) {
  Scene s;
  s.background = bg;
  return s;
}

TEST(TuiLoop, UnchangedFrameWritesNothingAndResizeRewritesAll) {
  Frames f;
  f.t.size_ = {2, 1};
  f.scene_of = [&](int i) {
    if (i == 2) f.t.size_ = {3, 1};  // takes effect for the frame after this one
    return plain({0, 0, 0, 1});
  };
  // Frame 0 writes all cells and frame 1 changes nothing. Frame 2 sets the new size but is itself
  // still drawn at the old one, so it writes nothing either. Frame 3 sees three columns and writes
  // all of them.
  f.run(4);
  // The two trailing spaces are the two cells. They share one style, so the colours are set once
  // before them.
  const std::string cells2 = "\x1b[0m\x1b[1;1H\x1b[38;2;255;255;255m\x1b[48;2;0;0;0m  ";
  const std::string cells3 = "\x1b[0m\x1b[1;1H\x1b[38;2;255;255;255m\x1b[48;2;0;0;0m   ";
  // Two writes and two flushes for four frames: an unchanged frame does not even flush.
  EXPECT_EQ(f.body(), (std::vector<std::string>{cells2, FLUSH, cells3, FLUSH}));
}

TEST(TuiLoop, OneChangedCell) {
  Frames f;
  f.t.size_ = {3, 2};
  f.scene_of = [](int i) {
    Scene s = plain({0, 0, 0, 1});
    if (i == 1) s.fill({1, 1, 1, 1}, {0, 0, 1, 1});
    return s;
  };
  f.run(2);
  // Two frames with a write and a flush each; the assertion also guards the index below, where
  // entry 2 is the second frame's write.
  ASSERT_EQ(f.body().size(), 4u);
  // Terminal positions count from 1 with the row first, so the cell at x 1, y 1 is addressed as
  // 2;2. The unchanged cells are not sent again.
  EXPECT_EQ(f.body()[2], "\x1b[0m\x1b[2;2H\x1b[38;2;255;255;255m\x1b[48;2;0;0;255m ");
}

TEST(TuiLoop, NoColorWritesNoColourSequences) {
  ::setenv("NO_COLOR", "1", 1);
  Frames f;
  f.t.size_ = {2, 1};
  f.scene_of = [](int) {
    Scene s = plain({0, 0, 1, 1});
    s.cmds.push_back(scene::DrawCmd::Text{"a", {0, 0}, {1, 0, 0, 1}, scene::TextStyle{1, 0, 1, 0, 0, 0}});
    return s;
  };
  // The variable is set just around this run, so that later tests in the same process do not
  // inherit it.
  f.run(1);
  ::unsetenv("NO_COLOR");
  // The red text and blue background leave no trace, but style still does: a reset and bold before
  // "a", then a reset before the plain cell.
  EXPECT_EQ(f.body(), (std::vector<std::string>{"\x1b[0m\x1b[1;1H\x1b[0m\x1b[1ma\x1b[0m ", FLUSH}));
}

TEST(TuiLoop, FrameContext) {
  Frames f;
  f.t.size_ = {80, 24};
  f.scene_of = [](int) { return plain({}); };
  f.run(1);
  // The drawn frame and the call that quits each leave a context.
  ASSERT_EQ(f.ctxs.size(), 2u);
  const FrameCtx& c = f.ctxs[0];
  EXPECT_EQ(c.size, (geom::Vec2{80, 24}));
  EXPECT_EQ(c.time, 0.0f);
  EXPECT_FALSE(c.cell_px);
  EXPECT_FALSE(c.frame_stats);
  EXPECT_EQ(c.insets, input::Insets{});
  EXPECT_EQ(f.ctxs[1].time, 2.5f);  // seconds since the loop started
}

TEST(TuiLoop, AtMost65EventsAFrame) {
  Frames f;
  for (int i = 0; i < 100; ++i) f.t.queue.push_back(key(U'x'));
  f.scene_of = [](int) { return plain({}); };
  f.run(2);
  // The third call is the one that quits; it still receives a context, with the queue now empty.
  ASSERT_GE(f.seen.size(), 3u);
  // The limit leaves the rest queued for the next frame instead of dropping it: 100 keys arrive as
  // 65, then 35, then none.
  EXPECT_EQ(f.seen[0].size(), 65u);
  EXPECT_EQ(f.seen[1].size(), 35u);
  EXPECT_EQ(f.seen[2].size(), 0u);
  EXPECT_EQ(f.seen[0][0], InputEvent(InputEvent::Char{U'x', false, false, false}));
}

TEST(TuiLoop, CtrlCQuitsAtOnce) {
  for (auto kind : {term::KeyKind::Press, term::KeyKind::Repeat}) {
    Frames f;
    // One key on each side of Ctrl+C: "a" is read but never delivered, and "b" must stay in the
    // queue, which shows that reading stopped at once.
    f.t.queue = {key(U'a'), key(U'c', term::CONTROL, kind), key(U'b')};
    f.scene_of = [](int) { return plain({}); };
    f.run(5);
    EXPECT_TRUE(f.seen.empty());  // the callback never ran
    EXPECT_EQ(f.t.queue.size(), 1u);
    EXPECT_EQ(f.body(), std::vector<std::string>{});
  }
}

TEST(TuiLoop, CallbackIsDroppedBeforeRunReturns) {
  FakeTerminal t;
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  // The lambda holds the only owner of the integer, so the weak pointer expires only if no copy of
  // the callback is left behind.
  auto r = tui::run_on([p = std::move(owned)](FrameCtx&) { return std::optional<Scene>{}; }, t);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(watch.expired());
}

TEST(TuiLoop, IsCtrlC) {
  EXPECT_TRUE(tui::is_ctrl_c(std::get<term::KeyEvent>(key(U'c', term::CONTROL))));
  // Further modifiers do not matter as long as control is held.
  EXPECT_TRUE(tui::is_ctrl_c(std::get<term::KeyEvent>(key(U'c', term::CONTROL | term::SHIFT))));
  EXPECT_TRUE(tui::is_ctrl_c(std::get<term::KeyEvent>(key(U'c', term::CONTROL, term::KeyKind::Repeat))));
  EXPECT_FALSE(tui::is_ctrl_c(std::get<term::KeyEvent>(key(U'c', term::CONTROL, term::KeyKind::Release))));
  // Only the lower-case character counts, so "C" with control is passed on as an ordinary key.
  EXPECT_FALSE(tui::is_ctrl_c(std::get<term::KeyEvent>(key(U'C', term::CONTROL))));
  EXPECT_FALSE(tui::is_ctrl_c(std::get<term::KeyEvent>(key(U'c'))));
  EXPECT_FALSE(tui::is_ctrl_c(std::get<term::KeyEvent>(key(U'c', term::ALT))));
}

// Translation of terminal events.
term::Event named(term::Key code, std::uint8_t mods = 0, std::uint8_t f = 0,
                  term::KeyKind kind = term::KeyKind::Press) {
  term::KeyEvent k;
  k.code = code;
  k.mods = mods;
  k.f_num = f;
  k.kind = kind;
  return k;
}
term::Event mouse(term::MouseKind kind, term::Button b = term::Button::Left, std::uint8_t mods = 0) {
  // The position is fixed at column 7, row 3, and must agree with the expected position in the
  // table below.
  return term::MouseEvent{kind, b, 7, 3, mods};
}
InputEvent K(KeyCode c, bool ctrl = false, bool alt = false, bool shift = false, std::uint8_t f = 0) {
  // The function key number comes second in Key but last in the parameters, so that most rows of
  // the table can omit it.
  return InputEvent::Key{c, f, ctrl, alt, shift};
}

struct TranslateCase {
  term::Event in;
  // Empty when the terminal event must be dropped.
  std::optional<InputEvent> want;
};

TEST(TuiTranslate, Table) {
  using term::Key;
  using MK = term::MouseKind;
  using B = term::Button;
  const geom::Vec2 at{7, 3};
  // Rules worth knowing before changing a row: releases of keys are dropped, BackTab becomes Tab
  // with shift even when no modifier is reported, and shift turns vertical scrolling into
  // horizontal. The left button gives down, move and up, the right one a click on its press alone,
  // and the middle one nothing.
  const TranslateCase cases[] = {
      {key(U'é', term::ALT | term::SHIFT), InputEvent::Char{U'é', false, true, true}},
      {key(U'C', term::CONTROL), InputEvent::Char{U'C', true, false, false}},
      {key(U' '), InputEvent::Char{U' ', false, false, false}},
      {key(U'a', 0, term::KeyKind::Release), std::nullopt},
      {named(Key::Enter, term::CONTROL), K(KeyCode::Enter, true)},
      {named(Key::Tab), K(KeyCode::Tab)},
      {named(Key::BackTab), K(KeyCode::Tab, false, false, true)},
      {named(Key::Backspace, term::ALT), K(KeyCode::Backspace, false, true)},
      {named(Key::Delete), K(KeyCode::Delete)},
      {named(Key::Insert), K(KeyCode::Insert)},
      {named(Key::Escape), K(KeyCode::Escape)},
      {named(Key::Up), K(KeyCode::Up)},
      {named(Key::Down), K(KeyCode::Down)},
      {named(Key::Left, term::SHIFT), K(KeyCode::Left, false, false, true)},
      {named(Key::Right), K(KeyCode::Right)},
      {named(Key::Home), K(KeyCode::Home)},
      {named(Key::End), K(KeyCode::End)},
      {named(Key::PageUp), K(KeyCode::PageUp)},
      {named(Key::PageDown), K(KeyCode::PageDown)},
      {named(Key::F, 0, 7), K(KeyCode::F, false, false, false, 7)},
      {named(Key::F, 0, 7, term::KeyKind::Repeat), K(KeyCode::F, false, false, false, 7)},
      {named(Key::Null), std::nullopt},
      {named(Key::CapsLock), std::nullopt},
      {named(Key::Media), std::nullopt},
      {named(Key::Modifier), std::nullopt},
      {named(Key::Menu), std::nullopt},
      {named(Key::KeypadBegin), std::nullopt},
      {named(Key::PrintScreen), std::nullopt},
      {named(Key::Pause), std::nullopt},
      {mouse(MK::Down), InputEvent::PointerDown{at}},
      {mouse(MK::Down, B::Right), InputEvent::RightClick{at}},
      {mouse(MK::Down, B::Middle), std::nullopt},
      {mouse(MK::Up), InputEvent::PointerUp{at}},
      {mouse(MK::Up, B::Right), std::nullopt},
      {mouse(MK::Up, B::Middle), std::nullopt},
      {mouse(MK::Drag), InputEvent::PointerMove{at}},
      {mouse(MK::Drag, B::Right), std::nullopt},
      {mouse(MK::Move), InputEvent::PointerMove{at}},
      {mouse(MK::ScrollDown), InputEvent::Wheel{at, {0, 1}}},
      {mouse(MK::ScrollDown, B::Left, term::SHIFT), InputEvent::Wheel{at, {1, 0}}},
      {mouse(MK::ScrollUp), InputEvent::Wheel{at, {0, -1}}},
      {mouse(MK::ScrollUp, B::Left, term::SHIFT), InputEvent::Wheel{at, {-1, 0}}},
      {mouse(MK::ScrollLeft), InputEvent::Wheel{at, {-1, 0}}},
      {mouse(MK::ScrollRight), InputEvent::Wheel{at, {1, 0}}},
      {term::Paste{"héllo"}, InputEvent::Paste{"héllo"}},
      {term::FocusGained{}, std::nullopt},
      {term::FocusLost{}, std::nullopt},
      {term::Resize{10, 10}, std::nullopt},
      {term::KeyboardFlags{1}, std::nullopt},
      {term::DeviceAttributes{}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(tui::translate(cases[i].in), cases[i].want) << i;
}

TEST(TuiTranslate, PasteIsCutToItsFirstCharacters) {
  std::string text;
  // Characters of one and two bytes alternate, so the text has 2,000,000 characters in 3,000,000
  // bytes and a limit in bytes can be told from one in characters.
  for (std::size_t i = 0; i < 2'000'000; ++i) text += i % 2 ? "é" : "a";
  const auto e = tui::translate(term::Paste{text});
  ASSERT_TRUE(e);
  const auto* p = e->get<InputEvent::Paste>();
  ASSERT_NE(p, nullptr);
  // Each pair of characters takes 3 bytes, so a cut after PASTE_MAX_CHARS characters leaves half
  // as many pairs times 3. A cut by bytes would leave fewer.
  EXPECT_EQ(p->text.size(), term::PASTE_MAX_CHARS / 2 * 3);
}

}  // namespace
