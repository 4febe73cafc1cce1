// SDL events through the window layer's translator and the shell's input
// translation: the InputEvents each sequence gives.
#include <SDL.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gfx/window/input.hpp>
#include <gfx/window/sdl.hpp>

namespace {

using gfx::input::InputEvent;
using gfx::input::KeyCode;
using gfx::input::Vec2;
using gfx::window::input::Mods;
using gfx::window::input::WindowEvent;
using E = InputEvent;

// The modifiers are those SDL reports with the event. The scancode stays zero, so a case tests
// what is done with the key code.
SDL_Event key(SDL_Keycode sym, Uint16 mod = KMOD_NONE, bool down = true, bool repeat = false) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

SDL_Event text(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // The event is zeroed and the last byte is left out of the copy, so the text is terminated even
  // when it is cut.
  std::strncpy(e.text.text, t, sizeof e.text.text - 1);
  return e;
}

SDL_Event editing(const char* t) {
  SDL_Event e{};
  e.type = SDL_TEXTEDITING;
  std::strncpy(e.edit.text, t, sizeof e.edit.text - 1);
  return e;
}

SDL_Event wheel(float x, float y, bool flipped = false) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.preciseX = x;
  e.wheel.preciseY = y;
  // The whole-number fields lose the fraction, as in SDL: a step of -0.5 leaves 0 here. The half
  // step expected in the table can therefore come only from the precise fields.
  e.wheel.x = static_cast<Sint32>(x);
  e.wheel.y = static_cast<Sint32>(y);
  e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
  return e;
}

// Passing SDL_TOUCH_MOUSEID marks the event as one that SDL made from a touch.
SDL_Event motion(int x, int y, Uint32 which = 0) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  e.motion.which = which;
  return e;
}

// Carries no position. The table expects a press at the place of the last motion, or at (0, 0) if
// there was none.
SDL_Event button(Uint8 b, bool down, Uint32 which = 0) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = b;
  e.button.which = which;
  return e;
}

// Coordinates are fractions of the window, from 0 to 1. In 960 by 720 pixels, (0.5, 0.5) is (480,
// 360), or (60, 22.5) in cells of 8 by 16.
SDL_Event finger(Uint32 type, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.x = x;
  e.tfinger.y = y;
  return e;
}

SDL_Event window_event(Uint8 which) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = which;
  return e;
}

// A writable array because SDL's field is a plain char pointer, and static so that copied events
// still point to something valid.
char dropped_path[] = "/tmp/a b/\xc3\xbc\xff.txt";  // the path's own bytes, not valid UTF-8

SDL_Event drop() {
  SDL_Event e{};
  e.type = SDL_DROPFILE;
  // This memory doesn't come from SDL, so it must not be given to SDL_free.
  e.drop.file = dropped_path;
  return e;
}

// One row of the table: SDL events in order and the complete list of input events they must give.
// The last three fields are settings that most rows leave alone.
struct Case {
  const char* name;
  std::vector<SDL_Event> events;
  std::vector<InputEvent> expected;
  bool altgr_layout = false;
  bool ime_allowed = true;
  std::uint32_t zoom = 4;
};

E::Char ch(char32_t c, bool ctrl = false, bool alt = false, bool shift = false) {
  return {c, ctrl, alt, shift};
}
// The function key number comes last here but second in the event, and stays 0 for keys other than
// F1 to F12.
E::Key named(KeyCode k, bool ctrl = false, bool alt = false, bool shift = false, std::uint8_t f = 0) {
  return {k, f, ctrl, alt, shift};
}

// A plain printable key gives nothing by itself; its character comes from the text event. With
// Ctrl, Cmd or Alt the key event gives the character and the text that follows is dropped, or it
// would be entered twice. Right Alt counts as Alt unless the layout has AltGr or the mode switch
// bit is set. While a pre-edit is open, keys belong to the input method, and its commit carries no
// modifiers even if Shift is still held.
std::vector<Case> cases() {
  // Pixels become cells: (80, 160) is (10, 10) at zoom 4 and (5, 5) at zoom 8. A wheel step is 3
  // lines and up is negative, so 1 gives -3 and -0.5 gives 1.5; flipped reverses both axes. Shift
  // turns (0, 1) into (-3, 0), but a step that already has a horizontal part, such as (1, 1),
  // stays (3, -3). F13 and, without Num Lock, keypad 5 give nothing.
  return {
      {"plain typing comes from text input only", {key('a'), text("a"), key('a', 0, false)}, {ch('a')}},
      {"shift", {key(SDLK_LSHIFT, KMOD_LSHIFT), key('a', KMOD_LSHIFT), text("A")}, {ch('A', false, false, true)}},
      {"ctrl takes the key without modifiers",
       {key(SDLK_LCTRL, KMOD_LCTRL), key('a', KMOD_LCTRL | KMOD_LSHIFT)},
       {ch('a', true, false, true)}},
      {"cmd counts as ctrl", {key('c', KMOD_LGUI)}, {ch('c', true)}},
      {"ctrl: the text SDL sends as well is dropped", {key('+', KMOD_LCTRL), text("+")}, {ch('+', true)}},
      {"alt: the key event, not the text", {key('x', KMOD_LALT), text("x")}, {ch('x', false, true)}},
      {"right alt on a layout without AltGr", {key('q', KMOD_RALT), text("q")}, {ch('q', false, true)}},
      {"AltGr is no alt", {key('q', KMOD_RALT), text("@")}, {ch('@')}, true},
      {"AltGr reported as mode switch", {key('q', KMOD_RALT | KMOD_MODE), text("{")}, {ch('{')}},
      // SDL on X11 gives a dead key the unknown scancode's key code.
      {"dead key then its letter", {key(SDLK_SCANCODE_MASK), key('e'), text("\xc3\xa9")}, {ch(U'\u00e9')}},
      {"dead key with ctrl adds nothing", {key(SDLK_SCANCODE_MASK, KMOD_LCTRL), key(0x301, KMOD_LCTRL)}, {}},
      {"pre-edit swallows keys, the commit has no modifiers",
       {key(SDLK_LSHIFT, KMOD_LSHIFT), editing("ka"), key(SDLK_RETURN, KMOD_LSHIFT),
        text("\xe3\x81\x8b"), text("B")},
       {ch(U'\u304b'), ch('B', false, false, true)}},
      {"an emptied pre-edit lets keys through", {editing("k"), editing(""), key(SDLK_RETURN)}, {named(KeyCode::Enter)}},
      {"forbidden input method: pre-edit ignored",
       {editing("ka"), key(SDLK_RETURN), text("x")},
       {named(KeyCode::Enter), ch('x')},
       false,
       false},
      {"named keys",
       {key(SDLK_RETURN), key(SDLK_KP_ENTER), key(SDLK_TAB, KMOD_LSHIFT), key(SDLK_BACKSPACE),
        key(SDLK_DELETE), key(SDLK_INSERT), key(SDLK_ESCAPE), key(SDLK_AC_BACK), key(SDLK_UP),
        key(SDLK_DOWN), key(SDLK_LEFT), key(SDLK_RIGHT), key(SDLK_HOME), key(SDLK_END),
        key(SDLK_PAGEUP), key(SDLK_PAGEDOWN)},
       {named(KeyCode::Enter), named(KeyCode::Enter), named(KeyCode::Tab, false, false, true),
        named(KeyCode::Backspace), named(KeyCode::Delete), named(KeyCode::Insert),
        named(KeyCode::Escape), named(KeyCode::Escape), named(KeyCode::Up), named(KeyCode::Down),
        named(KeyCode::Left), named(KeyCode::Right), named(KeyCode::Home), named(KeyCode::End),
        named(KeyCode::PageUp), named(KeyCode::PageDown)}},
      {"function and media keys",
       {key(SDLK_F1), key(SDLK_F12, KMOD_LCTRL), key(SDLK_F13), key(SDLK_AUDIOPLAY),
        key(SDLK_AUDIONEXT), key(SDLK_AUDIOPREV), key(SDLK_AUDIOSTOP)},
       {named(KeyCode::F, false, false, false, 1), named(KeyCode::F, true, false, false, 12),
        named(KeyCode::MediaPlayPause), named(KeyCode::MediaNext), named(KeyCode::MediaPrev),
        named(KeyCode::MediaStop)}},
      {"space is a character", {key(SDLK_SPACE), text(" "), key(SDLK_SPACE, KMOD_LCTRL)}, {ch(' '), ch(' ', true)}},
      {"modifier and lock keys add nothing", {key(SDLK_LSHIFT, KMOD_LSHIFT), key(SDLK_CAPSLOCK, KMOD_LSHIFT | KMOD_CAPS), key(SDLK_LSHIFT, 0, false)}, {}},
      {"key releases add nothing", {key('a', KMOD_LCTRL, false), key(SDLK_RETURN, 0, false)}, {}},
      {"keypad characters with ctrl", {key(SDLK_KP_PLUS, KMOD_LCTRL), key(SDLK_KP_0, KMOD_LCTRL | KMOD_NUM)}, {ch('+', true), ch('0', true)}},
      {"keypad without Num Lock navigates",
       {key(SDLK_KP_7), key(SDLK_KP_2, KMOD_LCTRL), key(SDLK_KP_PERIOD), key(SDLK_KP_0), key(SDLK_KP_5)},
       {named(KeyCode::Home), named(KeyCode::Down, true), named(KeyCode::Delete), named(KeyCode::Insert)}},
      {"keypad digits with Num Lock or Shift come as text",
       {key(SDLK_KP_7, KMOD_NUM), text("7"), key(SDLK_KP_7, KMOD_LSHIFT), text("7")},
       {ch('7'), ch('7', false, false, true)}},
      {"pointer", {motion(80, 160), button(SDL_BUTTON_LEFT, true), button(SDL_BUTTON_LEFT, false)},
       {E::PointerMove{{10, 10}}, E::PointerDown{{10, 10}}, E::PointerUp{{10, 10}}}},
      {"pointer at zoom 8", {motion(80, 160)}, {E::PointerMove{{5, 5}}}, false, true, 8},
      {"right button press only; middle nothing",
       {button(SDL_BUTTON_RIGHT, true), button(SDL_BUTTON_RIGHT, false), button(SDL_BUTTON_MIDDLE, true)},
       {E::RightClick{{0, 0}}}},
      {"mouse events made from touches are ignored",
       {motion(8, 16, SDL_TOUCH_MOUSEID), button(SDL_BUTTON_LEFT, true, SDL_TOUCH_MOUSEID)},
       {}},
      {"pointer left", {window_event(SDL_WINDOWEVENT_LEAVE)}, {E::PointerMove{{-1, -1}}}},
      {"wheel: up scrolls toward the start, right scrolls right",
       {wheel(0, 1), wheel(1, 0), wheel(0, -0.5f)},
       {E::Wheel{{0, 0}, {-0.0f, -3}}, E::Wheel{{0, 0}, {3, -0.0f}}, E::Wheel{{0, 0}, {-0.0f, 1.5f}}}},
      {"wheel: flipped", {wheel(1, 1, true)}, {E::Wheel{{0, 0}, {-3, 3}}}},
      {"wheel: shift turns vertical into horizontal",
       {key(SDLK_LSHIFT, KMOD_LSHIFT), wheel(0, 1), wheel(1, 1)},
       {E::Wheel{{0, 0}, {-3, 0}}, E::Wheel{{0, 0}, {3, -3}}}},
      {"touch", {finger(SDL_FINGERDOWN, 0.5f, 0.5f), finger(SDL_FINGERMOTION, 0.25f, 0.5f), finger(SDL_FINGERUP, 0.25f, 0.5f)},
       {E::PointerDown{{60, 22.5f}}, E::PointerMove{{30, 22.5f}}, E::PointerUp{{30, 22.5f}}}},
      {"dropped file keeps its bytes", {drop()}, {E::FileDrop{dropped_path}}},
  };
}

TEST(WindowSdlInput, Table) {
  for (const Case& c : cases()) {
    gfx::window::sdl::EventTranslator tr;
    // Touch positions are fractions, so the translator needs the size before the first finger
    // event.
    tr.set_window_size(960, 720);
    tr.set_ralt_is_altgr(c.altgr_layout);
    tr.set_ime_allowed(c.ime_allowed);
    std::vector<InputEvent> got;
    // These carry over from one event to the next within a case, such as the pointer's place for a
    // later click, and start afresh for each case.
    Vec2 pointer;
    Mods mods;
    bool composing = false;
    for (const SDL_Event& e : c.events) {
      // One SDL event can give no window event or several. They are passed on in order, so a
      // change of modifiers takes effect before the key it came with.
      std::vector<WindowEvent> wev;
      tr.convert(e, wev);
      for (const WindowEvent& w : wev) {
        gfx::window::input::translate(w, got, pointer, mods, composing,
                                      static_cast<float>(c.zoom) / 4.0f);
      }
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(WindowSdlInput, ModifierChangesAreReportedOncePerChange) {
  gfx::window::sdl::EventTranslator tr;
  std::vector<WindowEvent> out;
  tr.convert(key(SDLK_LCTRL, KMOD_LCTRL), out);
  tr.convert(key('a', KMOD_LCTRL), out);
  // Ctrl goes down, stays down during the letter and is released: the letter brings no change, so
  // two are expected from three events.
  tr.convert(key(SDLK_LCTRL, KMOD_NONE, false), out);
  std::size_t changes = 0;
  for (const WindowEvent& e : out) changes += e.get<WindowEvent::ModifiersChanged>() != nullptr;
  EXPECT_EQ(changes, 2u);
  // The change has to come first, ahead of the key itself, so that the key is read with the new
  // modifiers. The first flag is Ctrl.
  EXPECT_EQ(out[0], WindowEvent(WindowEvent::ModifiersChanged{Mods{true, false, false}}));
}

TEST(WindowSdlInput, RepeatsAndWindowEvents) {
  gfx::window::sdl::EventTranslator tr;
  std::vector<WindowEvent> out;
  tr.convert(key('=', KMOD_NONE, true, true), out);
  // Exactly one event, because no modifier has changed since the translator was made.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].get<WindowEvent::Key>()->repeat);
  out.clear();
  SDL_Event size = window_event(SDL_WINDOWEVENT_SIZE_CHANGED);
  size.window.data1 = 800;
  size.window.data2 = 600;
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  // Five events give four results. SDL sends the resized event after a size change, so it must add
  // nothing or each resize would count twice. Closing the window and quitting both ask for a
  // close.
  for (const SDL_Event& e : {size, window_event(SDL_WINDOWEVENT_RESIZED), window_event(SDL_WINDOWEVENT_CLOSE),
                             window_event(SDL_WINDOWEVENT_EXPOSED), quit}) {
    tr.convert(e, out);
  }
  EXPECT_THAT(out, testing::ElementsAre(WindowEvent::Resized{800, 600}, WindowEvent::CloseRequested{},
                                        WindowEvent::Exposed{}, WindowEvent::CloseRequested{}));
}

}  // namespace
