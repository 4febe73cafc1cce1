// The terminal backend's set-up, frame loop and teardown, and the
// translation of terminal events into input events.
#include <gfx/tui.hpp>

#include <chrono>

#include <tarn/utf8.hpp>

#include "clipboard/terminal.hpp"

namespace gfx::tui {

namespace {

using input::InputEvent;
using input::KeyCode;

// An idle loop draws a frame about every 33 ms, roughly 30 a second.
constexpr std::chrono::milliseconds FRAME_WAIT{33};

// Only releases are dropped here, so a held key that repeats gives the same events as fresh
// presses.
std::optional<InputEvent> translate_key(const term::KeyEvent& k) {
  if (k.kind == term::KeyKind::Release) return std::nullopt;
  const bool ctrl = k.mods & term::CONTROL, alt = k.mods & term::ALT, shift = k.mods & term::SHIFT;
  auto named = [&](KeyCode code, std::uint8_t f = 0, bool force_shift = false) {
    return InputEvent(InputEvent::Key{code, f, ctrl, alt, shift || force_shift});
  };
  using term::Key;
  switch (k.code) {
    case Key::Char: return InputEvent(InputEvent::Char{k.ch, ctrl, alt, shift});
    case Key::Enter: return named(KeyCode::Enter);
    case Key::Tab: return named(KeyCode::Tab);
    // Tab is reported with shift forced on, even when the terminal left the shift bit unset.
    case Key::BackTab: return named(KeyCode::Tab, 0, true);
    case Key::Backspace: return named(KeyCode::Backspace);
    case Key::Delete: return named(KeyCode::Delete);
    case Key::Insert: return named(KeyCode::Insert);
    case Key::Escape: return named(KeyCode::Escape);
    case Key::Up: return named(KeyCode::Up);
    case Key::Down: return named(KeyCode::Down);
    case Key::Left: return named(KeyCode::Left);
    case Key::Right: return named(KeyCode::Right);
    case Key::Home: return named(KeyCode::Home);
    case Key::End: return named(KeyCode::End);
    case Key::PageUp: return named(KeyCode::PageUp);
    case Key::PageDown: return named(KeyCode::PageDown);
    case Key::F: return named(KeyCode::F, k.f_num);
    default: return std::nullopt;
  }
}

std::optional<InputEvent> translate_mouse(const term::MouseEvent& m) {
  using term::Button;
  using term::MouseKind;
  // Positions are in cells, the unit that run_loop uses for ctx.size.
  const geom::Vec2 pos{static_cast<float>(m.col), static_cast<float>(m.row)};
  const bool shift = m.mods & term::SHIFT;
  auto wheel = [&](float dx, float dy) { return InputEvent(InputEvent::Wheel{pos, {dx, dy}}); };
  switch (m.kind) {
    case MouseKind::Down:
      if (m.button == Button::Left) return InputEvent(InputEvent::PointerDown{pos});
      if (m.button == Button::Right) return InputEvent(InputEvent::RightClick{pos});
      return std::nullopt;
    case MouseKind::Up:
      if (m.button == Button::Left) return InputEvent(InputEvent::PointerUp{pos});
      return std::nullopt;
    case MouseKind::Drag:
      if (m.button == Button::Left) return InputEvent(InputEvent::PointerMove{pos});
      return std::nullopt;
    case MouseKind::Move: return InputEvent(InputEvent::PointerMove{pos});
    // Shift turns the vertical wheel sideways: one step down is (0, 1), with shift (1, 0). Down
    // and right are positive.
    case MouseKind::ScrollDown: return shift ? wheel(1, 0) : wheel(0, 1);
    case MouseKind::ScrollUp: return shift ? wheel(-1, 0) : wheel(0, -1);
    case MouseKind::ScrollLeft: return wheel(-1, 0);
    case MouseKind::ScrollRight: return wheel(1, 0);
  }
  return std::nullopt;
}

// Runs the teardown when set-up has enabled raw mode, also when an
// exception leaves the loop.
class Teardown {
 public:
  explicit Teardown(term::Terminal& t) : t_(t) {}
  ~Teardown() { now(); }
  void keyboard_pushed() { keyboard_ = true; }
  void now() {
    // The flag is set before any work, so the destructor does nothing after an explicit now().
    if (done_) return;
    done_ = true;
    // The flags were pushed after the screen set-up, so they are popped before it is undone.
    if (keyboard_) {
      if (t_.write(KEYBOARD_POP)) (void)t_.flush();
    }
    // Raw mode ends after this write; for a TtyTerminal the signal restore thus stays armed while
    // the bytes go out.
    if (t_.write(TEARDOWN)) (void)t_.flush();
    (void)t_.disable_raw();
  }

 private:
  term::Terminal& t_;
  bool keyboard_ = false;
  bool done_ = false;
};

// Stops at the first failure; the caller's Teardown exists by then and undoes whatever part got
// through.
error::Result<void> setup_screen(term::Terminal& t) {
  for (std::string_view s : {ALT_SCREEN_ON, MOUSE_ON, PASTE_ON, CURSOR_OFF}) {
    if (auto r = t.write(s); !r) return r;
  }
  return t.flush();
}

}  // namespace

// The clock's zero point is arbitrary, so only differences between two results mean anything.
// Changes to the wall clock do not affect them.
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Raw mode keeps the terminal driver from turning Ctrl+C into SIGINT, so it has to be recognised
// as a key. Other modifiers may be held too, but the character must be a lower-case c.
bool is_ctrl_c(const term::KeyEvent& key) {
  return key.code == term::Key::Char && key.ch == U'c' && (key.mods & term::CONTROL) &&
         key.kind != term::KeyKind::Release;
}

error::Error err(const std::error_code& ec) { return error::Error::Terminal(ec.message()); }

// An empty result means the frame callback never hears of the event. A resize can be dropped
// because run_loop asks for the size before each frame.
std::optional<input::InputEvent> translate(const term::Event& event) {
  if (const auto* k = std::get_if<term::KeyEvent>(&event)) return translate_key(*k);
  if (const auto* m = std::get_if<term::MouseEvent>(&event)) return translate_mouse(*m);
  if (const auto* p = std::get_if<term::Paste>(&event))
    return InputEvent(InputEvent::Paste{tarn::utf8::sanitize(p->text, tarn::utf8::Invalid::Subpart, term::PASTE_MAX_CHARS)});
  return std::nullopt;  // focus, resize and query answers
}

// Each round gathers input, asks the callback for a scene, rasterizes it and writes the cells that
// changed. Ctrl+C or a callback without a scene ends the loop with success; a failed read or write
// ends it with that error.
error::Result<void> run_loop(input::FrameCallback& frame, term::Output& out, term::Input& in,
                             Clock clock) {
  // The clipboard writes through this terminal while the loop runs.
  const clipboard::detail::TerminalScope clipboard_scope(out);
  const double start = clock();
  const bool color = color_enabled();
  std::vector<Cell> prev;
  std::uint32_t prev_cols = 0;
  bool have_prev = false;
  std::vector<InputEvent> events;
  std::string bytes;
  for (;;) {
    events.clear();
    const double began = clock();
    for (;;) {
      // Only the first event is waited for. Once one is held the time-out is zero, which drains
      // what has already arrived and lets a key press be drawn without waiting out the 33 ms.
      auto ready = in.wait(events.empty() ? FRAME_WAIT : std::chrono::milliseconds{0});
      if (!ready) return tarn::err(std::move(ready).error());
      if (!*ready) break;
      auto ev = in.read();
      if (!ev) return tarn::err(std::move(ev).error());
      // Tested before translation, so the callback never sees Ctrl+C; events gathered earlier in
      // this round are dropped with it.
      if (const auto* k = std::get_if<term::KeyEvent>(&*ev); k && is_ctrl_c(*k)) return {};
      if (auto t = translate(*ev)) events.push_back(std::move(*t));
      // Caps the batch so that a flood of input cannot postpone the frame; the rest is read in the
      // next round.
      if (events.size() >= MAX_FRAME_EVENTS) break;
      // A stream of events that translate to nothing must not hold frames back.
      if (events.empty() && clock() - began >= 0.033) break;
    }

    auto size = in.size();
    if (!size) return tarn::err(std::move(size).error());
    const std::uint32_t cols = size->cols, rows = size->rows;

    input::FrameCtx ctx;
    ctx.events = events;
    ctx.size = {static_cast<float>(cols), static_cast<float>(rows)};
    // The subtraction is done in double and only the small result is narrowed, which keeps
    // precision when the clock's own value is large.
    ctx.time = static_cast<float>(clock() - start);
    std::optional<scene::Scene> scene = frame(ctx);
    if (!scene) return {};

    std::vector<Cell> grid = cells::rasterize(*scene, cols, rows);
    // An equal cell count is not enough: 80x24 and 96x20 both have 1920 cells, but index 80 starts
    // a new row only in the first.
    const bool same_shape = have_prev && prev_cols == cols && prev.size() == grid.size();
    const DirtyFlags dirty = same_shape ? diff_cells(prev, grid) : DirtyFlags(grid.size(), true);
    bytes.clear();
    write_cells(bytes, grid, dirty, cols, color);
    if (!bytes.empty()) {
      if (auto r = out.write(bytes); !r) return r;
      if (auto r = out.flush(); !r) return r;
    }
    // Done after write_cells has read the grid, since the move empties it. The next round compares
    // against what was just sent.
    prev = std::move(grid);
    prev_cols = cols;
    have_prev = true;
  }
}

// If raw mode cannot be enabled there is nothing to undo, so that error returns before a Teardown
// exists.
error::Result<void> run_on(input::FrameCallback frame, term::Terminal& terminal, Clock clock) {
  if (auto r = terminal.enable_raw(); !r) return r;
  error::Result<void> result;
  {
    Teardown teardown(terminal);
    if (auto r = setup_screen(terminal); !r) {
      result = std::move(r);
    } else {
      auto kbd = terminal.supports_keyboard_enhancement();
      // A failed query counts as no support and does not stop the program.
      if (kbd && *kbd) {
        // Noted before the push is sent, so the pop follows even if the write fails halfway.
        teardown.keyboard_pushed();
        if (terminal.write(KEYBOARD_PUSH)) (void)terminal.flush();
      }
      result = run_loop(frame, terminal, terminal, std::move(clock));
    }
  }
  // The callback is destroyed after the block above has restored the terminal, so destructors of
  // its captured state run with the normal screen back.
  frame = input::FrameCallback{};
  return result;
}

error::Result<void> run(input::FrameCallback frame) {
  term::TtyTerminal terminal(0, 1);
  return run_on(std::move(frame), terminal);
}

}  // namespace gfx::tui
