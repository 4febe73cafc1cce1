// The input decoder: terminal bytes to key, mouse, paste and focus events.
// Legacy keys, xterm-style CSI and SS3 keys with modifier parameters, the
// Linux console's function keys, the
// keyboard-enhancement "CSI ... u" form, SGR, urxvt and X10 mouse reports,
// focus reports, bracketed paste and the answers to the support query.
#include <gfx/tui/term.hpp>

#include <array>
#include <cstdint>
#include <optional>

#include <tarn/utf8.hpp>

namespace gfx::tui::term {

namespace {

constexpr std::uint8_t ESC = 0x1B;
// A longer CSI sequence is no key or report we know; it is skipped.
constexpr std::size_t MAX_CSI = 64;
// Raw paste bytes kept: enough for PASTE_MAX_CHARS characters of any kind.
constexpr std::size_t MAX_PASTE_BYTES = 4 * PASTE_MAX_CHARS;
constexpr std::string_view PASTE_END = "\x1b[201~";

KeyEvent key(Key code, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
  KeyEvent k;
  k.code = code;
  k.mods = mods;
  k.kind = kind;
  return k;
}

KeyEvent chr(char32_t ch, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
  KeyEvent k = key(Key::Char, mods, kind);
  k.ch = ch;
  return k;
}

KeyEvent fkey(unsigned n, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) {
  KeyEvent k = key(Key::F, mods, kind);
  k.f_num = static_cast<std::uint8_t>(n);
  return k;
}

// A byte below 0x80 that is not ESC, as a key.
KeyEvent ascii(std::uint8_t b, std::uint8_t mods) {
  switch (b) {
    case 0x0D:
    case 0x0A: return key(Key::Enter, mods);
    case 0x09: return key(Key::Tab, mods);
    // Terminals send DEL or BS for Backspace.
    case 0x7F:
    case 0x08: return key(Key::Backspace, mods);
    case 0x00: return key(Key::Null, mods);
    default: break;
  }
  if (b >= 0x01 && b <= 0x1A) return chr(U'a' + (b - 1), mods | CONTROL);
  if (b >= 0x1C && b <= 0x1F) return chr(char32_t{b} + 0x40, mods | CONTROL);  // \ ] ^ _
  return chr(b, mods);
}

// The modifier parameter of xterm and the enhanced protocol: 1 + bits.
std::uint8_t mods_of(std::uint32_t m) {
  if (m == 0) return 0;
  const std::uint32_t bits = m - 1;
  std::uint8_t out = 0;
  if (bits & 1) out |= SHIFT;
  if (bits & 2) out |= ALT;
  if (bits & 4) out |= CONTROL;
  return out;
}

KeyKind kind_of(std::uint32_t e) {
  return e == 2 ? KeyKind::Repeat : e == 3 ? KeyKind::Release : KeyKind::Press;
}

// A key number of the enhanced protocol: a character, or one of the
// functional keys it numbers in the private-use area.
std::optional<KeyEvent> protocol_key(std::uint32_t cp, std::uint8_t mods, KeyKind kind) {
  switch (cp) {
    case 9: return key(Key::Tab, mods, kind);
    case 13: return key(Key::Enter, mods, kind);
    case 27: return key(Key::Escape, mods, kind);
    case 8:
    case 127: return key(Key::Backspace, mods, kind);
    case 57358: return key(Key::CapsLock, mods, kind);
    case 57359: return key(Key::ScrollLock, mods, kind);
    case 57360: return key(Key::NumLock, mods, kind);
    case 57361: return key(Key::PrintScreen, mods, kind);
    case 57362: return key(Key::Pause, mods, kind);
    case 57363: return key(Key::Menu, mods, kind);
    default: break;
  }
  if (cp >= 57364 && cp <= 57398) return fkey(13 + (cp - 57364), mods, kind);  // F13..F35
  if (cp >= 57399 && cp <= 57408) return chr(U'0' + (cp - 57399), mods, kind);  // keypad digits
  if (cp >= 57409 && cp <= 57427) {
    static constexpr std::array<char32_t, 8> chars = {U'.', U'/', U'*', U'-', U'+', 0, U'=', U','};
    if (cp <= 57416) {
      if (cp == 57414) return key(Key::Enter, mods, kind);
      return chr(chars[cp - 57409], mods, kind);
    }
    static constexpr std::array<Key, 11> keys = {Key::Left,   Key::Right,    Key::Up,
                                                 Key::Down,   Key::PageUp,   Key::PageDown,
                                                 Key::Home,   Key::End,      Key::Insert,
                                                 Key::Delete, Key::KeypadBegin};
    return key(keys[cp - 57417], mods, kind);
  }
  if (cp >= 57428 && cp <= 57440) return key(Key::Media, mods, kind);
  if (cp >= 57441 && cp <= 57452) return key(Key::Modifier, mods, kind);
  if (cp < 0x20 || cp == 0x7F || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  char32_t ch = cp;
  // The protocol reports the unshifted key; Shift makes a letter upper case.
  if ((mods & SHIFT) && ch >= U'a' && ch <= U'z') ch -= 0x20;
  return chr(ch, mods, kind);
}

// The keys of "CSI n ~".
std::optional<KeyEvent> tilde_key(std::uint32_t n, std::uint8_t mods, KeyKind kind) {
  switch (n) {
    case 1:
    case 7: return key(Key::Home, mods, kind);
    case 2: return key(Key::Insert, mods, kind);
    case 3: return key(Key::Delete, mods, kind);
    case 4:
    case 8: return key(Key::End, mods, kind);
    case 5: return key(Key::PageUp, mods, kind);
    case 6: return key(Key::PageDown, mods, kind);
    default: break;
  }
  // F1..F20 in the gaps of the VT220 numbering.
  static constexpr std::array<std::uint8_t, 24> f = {1,  2,  3,  4,  5,  0,  6,  7,
                                                     8,  9,  10, 0,  11, 12, 13, 14,
                                                     0,  15, 16, 0,  17, 18, 19, 20};
  if (n >= 11 && n <= 34 && f[n - 11] != 0) return fkey(f[n - 11], mods, kind);
  if (n >= 57358 && n <= 57452) return protocol_key(n, mods, kind);
  return std::nullopt;
}

std::uint16_t coord(std::uint32_t v) {
  if (v == 0) return 0;
  return static_cast<std::uint16_t>(v - 1 > 0xFFFF ? 0xFFFF : v - 1);
}

// A mouse report: the xterm button code, 1-based column and row.
std::optional<MouseEvent> mouse(std::uint32_t cb, std::uint32_t x, std::uint32_t y, bool release) {
  MouseEvent m;
  m.col = coord(x);
  m.row = coord(y);
  if (cb & 4) m.mods |= SHIFT;
  if (cb & 8) m.mods |= ALT;
  if (cb & 16) m.mods |= CONTROL;
  if (cb & 128) return std::nullopt;  // buttons 8 to 11
  const std::uint32_t low = cb & 3;
  if (cb & 64) {
    static constexpr std::array<MouseKind, 4> wheel = {MouseKind::ScrollUp, MouseKind::ScrollDown,
                                                       MouseKind::ScrollLeft, MouseKind::ScrollRight};
    m.kind = wheel[low];
    return m;
  }
  static constexpr std::array<Button, 3> buttons = {Button::Left, Button::Middle, Button::Right};
  if (low != 3) m.button = buttons[low];
  if (cb & 32) {
    m.kind = low == 3 ? MouseKind::Move : MouseKind::Drag;
  } else if (release || low == 3) {
    // The older encodings report a release without its button.
    m.kind = MouseKind::Up;
  } else {
    m.kind = MouseKind::Down;
  }
  return m;
}

// The parameters of a CSI sequence: numbers separated by ";", each with
// sub-parameters separated by ":". Absent numbers read as 0.
class Params {
 public:
  // False when the text holds anything but digits and separators.
  bool parse(std::string_view body) {
    list_.assign(1, {});
    list_.back().push_back(0);
    for (char c : body) {
      if (c >= '0' && c <= '9') {
        std::uint32_t& v = list_.back().back();
        v = v > 100'000'000 ? v : v * 10 + static_cast<std::uint32_t>(c - '0');
      } else if (c == ';') {
        list_.emplace_back(1, 0);
      } else if (c == ':') {
        list_.back().push_back(0);
      } else {
        return false;
      }
    }
    empty_ = body.empty();
    return true;
  }
  std::size_t count() const { return empty_ ? 0 : list_.size(); }
  std::uint32_t at(std::size_t i, std::size_t sub = 0) const {
    if (i >= list_.size() || sub >= list_[i].size()) return 0;
    return list_[i][sub];
  }

 private:
  std::vector<std::vector<std::uint32_t>> list_;
  bool empty_ = true;
};

}  // namespace

struct Decoder::State {
  enum class Mode : std::uint8_t { Ground, Esc, Csi, CsiSkip, Ss3, LinuxF, X10, Utf8, Paste };

  Mode mode = Mode::Ground;
  std::string seq;        // CSI or SS3 bytes after "ESC [" or "ESC O", X10 bytes or a partial character
  tarn::utf8::Lead lead{};  // what the first byte of the partial character announces
  std::uint8_t alt = 0;   // ALT when an ESC came before the partial character
  std::string paste;      // raw pasted bytes
  std::size_t match = 0;  // bytes of the paste end marker seen
  Params params;

  // Handles one byte; false when the byte ended a sequence it does not
  // belong to and must be handled again in the new mode.
  bool step(std::uint8_t b, std::vector<Event>& out);
  void start_char(std::uint8_t b, std::uint8_t mods, std::vector<Event>& out);
  void dispatch(std::vector<Event>& out);
  void paste_byte(char c) {
    if (paste.size() < MAX_PASTE_BYTES) paste.push_back(c);
  }
};

void Decoder::State::start_char(std::uint8_t b, std::uint8_t mods, std::vector<Event>& out) {
  lead = tarn::utf8::lead(b);
  if (lead.len == 0) {
    out.push_back(chr(tarn::utf8::replacement, mods));
    mode = Mode::Ground;
    return;
  }
  seq.assign(1, static_cast<char>(b));
  alt = mods;
  mode = Mode::Utf8;
}

bool Decoder::State::step(std::uint8_t b, std::vector<Event>& out) {
  switch (mode) {
    case Mode::Ground:
      if (b == ESC) {
        mode = Mode::Esc;
      } else if (b < 0x80) {
        out.push_back(ascii(b, 0));
      } else {
        start_char(b, 0, out);
      }
      return true;

    case Mode::Esc:
      if (b == '[') {
        mode = Mode::Csi;
        seq.clear();
      } else if (b == 'O') {
        mode = Mode::Ss3;
        seq.clear();
      } else if (b == ESC) {
        out.push_back(key(Key::Escape));  // the second ESC starts anew
      } else if (b < 0x80) {
        out.push_back(ascii(b, ALT));
        mode = Mode::Ground;
      } else {
        start_char(b, ALT, out);
      }
      return true;

    case Mode::Ss3: {
      // Some terminals put the modifier parameter between "ESC O" and the
      // key: "ESC O 5 A" or "ESC O 1 ; 5 A".
      if ((b >= '0' && b <= '9') || b == ';') {
        seq.push_back(static_cast<char>(b));
        if (seq.size() > 8) mode = Mode::CsiSkip;
        return true;
      }
      mode = Mode::Ground;
      std::uint8_t mods = 0;
      if (!seq.empty() && params.parse(seq)) mods = mods_of(params.at(params.count() - 1));
      switch (b) {
        case 'A': out.push_back(key(Key::Up, mods)); return true;
        case 'B': out.push_back(key(Key::Down, mods)); return true;
        case 'C': out.push_back(key(Key::Right, mods)); return true;
        case 'D': out.push_back(key(Key::Left, mods)); return true;
        case 'H': out.push_back(key(Key::Home, mods)); return true;
        case 'F': out.push_back(key(Key::End, mods)); return true;
        case 'E': out.push_back(key(Key::KeypadBegin, mods)); return true;
        case 'P': out.push_back(fkey(1, mods)); return true;
        case 'Q': out.push_back(fkey(2, mods)); return true;
        case 'R': out.push_back(fkey(3, mods)); return true;
        case 'S': out.push_back(fkey(4, mods)); return true;
        default: break;
      }
      if (b >= 0x40 && b <= 0x7E) return true;  // an SS3 key we do not know
      if (seq.empty()) out.push_back(chr(U'O', ALT));
      return false;
    }

    case Mode::LinuxF:
      // The Linux console's F1 to F5: "ESC [ [ A" to "ESC [ [ E".
      mode = Mode::Ground;
      if (b >= 'A' && b <= 'E') {
        out.push_back(fkey(b - 'A' + 1u));
        return true;
      }
      return b >= 0x40 && b <= 0x7E;

    case Mode::Csi:
      if (b == '[' && seq.empty()) {
        mode = Mode::LinuxF;
        return true;
      }
      if (b >= 0x40 && b <= 0x7E) {
        seq.push_back(static_cast<char>(b));
        mode = Mode::Ground;
        dispatch(out);
        return true;
      }
      if (b >= 0x20 && b <= 0x3F) {
        seq.push_back(static_cast<char>(b));
        if (seq.size() > MAX_CSI) mode = Mode::CsiSkip;
        return true;
      }
      mode = Mode::Ground;  // a broken sequence is dropped
      return false;

    case Mode::CsiSkip:
      if (b >= 0x20 && b <= 0x3F) return true;
      mode = Mode::Ground;
      return b >= 0x40 && b <= 0x7E;

    case Mode::X10:
      seq.push_back(static_cast<char>(b));
      if (seq.size() == 3) {
        mode = Mode::Ground;
        const auto u = [&](std::size_t i) { return std::uint32_t{static_cast<std::uint8_t>(seq[i])}; };
        if (u(0) >= 32 && u(1) >= 32 && u(2) >= 32) {
          if (auto m = mouse(u(0) - 32, u(1) - 32, u(2) - 32, false)) out.push_back(*m);
        }
      }
      return true;

    case Mode::Utf8: {
      // A byte that does not fit ends the invalid part, which is one U+FFFD.
      if (!tarn::utf8::continues(lead, seq.size(), b)) {
        out.push_back(chr(tarn::utf8::replacement, alt));
        mode = Mode::Ground;
        return false;
      }
      seq.push_back(static_cast<char>(b));
      if (seq.size() < lead.len) return true;
      out.push_back(chr(tarn::utf8::decode(seq, 0).cp, alt));
      mode = Mode::Ground;
      return true;
    }

    case Mode::Paste:
      if (static_cast<char>(b) == PASTE_END[match]) {
        if (++match == PASTE_END.size()) {
          out.push_back(Paste{tarn::utf8::sanitize(paste, tarn::utf8::Invalid::Subpart, PASTE_MAX_CHARS)});
          paste.clear();
          paste.shrink_to_fit();
          match = 0;
          mode = Mode::Ground;
        }
        return true;
      }
      // What looked like the end marker was text.
      for (std::size_t i = 0; i < match; ++i) paste_byte(PASTE_END[i]);
      if (match > 0) {
        match = 0;
        return false;
      }
      paste_byte(static_cast<char>(b));
      return true;
  }
  return true;
}

void Decoder::State::dispatch(std::vector<Event>& out) {
  const char final = seq.back();
  std::string_view body(seq.data(), seq.size() - 1);
  char marker = 0;
  if (!body.empty() && body[0] >= '<' && body[0] <= '?') {
    marker = body[0];
    body.remove_prefix(1);
  }
  if (!params.parse(body)) return;
  const Params& p = params;

  if (marker == '<') {
    if ((final == 'M' || final == 'm') && p.count() >= 3) {
      if (auto m = mouse(p.at(0), p.at(1), p.at(2), final == 'm')) out.push_back(*m);
    }
    return;
  }
  if (marker == '?') {
    if (final == 'u') out.push_back(KeyboardFlags{p.at(0)});
    if (final == 'c') out.push_back(DeviceAttributes{});
    return;
  }
  if (marker != 0) return;

  const std::uint8_t mods = mods_of(p.at(1));
  const KeyKind kind = kind_of(p.at(1, 1));
  auto push = [&](std::optional<KeyEvent> k) {
    if (k) out.push_back(*k);
  };
  switch (final) {
    case 'A': push(key(Key::Up, mods, kind)); return;
    case 'B': push(key(Key::Down, mods, kind)); return;
    case 'C': push(key(Key::Right, mods, kind)); return;
    case 'D': push(key(Key::Left, mods, kind)); return;
    case 'H': push(key(Key::Home, mods, kind)); return;
    case 'F': push(key(Key::End, mods, kind)); return;
    case 'E': push(key(Key::KeypadBegin, mods, kind)); return;
    case 'P': push(fkey(1, mods, kind)); return;
    case 'Q': push(fkey(2, mods, kind)); return;
    case 'R': push(fkey(3, mods, kind)); return;
    case 'S': push(fkey(4, mods, kind)); return;
    case 'Z': push(key(Key::BackTab, mods | SHIFT, kind)); return;
    case 'u': push(protocol_key(p.at(0), mods, kind)); return;
    case 'I':
      if (p.count() == 0) out.push_back(FocusGained{});
      return;
    case 'O':
      if (p.count() == 0) out.push_back(FocusLost{});
      return;
    case 'M':
      if (p.count() == 0) {
        mode = Mode::X10;  // three raw bytes follow
        seq.clear();
      } else if (p.count() >= 3 && p.at(0) >= 32) {
        if (auto m = mouse(p.at(0) - 32, p.at(1), p.at(2), false)) out.push_back(*m);
      }
      return;
    case '~': {
      const std::uint32_t n = p.at(0);
      if (n == 200) {
        mode = Mode::Paste;
        paste.clear();
        match = 0;
      } else if (n == 27 && p.count() >= 3) {
        push(protocol_key(p.at(2), mods, kind));  // xterm's modifyOtherKeys form
      } else {
        push(tilde_key(n, mods, kind));
      }
      return;
    }
    default: return;
  }
}

Decoder::Decoder() : s_(std::make_unique<State>()) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

void Decoder::feed(std::string_view bytes, std::vector<Event>& out) {
  for (char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    while (!s_->step(b, out)) {
    }
  }
}

bool Decoder::holding() const {
  return s_->mode != State::Mode::Ground && s_->mode != State::Mode::Paste;
}

bool Decoder::in_paste() const { return s_->mode == State::Mode::Paste; }

void Decoder::expire(std::vector<Event>& out) {
  State& s = *s_;
  switch (s.mode) {
    case State::Mode::Esc: out.push_back(key(Key::Escape)); break;
    case State::Mode::Csi:
      if (s.seq.empty()) out.push_back(chr(U'[', ALT));
      break;
    case State::Mode::Ss3:
      if (s.seq.empty()) out.push_back(chr(U'O', ALT));
      break;
    case State::Mode::Utf8: out.push_back(chr(tarn::utf8::replacement, s.alt)); break;
    case State::Mode::Paste:
    case State::Mode::Ground: return;
    case State::Mode::CsiSkip:
    case State::Mode::LinuxF:
    case State::Mode::X10: break;
  }
  s.mode = State::Mode::Ground;
}

}  // namespace gfx::tui::term
