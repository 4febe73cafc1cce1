#pragma once
// The terminal layer under the terminal backend: raw mode over termios,
// input waiting with poll(), the size, output, and the decoding of terminal
// input bytes into key, mouse, paste, focus and resize events.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gfx/error.hpp>

namespace gfx::tui::term {

// Modifier bits of key and mouse events.
inline constexpr std::uint8_t SHIFT = 1;
inline constexpr std::uint8_t CONTROL = 2;
inline constexpr std::uint8_t ALT = 4;

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

enum class Key : std::uint8_t {
  Char,  // the character in `ch`
  Enter,
  Tab,
  BackTab,
  Backspace,
  Delete,
  Insert,
  Escape,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  F,  // the number in `f_num`
  Null,
  CapsLock,
  ScrollLock,
  NumLock,
  PrintScreen,
  Pause,
  Menu,
  KeypadBegin,
  Media,
  Modifier,
};

struct KeyEvent {
  Key code = Key::Char;
  char32_t ch = 0;
  std::uint8_t f_num = 0;
  std::uint8_t mods = 0;
  KeyKind kind = KeyKind::Press;
  bool operator==(const KeyEvent&) const = default;
};

enum class MouseKind : std::uint8_t { Down, Up, Drag, Move, ScrollDown, ScrollUp, ScrollLeft, ScrollRight };
enum class Button : std::uint8_t { Left, Right, Middle };

struct MouseEvent {
  MouseKind kind = MouseKind::Move;
  Button button = Button::Left;  // for Down, Up and Drag
  std::uint16_t col = 0;         // 0-based
  std::uint16_t row = 0;
  std::uint8_t mods = 0;
  bool operator==(const MouseEvent&) const = default;
};

struct Paste {
  std::string text;  // valid UTF-8
  bool operator==(const Paste&) const = default;
};
struct FocusGained {
  bool operator==(const FocusGained&) const = default;
};
struct FocusLost {
  bool operator==(const FocusLost&) const = default;
};
struct Resize {
  std::uint16_t cols = 0, rows = 0;
  bool operator==(const Resize&) const = default;
};
// The terminal's answers to the keyboard-enhancement query.
struct KeyboardFlags {
  std::uint32_t flags = 0;
  bool operator==(const KeyboardFlags&) const = default;
};
struct DeviceAttributes {
  bool operator==(const DeviceAttributes&) const = default;
};

using Event = std::variant<KeyEvent, MouseEvent, Paste, FocusGained, FocusLost, Resize,
                           KeyboardFlags, DeviceAttributes>;

struct Size {
  std::uint16_t cols = 0, rows = 0;
  bool operator==(const Size&) const = default;
};

// Pasted text is kept up to this many characters; the rest is dropped.
inline constexpr std::size_t PASTE_MAX_CHARS = 1'048'576;

// A pure byte-to-event state machine. Bytes may arrive in any pieces: a
// sequence split across reads is completed by the next feed. What could
// still grow into a longer sequence (a lone ESC, a partial escape sequence
// or character) is held until more bytes come or `expire` is called because
// the input went quiet; a bracketed paste is held until its end marker.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  void feed(std::string_view bytes, std::vector<Event>& out);
  // Bytes are held that the escape time-out resolves.
  bool holding() const;
  // Inside a bracketed paste (the time-out does not end it).
  bool in_paste() const;
  // The input stayed quiet: a lone ESC becomes Escape, ESC and one more
  // byte of a sequence introducer become Alt with that byte, a partial
  // character becomes U+FFFD and a partial sequence is dropped.
  void expire(std::vector<Event>& out);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The operations the backend needs from a terminal. Failures carry the
// system's error code.
class Output {
 public:
  virtual ~Output() = default;
  virtual error::Result<void> write(std::string_view bytes) = 0;
  virtual error::Result<void> flush() = 0;
};

class Input {
 public:
  virtual ~Input() = default;
  // Whether an event can be read, waiting up to the time-out for one.
  virtual error::Result<bool> wait(std::chrono::milliseconds timeout) = 0;
  // The next event; waits for one when none is ready.
  virtual error::Result<Event> read() = 0;
  virtual error::Result<Size> size() = 0;
};

class Terminal : public Output, public Input {
 public:
  virtual error::Result<void> enable_raw() = 0;
  virtual error::Result<void> disable_raw() = 0;
  // Asks the terminal; keys typed meanwhile stay queued for read().
  virtual error::Result<bool> supports_keyboard_enhancement() = 0;
};

// How long a lone ESC waits for the rest of a sequence.
inline constexpr std::chrono::milliseconds ESC_TIMEOUT{50};
// How long the keyboard-enhancement query waits for the terminal's answer.
inline constexpr std::chrono::milliseconds QUERY_TIMEOUT{1000};

// The terminal on two file descriptors (standard input and output by
// default). While raw mode is on, SIGTERM, SIGHUP, SIGINT and
// std::terminate restore the terminal before the process ends.
class TtyTerminal final : public Terminal {
 public:
  explicit TtyTerminal(int in_fd = 0, int out_fd = 1);
  ~TtyTerminal() override;
  TtyTerminal(const TtyTerminal&) = delete;
  TtyTerminal& operator=(const TtyTerminal&) = delete;

  error::Result<void> enable_raw() override;
  error::Result<void> disable_raw() override;
  error::Result<bool> supports_keyboard_enhancement() override;
  error::Result<void> write(std::string_view bytes) override;
  error::Result<void> flush() override;
  error::Result<bool> wait(std::chrono::milliseconds timeout) override;
  error::Result<Event> read() override;
  error::Result<Size> size() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace gfx::tui::term
