/*
 * Reads the native handles out of an SDL window and creates a Vulkan surface from them. The kinds
 * stored by handles_of steer the rest: instance_extension names what the instance must be created
 * with, and create then looks up the matching command through that instance. A window system that
 * is neither X11 nor Wayland passes through handles_of without an error and is refused in create,
 * with both handles named in the message.
 */
#include "window/gpu/surface.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <fmt/format.h>

#include <vulkan/vulkan_xlib.h>
// The handles are only passed on as pointers, so these incomplete types are enough and no Wayland
// client header is needed.
struct wl_display;
struct wl_surface;
#include <vulkan/vulkan_wayland.h>

namespace gfx::window::gpu::surface {

namespace {

std::string kind_name(Kind k, const std::string& other, bool display) {
  switch (k) {
    case Kind::Xlib: return display ? "Xlib display" : "Xlib window";
    case Kind::Wayland: return display ? "Wayland display" : "Wayland surface";
    case Kind::Other: break;
  }
  return other.empty() ? "unknown" : other;
}

// The cast is only valid if P is the function type of the command called name. The result is null
// when the instance does not offer the command, so callers test it.
template <class P>
P lookup(const vk::Fns& fns, VkInstance instance, const char* name) {
  return reinterpret_cast<P>(fns.vkGetInstanceProcAddr(instance, name));
}

// s is read only on success; a failed result becomes text such as "failed to create surface:
// ERROR_EXTENSION_NOT_PRESENT".
vk::Result<VkSurfaceKHR> finish(VkResult r, const VkSurfaceKHR& s) {
  if (r != VK_SUCCESS) return tarn::err(fmt::format("failed to create surface: {}", vk::result_name(r)));
  return s;
}

}  // namespace

std::string display_name(const Handles& h) { return kind_name(h.display_kind, h.other_name, true); }
std::string window_name(const Handles& h) { return kind_name(h.window_kind, h.other_name, false); }

vk::Result<Handles> handles_of(SDL_Window* window) {
  if (!window) return tarn::err(std::string("Failed to get window handle: not an SDL window"));
  SDL_SysWMinfo info;
  // SDL reads the version to learn which layout of the structure the caller was built with, so it
  // must be set before the query.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE)
    return tarn::err(fmt::format("Failed to get window handle: {}", SDL_GetError()));
  Handles h;
  switch (info.subsystem) {
#if defined(SDL_VIDEO_DRIVER_X11)
    case SDL_SYSWM_X11:
      h.display_kind = h.window_kind = Kind::Xlib;
      h.display = info.info.x11.display;
      h.xlib_window = static_cast<std::uint64_t>(info.info.x11.window);
      return h;
#endif
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    case SDL_SYSWM_WAYLAND:
      h.display_kind = h.window_kind = Kind::Wayland;
      h.display = info.info.wl.display;
      h.wayland_surface = info.info.wl.surface;
      return h;
#endif
    default:
      // Both kinds keep their default of Other, and only this name tells the later message what
      // was found. A driver that the SDL headers leave out also lands here.
      h.other_name = fmt::format("SDL window system {}", static_cast<int>(info.subsystem));
      return h;
  }
}

const char* instance_extension(Kind display_kind) {
  switch (display_kind) {
    case Kind::Xlib: return VK_KHR_XLIB_SURFACE_EXTENSION_NAME;
    case Kind::Wayland: return VK_KHR_WAYLAND_SURFACE_EXTENSION_NAME;
    case Kind::Other: break;
  }
  return nullptr;
}

vk::Result<VkSurfaceKHR> create(const vk::Fns& fns, VkInstance instance, const Handles& h) {
  VkSurfaceKHR s = VK_NULL_HANDLE;
  if (h.display_kind == Kind::Xlib && h.window_kind == Kind::Xlib) {
    if (!h.display) return tarn::err(std::string("xlib display handle without a display"));
    // The create command is not in the Fns table, whose loaders fail on a missing name. Looking it
    // up here means only the platform in use has to provide it.
    auto fn = lookup<PFN_vkCreateXlibSurfaceKHR>(fns, instance, "vkCreateXlibSurfaceKHR");
    if (!fn) return finish(VK_ERROR_EXTENSION_NOT_PRESENT, s);
    VkXlibSurfaceCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR;
    info.dpy = static_cast<Display*>(h.display);
    info.window = static_cast<Window>(h.xlib_window);
    const VkResult r = fn(instance, &info, nullptr, &s);
    return finish(r, s);
  }
  if (h.display_kind == Kind::Wayland && h.window_kind == Kind::Wayland) {
    auto fn = lookup<PFN_vkCreateWaylandSurfaceKHR>(fns, instance, "vkCreateWaylandSurfaceKHR");
    if (!fn) return finish(VK_ERROR_EXTENSION_NOT_PRESENT, s);
    VkWaylandSurfaceCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_WAYLAND_SURFACE_CREATE_INFO_KHR;
    info.display = static_cast<wl_display*>(h.display);
    info.surface = static_cast<wl_surface*>(h.wayland_surface);
    const VkResult r = fn(instance, &info, nullptr, &s);
    return finish(r, s);
  }
  // Reached for Other and for mixed pairs, for example "Xlib display / Wayland surface".
  return tarn::err(fmt::format("unsupported display/window handle pair: {} / {}", display_name(h),
                               window_name(h)));
}

}  // namespace gfx::window::gpu::surface
