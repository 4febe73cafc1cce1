#pragma once
// SDL events in the shell's form. Kept apart from the SDL window so that the
// mapping can be checked without a display.
#include <vector>

#include <gfx/window/input.hpp>

union SDL_Event;

namespace gfx::window::sdl {

class EventTranslator {
 public:
  // The window's size in pixels, to place touches (SDL gives them normalised).
  void set_window_size(float width, float height) {
    width_ = width;
    height_ = height;
  }
  // While forbidden, pre-edit text is ignored.
  void set_ime_allowed(bool allowed) { ime_allowed_ = allowed; }
  // Whether the layout makes right Alt the level-3 shift (AltGr), which SDL
  // reports as right Alt.
  void set_ralt_is_altgr(bool on) { ralt_is_altgr_ = on; }
  // The SDL window whose events are wanted (0: any).
  void set_window_id(unsigned id) { window_id_ = id; }

  // Appends the shell events of one SDL event. A key event whose modifier
  // state differs from the last one seen first gives ModifiersChanged.
  void convert(const SDL_Event& event, std::vector<input::WindowEvent>& out);

 private:
  input::Mods mods_;
  float width_ = 0, height_ = 0;
  bool ime_allowed_ = true;
  bool ralt_is_altgr_ = false;
  unsigned window_id_ = 0;
};

}  // namespace gfx::window::sdl
