#pragma once
// The user at an SDL window, for window tests: key presses, typed text,
// clicks and the wheel pushed onto SDL's queue, where the window loop finds
// them as it would events from the X server. Call on the loop's thread
// while the window is open; positions are window pixels.
#include <SDL.h>

#include <cstring>

namespace tarn::testing::sdl_user {

// The one window the process has open, or null.
inline SDL_Window* the_window() {
  for (Uint32 id = 1; id < 64; ++id) {
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  }
  return nullptr;
}

inline void push_key_event(Uint32 type, SDL_Keycode sym, SDL_Scancode code, Uint16 mod) {
  SDL_Event e{};
  e.type = type;
  e.key.windowID = SDL_GetWindowID(the_window());
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  e.key.keysym.scancode = code;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

// A press and release of the key.
inline void push_key(SDL_Keycode sym, SDL_Scancode code) {
  push_key_event(SDL_KEYDOWN, sym, code, KMOD_NONE);
  push_key_event(SDL_KEYUP, sym, code, KMOD_NONE);
}

// The key pressed and released while the left Control key is held down.
inline void push_ctrl_key(SDL_Keycode sym, SDL_Scancode code) {
  push_key_event(SDL_KEYDOWN, SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_LCTRL);
  push_key_event(SDL_KEYDOWN, sym, code, KMOD_LCTRL);
  push_key_event(SDL_KEYUP, sym, code, KMOD_LCTRL);
  push_key_event(SDL_KEYUP, SDLK_LCTRL, SDL_SCANCODE_LCTRL, KMOD_NONE);
}

// Typed text, as the input method delivers it: one event of up to 31 bytes
// per piece.
inline void push_text(const char* text) {
  const std::size_t max = sizeof(SDL_TextInputEvent::text) - 1;
  for (std::size_t at = 0, n = std::strlen(text); at < n; at += max) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = SDL_GetWindowID(the_window());
    std::strncpy(e.text.text, text + at, max);
    SDL_PushEvent(&e);
  }
}

inline void push_motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(the_window());
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

// The pointer moves there, and the left button goes down and up.
inline void push_click(int x, int y) {
  push_motion(x, y);
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(the_window());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
}

// The pointer moves there, and the wheel turns that many notches toward
// the end.
inline void push_wheel(int x, int y, int notches) {
  push_motion(x, y);
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = SDL_GetWindowID(the_window());
  e.wheel.y = -notches;
  e.wheel.preciseY = static_cast<float>(-notches);
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&e);
}

// The window manager's close: SDL's quit request.
inline void push_quit() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

}  // namespace tarn::testing::sdl_user
