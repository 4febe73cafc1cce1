#pragma once
// The few things SDL2 does not do for us on X11. Each does nothing (and says
// so) when the window is not on X11.
struct SDL_Window;

namespace gfx::window::sdl::x11 {

// Xft.dpi / 96 from the display's resources; 1 when unset or not on X11.
double xft_scale();
// Whether the key named RALT produces ISO_Level3_Shift or Mode_switch.
bool ralt_is_altgr(SDL_Window* window);
// Releases the pointer grab and asks the window manager to move the window
// with the pointer (_NET_WM_MOVERESIZE); false when not on X11.
bool start_move(SDL_Window* window);

}  // namespace gfx::window::sdl::x11
