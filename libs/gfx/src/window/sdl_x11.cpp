// Xlib calls the window layer needs. Kept apart: Xlib's macros (None, Bool,
// Status, ...) must not meet the rest of the code.
#include "window/sdl_x11.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/keysym.h>

namespace gfx::window::sdl::x11 {
namespace {

// Serves xft_scale, which has no window to ask. The driver name is null until SDL's video part is
// initialised.
bool on_x11() {
  const char* d = SDL_GetCurrentVideoDriver();
  return d && std::strcmp(d, "x11") == 0;
}

bool wm_info(SDL_Window* window, SDL_SysWMinfo& info) {
  // SDL reads the version from the struct to learn its layout, so it must be filled in before the
  // call.
  SDL_VERSION(&info.version);
  // info.info is a union, and its x11 member may be read only after the subsystem test has passed.
  return window && SDL_GetWindowWMInfo(window, &info) == SDL_TRUE &&
         info.subsystem == SDL_SYSWM_X11;
}

}  // namespace

double xft_scale() {
  if (!on_x11()) return 1;
  // Xlib reads the resource string when a connection opens. A fresh connection therefore sees the
  // present value, where a long-lived one would keep the old one.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 1;
  double dpi = 0;
  if (const char* rms = XResourceManagerString(d)) {
    XrmInitialize();
    if (XrmDatabase db = XrmGetStringDatabase(rms)) {
      char* type = nullptr;
      XrmValue value{};
      if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
        // value.addr points into the database, so the number is parsed before the database is
        // destroyed.
        dpi = std::strtod(value.addr, nullptr);
      }
      XrmDestroyDatabase(db);
    }
  }
  XCloseDisplay(d);
  // A missing or unparsable entry leaves dpi at 0 and gives scale 1. A value of 144 gives 1.5.
  return std::isfinite(dpi) && dpi > 0 ? dpi / 96.0 : 1.0;
}

bool ralt_is_altgr(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return false;
  Display* d = info.info.x11.display;
  XkbDescPtr kb = XkbAllocKeyboard();
  if (!kb) return false;
  bool altgr = false;
  if (XkbGetNames(d, XkbKeyNamesMask, kb) == Success && kb->names && kb->names->keys) {
    for (int kc = kb->min_key_code; kc <= kb->max_key_code; ++kc) {
      // Xkb key names are four bytes with no terminator when all are used, hence the bounded
      // compare.
      if (std::strncmp(kb->names->keys[kc].name, "RALT", XkbKeyNameLength) != 0) continue;
      const KeySym ks = XkbKeycodeToKeysym(d, static_cast<KeyCode>(kc), 0, 0);
      altgr = ks == XK_ISO_Level3_Shift || ks == XK_Mode_switch;
      break;
    }
  }
  XkbFreeKeyboard(kb, 0, True);
  return altgr;
}

bool start_move(SDL_Window* window) {
  SDL_SysWMinfo info;
  if (!wm_info(window, info)) return false;
  Display* d = info.info.x11.display;
  const ::Window w = info.info.x11.window;
  // The window manager cannot take the pointer while we hold it.
  SDL_CaptureMouse(SDL_FALSE);
  XUngrabPointer(d, CurrentTime);
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // The message below needs the pointer's position relative to the root window, which is rx and
  // ry.
  XQueryPointer(d, w, &root, &child, &rx, &ry, &wx, &wy, &mask);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = rx;
  ev.xclient.data.l[1] = ry;
  ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
  ev.xclient.data.l[3] = Button1;
  ev.xclient.data.l[4] = 1;  // from a normal application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  // Without the flush the request could wait in Xlib's buffer while the user is already dragging.
  // The true result means it was sent, not that the window manager obeyed.
  XFlush(d);
  return true;
}

}  // namespace gfx::window::sdl::x11
