#pragma once
// The Vulkan surface on the window: made from the window system's own
// handles, which the window toolkit hands out. Which instance extension the
// surface needs follows from the kind of display.
#include <cstdint>
#include <string>

#include "window/gpu/vk.hpp"

struct SDL_Window;

namespace gfx::window::gpu::surface {

enum class Kind : std::uint8_t { Xlib, Wayland, Other };

// The window's platform handles as the toolkit reports them.
struct Handles {
  Kind display_kind = Kind::Other;
  Kind window_kind = Kind::Other;
  void* display = nullptr;          // Display* or wl_display*
  std::uint64_t xlib_window = 0;    // the X11 Window
  void* wayland_surface = nullptr;  // wl_surface*
  std::string other_name;           // what an unsupported kind is called
};

// The diagnostic description of a display or window handle.
std::string display_name(const Handles& h);
std::string window_name(const Handles& h);

// The instance extension the surface needs besides VK_KHR_surface, or null
// for a kind without a surface.
const char* instance_extension(Kind display_kind);

// The handles of an SDL window, from its window-manager information:
// "Failed to get window handle: {}" with SDL's reason when it has none.
vk::Result<Handles> handles_of(SDL_Window* window);

// Creates the surface: VkXlibSurfaceCreateInfoKHR or
// VkWaylandSurfaceCreateInfoKHR, flags 0, no next pointer.
vk::Result<VkSurfaceKHR> create(const vk::Fns& fns, VkInstance instance, const Handles& h);

}  // namespace gfx::window::gpu::surface
