#pragma once
// Window events in the shell's own toolkit-neutral form, and their
// translation into the backend-neutral InputEvents of the UI. Positions of
// window events are physical pixels; those of input events are cells.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gfx/input.hpp>

namespace gfx::window::input {

using gfx::input::InputEvent;
using gfx::input::Vec2;

// The keys the shell names; everything else a key event carries is a
// character, a dead key or unidentified.
enum class NamedKey : std::uint8_t {
  Enter,
  Tab,
  Space,
  ArrowUp,
  ArrowDown,
  ArrowLeft,
  ArrowRight,
  Home,
  End,
  PageUp,
  PageDown,
  Backspace,
  Delete,
  Insert,
  Escape,
  BrowserBack,
  MediaPlayPause,
  MediaTrackNext,
  MediaTrackPrevious,
  MediaStop,
  F,      // F1 to F12, number in Key::f_num
  Other,  // F13 and up, modifiers, locks and the rest
};

// What a key stands for.
struct KeyValue {
  enum class Kind : std::uint8_t { Named, Character, Dead, Unidentified };
  Kind kind = Kind::Unidentified;
  NamedKey named = NamedKey::Other;
  std::uint8_t f_num = 0;  // for NamedKey::F
  char32_t ch = 0;         // for Kind::Character

  static KeyValue of_named(NamedKey k, std::uint8_t f = 0) { return {Kind::Named, k, f, 0}; }
  static KeyValue of_char(char32_t c) { return {Kind::Character, NamedKey::Other, 0, c}; }
  static KeyValue dead() { return {Kind::Dead, NamedKey::Other, 0, 0}; }
  static KeyValue unidentified() { return {}; }
  bool operator==(const KeyValue&) const = default;
};

struct Mods {
  bool ctrl_or_cmd = false;  // Control or Command (Super)
  bool alt = false;          // Alt/Option; AltGr is not Alt
  bool shift = false;
  bool operator==(const Mods&) const = default;
};

enum class TouchPhase : std::uint8_t { Started, Moved, Ended, Cancelled };
enum class Button : std::uint8_t { Left, Right, Middle, Other };

struct WindowEvent {
  struct Resized {
    std::uint32_t width = 0, height = 0;  // physical pixels
    bool operator==(const Resized&) const = default;
  };
  struct CloseRequested {
    bool operator==(const CloseRequested&) const = default;
  };
  struct ScaleFactorChanged {
    double factor = 1;
    bool operator==(const ScaleFactorChanged&) const = default;
  };
  struct RedrawRequested {
    bool operator==(const RedrawRequested&) const = default;
  };
  // The window's image was lost (uncovered, mapped again) and must be shown anew.
  struct Exposed {
    bool operator==(const Exposed&) const = default;
  };
  struct PointerMoved {
    float x = 0, y = 0;
    bool operator==(const PointerMoved&) const = default;
  };
  struct PointerLeft {
    bool operator==(const PointerLeft&) const = default;
  };
  struct MouseButton {
    Button button = Button::Left;
    bool pressed = false;
    bool operator==(const MouseButton&) const = default;
  };
  // Positive x moves the content right (reveals what lies left), positive y
  // moves it down (reveals what lies above).
  struct WheelLines {
    float dx = 0, dy = 0;
    bool operator==(const WheelLines&) const = default;
  };
  struct WheelPixels {
    float px = 0, py = 0;
    bool operator==(const WheelPixels&) const = default;
  };
  struct Touch {
    TouchPhase phase = TouchPhase::Started;
    float x = 0, y = 0;  // physical pixels
    bool operator==(const Touch&) const = default;
  };
  struct ModifiersChanged {
    Mods mods;
    bool operator==(const ModifiersChanged&) const = default;
  };
  struct ImePreedit {
    std::string text;
    bool operator==(const ImePreedit&) const = default;
  };
  // Text the platform produced: an input-method commit while a pre-edit is
  // open, otherwise the characters of plain typing.
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct ImeToggled {
    bool operator==(const ImeToggled&) const = default;
  };
  // `key` has the layout and the modifiers applied; `key_plain` is the key
  // without modifiers. The platform delivers the characters of plain typing
  // as Text, so a character key without Ctrl, Cmd or Alt adds nothing here.
  struct Key {
    bool pressed = false;
    bool repeat = false;
    KeyValue key;
    KeyValue key_plain;
    bool operator==(const Key&) const = default;
  };
  struct FileDropped {
    std::string path;  // the operating system's bytes
    bool operator==(const FileDropped&) const = default;
  };
  struct Other {
    bool operator==(const Other&) const = default;
  };

  using Variant = std::variant<Resized, CloseRequested, ScaleFactorChanged, RedrawRequested, Exposed,
                               PointerMoved, PointerLeft, MouseButton, WheelLines, WheelPixels,
                               Touch, ModifiersChanged, ImePreedit, Text, ImeToggled, Key,
                               FileDropped, Other>;
  Variant v;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, WindowEvent> &&
             std::is_constructible_v<Variant, T &&>)
  WindowEvent(T&& e) : v(std::forward<T>(e)) {}

  template <class T>
  const T* get() const { return std::get_if<T>(&v); }
  bool operator==(const WindowEvent&) const = default;
};

// Appends the input events of one window event. `scale` is zoom / 4, so a
// cell is 8·scale by 16·scale pixels.
void translate(const WindowEvent& event, std::vector<InputEvent>& events, Vec2& pointer,
               Mods& mods, bool& composing, float scale);

}  // namespace gfx::window::input
