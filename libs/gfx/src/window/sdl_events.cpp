// SDL2 events in the shell's form.
#include <SDL.h>
#include <utf8proc.h>

#include <gfx/window/sdl.hpp>

namespace gfx::window::sdl {
namespace {

using input::KeyValue;
using input::NamedKey;
using input::WindowEvent;

// Counts nonspacing (Mn) and enclosing (Me) marks, but not spacing ones (Mc). key_value uses it to
// tell an accent waiting for its base letter from a character that stands by itself: U+0301, the
// combining acute, is Mn and so makes a dead key.
bool is_mark(char32_t ch) {
  const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(ch));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME;
}

// The keypad's navigation keys, which it gives without Num Lock (and without
// Shift, which would bring the digits back).
KeyValue keypad_navigation(SDL_Keycode k) {
  switch (k) {
    case SDLK_KP_0: return KeyValue::of_named(NamedKey::Insert);
    case SDLK_KP_1: return KeyValue::of_named(NamedKey::End);
    case SDLK_KP_2: return KeyValue::of_named(NamedKey::ArrowDown);
    case SDLK_KP_3: return KeyValue::of_named(NamedKey::PageDown);
    case SDLK_KP_4: return KeyValue::of_named(NamedKey::ArrowLeft);
    // The middle key has no navigation meaning but still gets a named value. With unidentified()
    // here, key_value would go on and report the digit 5 although Num Lock is off.
    case SDLK_KP_5: return KeyValue::of_named(NamedKey::Other);
    case SDLK_KP_6: return KeyValue::of_named(NamedKey::ArrowRight);
    case SDLK_KP_7: return KeyValue::of_named(NamedKey::Home);
    case SDLK_KP_8: return KeyValue::of_named(NamedKey::ArrowUp);
    case SDLK_KP_9: return KeyValue::of_named(NamedKey::PageUp);
    case SDLK_KP_PERIOD: return KeyValue::of_named(NamedKey::Delete);
    default: return KeyValue::unidentified();
  }
}

// SDL key codes are the layout's unshifted key: a character for printable
// keys, a scancode-based code otherwise (dead keys have the unknown
// scancode's). The keypad reports its digits whatever Num Lock says.
KeyValue key_value(SDL_Keycode k, Uint16 mod) {
  // Both bits must be clear for navigation. Keypad 7 with no modifiers gives Home; with Num Lock
  // on or Shift held it falls through to the digit 7. Keys off the keypad come back unidentified,
  // not Named, and go on to the switch.
  if ((mod & (KMOD_NUM | KMOD_SHIFT)) == 0) {
    if (const KeyValue nav = keypad_navigation(k); nav.kind == KeyValue::Kind::Named) return nav;
  }
  // The named keys go before the character path because several have control codes as key codes:
  // Backspace is 8, Tab 9, Return 13, Escape 27 and Delete 127. The range check further down would
  // turn them into unidentified keys.
  switch (k) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER: return KeyValue::of_named(NamedKey::Enter);
    case SDLK_TAB: return KeyValue::of_named(NamedKey::Tab);
    case SDLK_UP: return KeyValue::of_named(NamedKey::ArrowUp);
    case SDLK_DOWN: return KeyValue::of_named(NamedKey::ArrowDown);
    case SDLK_LEFT: return KeyValue::of_named(NamedKey::ArrowLeft);
    case SDLK_RIGHT: return KeyValue::of_named(NamedKey::ArrowRight);
    case SDLK_HOME: return KeyValue::of_named(NamedKey::Home);
    case SDLK_END: return KeyValue::of_named(NamedKey::End);
    case SDLK_PAGEUP: return KeyValue::of_named(NamedKey::PageUp);
    case SDLK_PAGEDOWN: return KeyValue::of_named(NamedKey::PageDown);
    case SDLK_BACKSPACE: return KeyValue::of_named(NamedKey::Backspace);
    case SDLK_DELETE: return KeyValue::of_named(NamedKey::Delete);
    case SDLK_INSERT: return KeyValue::of_named(NamedKey::Insert);
    case SDLK_ESCAPE: return KeyValue::of_named(NamedKey::Escape);
    case SDLK_AC_BACK: return KeyValue::of_named(NamedKey::BrowserBack);
    case SDLK_AUDIOPLAY: return KeyValue::of_named(NamedKey::MediaPlayPause);
    case SDLK_AUDIONEXT: return KeyValue::of_named(NamedKey::MediaTrackNext);
    case SDLK_AUDIOPREV: return KeyValue::of_named(NamedKey::MediaTrackPrevious);
    case SDLK_AUDIOSTOP: return KeyValue::of_named(NamedKey::MediaStop);
    // The keypad's characters, for Ctrl/Cmd combinations such as zoom.
    case SDLK_KP_PLUS: return KeyValue::of_char(U'+');
    case SDLK_KP_MINUS: return KeyValue::of_char(U'-');
    case SDLK_KP_MULTIPLY: return KeyValue::of_char(U'*');
    case SDLK_KP_DIVIDE: return KeyValue::of_char(U'/');
    // Reached only with Num Lock or Shift, since keypad_navigation has already taken this key as
    // Delete otherwise.
    case SDLK_KP_PERIOD: return KeyValue::of_char(U'.');
    case SDLK_KP_EQUALS: return KeyValue::of_char(U'=');
    default: break;
  }
  if (k >= SDLK_F1 && k <= SDLK_F12) {
    // The codes of F1 to F12 are consecutive, so F5 gives 4 + 1 = 5. Higher function keys fall
    // through to the scancode test and become Other.
    return KeyValue::of_named(NamedKey::F, static_cast<std::uint8_t>(k - SDLK_F1 + 1));
  }
  // SDL orders the keypad digits 1 to 9 and then 0, so zero needs its own line. Keypad 3 is 2 past
  // keypad 1, which gives U'1' + 2 = U'3'.
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return KeyValue::of_char(U'1' + static_cast<char32_t>(k - SDLK_KP_1));
  if (k == SDLK_KP_0) return KeyValue::of_char(U'0');
  if (k == SDLK_UNKNOWN) return KeyValue::unidentified();
  // Codes with this bit are scancodes, not characters, so they must leave before the cast below.
  // Shift and Ctrl themselves end here, as Other.
  if (k & SDLK_SCANCODE_MASK) return KeyValue::of_named(NamedKey::Other);
  const auto ch = static_cast<char32_t>(k);
  // Lets through only Unicode scalar values that are not ASCII control characters: surrogates and
  // values past U+10FFFF are no characters. A negative key code would become a huge unsigned value
  // and fail the upper bound too.
  if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) {
    return KeyValue::unidentified();
  }
  if (is_mark(ch)) return KeyValue::dead();
  return KeyValue::of_char(ch);
}

input::Mods mods_of(Uint16 m, bool ralt_is_altgr) {
  input::Mods out;
  // Ctrl and the GUI (Cmd or Super) key share one flag, so later code cannot tell them apart.
  out.ctrl_or_cmd = (m & (KMOD_CTRL | KMOD_GUI)) != 0;
  // AltGr (right Alt as level-3 shift) is no Alt: its characters arrive as text.
  const bool right_alt = (m & KMOD_RALT) != 0 && !ralt_is_altgr && (m & KMOD_MODE) == 0;
  // Left Alt counts in every layout. Right Alt counts only when the layout does not use it as
  // AltGr and the mode bit is clear; otherwise translate would take AltGr characters for Alt
  // shortcuts and drop their text.
  out.alt = (m & KMOD_LALT) != 0 || right_alt;
  out.shift = (m & KMOD_SHIFT) != 0;
  return out;
}

// True for mouse events that SDL makes up from touches. The finger events already report those, so
// passing both on would press and move twice.
bool from_touch(Uint32 which) { return which == SDL_TOUCH_MOUSEID; }

}  // namespace

// Appends at most two events to out and leaves what is there alone. The window size and the input
// method flag must be set before the call, as touch positions and pre-edit text depend on them.
// Strings are copied out of the event, so the caller may free a dropped file's name afterwards.
void EventTranslator::convert(const SDL_Event& e, std::vector<WindowEvent>& out) {
  switch (e.type) {
    case SDL_QUIT:
      out.push_back(WindowEvent::CloseRequested{});
      return;
    case SDL_WINDOWEVENT:
      // An id of 0 means that no window is set yet and lets window events from any window through.
      // The filter covers window events only, not mouse, key or touch events.
      if (window_id_ != 0 && e.window.windowID != window_id_) return;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          // Clamped at 0 before the cast, as a negative size would wrap to a huge unsigned one.
          out.push_back(WindowEvent::Resized{static_cast<std::uint32_t>(std::max(e.window.data1, 0)),
                                             static_cast<std::uint32_t>(std::max(e.window.data2, 0))});
          return;
        case SDL_WINDOWEVENT_CLOSE: out.push_back(WindowEvent::CloseRequested{}); return;
        case SDL_WINDOWEVENT_EXPOSED: out.push_back(WindowEvent::Exposed{}); return;
        case SDL_WINDOWEVENT_LEAVE: out.push_back(WindowEvent::PointerLeft{}); return;
        default: return;
      }
    case SDL_MOUSEMOTION:
      if (from_touch(e.motion.which)) return;
      out.push_back(WindowEvent::PointerMoved{static_cast<float>(e.motion.x),
                                              static_cast<float>(e.motion.y)});
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (from_touch(e.button.which)) return;
      // Extra buttons are still reported, as Other; translate makes no input event from them.
      input::Button b = input::Button::Other;
      if (e.button.button == SDL_BUTTON_LEFT) b = input::Button::Left;
      if (e.button.button == SDL_BUTTON_RIGHT) b = input::Button::Right;
      if (e.button.button == SDL_BUTTON_MIDDLE) b = input::Button::Middle;
      out.push_back(WindowEvent::MouseButton{b, e.type == SDL_MOUSEBUTTONDOWN});
      return;
    }
    case SDL_MOUSEWHEEL: {
      if (from_touch(e.wheel.which)) return;
      float x = e.wheel.preciseX, y = e.wheel.preciseY;
      // A flipped wheel reports both axes negated, so they are turned back first. A flipped (1,
      // -2) becomes (-1, 2) here and leaves as WheelLines{1, 2}.
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
        x = -x;
        y = -y;
      }
      // SDL's positive x scrolls right; the shell's moves the content right.
      out.push_back(WindowEvent::WheelLines{-x, y});
      return;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      const input::TouchPhase phase = e.type == SDL_FINGERDOWN   ? input::TouchPhase::Started
                                      : e.type == SDL_FINGERMOTION ? input::TouchPhase::Moved
                                                                   : input::TouchPhase::Ended;
      // SDL gives finger positions as fractions of the window, normally 0 to 1. In a window 800
      // pixels wide, x = 0.5 becomes 400, the same pixel unit the translator uses for the mouse.
      out.push_back(WindowEvent::Touch{phase, e.tfinger.x * width_, e.tfinger.y * height_});
      return;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      // SDL has no modifiers event: compare the state on every key event.
      const input::Mods m = mods_of(e.key.keysym.mod, ralt_is_altgr_);
      // The change is pushed before the key itself, because translate reads the modifiers from its
      // stored state: in the other order, the C of Ctrl+C would be judged without Ctrl.
      if (m != mods_) {
        mods_ = m;
        out.push_back(WindowEvent::ModifiersChanged{m});
      }
      const KeyValue k = key_value(e.key.keysym.sym, e.key.keysym.mod);
      // SDL has one symbol per key, already without modifiers, so it serves as both the key and
      // the plain key. Typed text does not come from here but from SDL_TEXTINPUT.
      out.push_back(WindowEvent::Key{e.type == SDL_KEYDOWN, e.key.repeat != 0, k, k});
      return;
    }
    case SDL_TEXTEDITING:
      // Dropping the pre-edit also keeps translate from entering its composing state, in which it
      // ignores key presses. Committed text below is passed on either way.
      if (ime_allowed_) out.push_back(WindowEvent::ImePreedit{std::string(e.edit.text)});
      return;
    case SDL_TEXTINPUT:
      out.push_back(WindowEvent::Text{std::string(e.text.text)});
      return;
    case SDL_DROPFILE:
      if (e.drop.file) out.push_back(WindowEvent::FileDropped{std::string(e.drop.file)});
      return;
    default:
      return;
  }
}

}  // namespace gfx::window::sdl
