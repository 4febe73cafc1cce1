#pragma once
// The records an element's handlers receive: key chords, pointer phases and
// positions, wheel events and the viewport of a scroll container. Positions
// are in cells relative to the element's top-left corner; a canvas counts x
// in its square units (half a cell).
#include <cstdint>

#include <gfx/geom.hpp>
#include <gfx/input.hpp>

namespace ui::element::events {

using gfx::geom::Vec2;
using gfx::input::KeyCode;

// A key chord: a named key (with its F number for F keys) or a character, with
// no modifier, Ctrl (Cmd), or Alt. A small value, copied freely.
struct KeyCombo {
  enum class Kind : std::uint8_t { Key = 0, Char = 1, Ctrl = 2, Alt = 3, AltKey = 4 };

  Kind kind = Kind::Key;
  KeyCode code = KeyCode::Enter;  // Key and AltKey
  std::uint8_t f_num = 0;         // Key and AltKey with KeyCode::F
  char32_t ch = 0;                // Char, Ctrl and Alt

  static constexpr KeyCombo Key(KeyCode code, std::uint8_t f_num = 0) {
    return {Kind::Key, code, f_num, 0};
  }
  static constexpr KeyCombo Char(char32_t ch) { return {Kind::Char, KeyCode::Enter, 0, ch}; }
  static constexpr KeyCombo Ctrl(char32_t ch) { return {Kind::Ctrl, KeyCode::Enter, 0, ch}; }
  static constexpr KeyCombo Alt(char32_t ch) { return {Kind::Alt, KeyCode::Enter, 0, ch}; }
  static constexpr KeyCombo AltKey(KeyCode code, std::uint8_t f_num = 0) {
    return {Kind::AltKey, code, f_num, 0};
  }

  bool is_key() const { return kind == Kind::Key || kind == Kind::AltKey; }

  // Equal kinds, then the character, or the key code and for F keys the F
  // number; fields a kind does not use play no part.
  constexpr bool operator==(const KeyCombo& o) const {
    if (kind != o.kind) return false;
    if (kind == Kind::Key || kind == Kind::AltKey) {
      return code == o.code && (code != KeyCode::F || f_num == o.f_num);
    }
    return ch == o.ch;
  }
};

enum class PointerPhase : std::uint8_t { Down = 0, Move = 1, Up = 2, Hover = 3 };

struct Pointer {
  Vec2 pos;
  PointerPhase phase = PointerPhase::Down;
  bool operator==(const Pointer&) const = default;
};

struct ScrollEvent {
  Vec2 pos;
  Vec2 delta;  // the wheel delta in cells; positive scrolls toward larger offsets
  bool operator==(const ScrollEvent&) const = default;
};

// What a scroll container shows: its offset, the size of its content and the
// size of its own rect.
struct ScrollViewport {
  Vec2 offset;
  Vec2 content;
  Vec2 viewport;
  bool operator==(const ScrollViewport&) const = default;
};

}  // namespace ui::element::events
