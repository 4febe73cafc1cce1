#pragma once
// The window layer the shell runs on: an event loop with its clock, one
// window and its software presentation surface. The real layer is SDL2
// (src/window/sdl*.cpp); tests drive the shell through fakes of these.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gfx/input.hpp>
#include <gfx/window/input.hpp>
#include <tarn/result.hpp>

struct SDL_Window;

namespace gfx::window::platform {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

struct WindowAttributes {
  std::string title;
  std::uint32_t width = 960;  // logical points, before maximising
  std::uint32_t height = 720;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;  // borderless, on the current monitor
};

// Shows a buffer of 0x00RRGGBB pixels as the window's content.
class SoftSurface {
 public:
  virtual ~SoftSurface() = default;
  // Shows rows [y0, y1) of the width × height buffer. The surface takes on
  // that size; a surface that had to be made anew copies and shows every row.
  virtual void present(std::span<const std::uint32_t> pixels, std::uint32_t width,
                       std::uint32_t height, std::uint32_t y0, std::uint32_t y1) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual PixelSize inner_size() const = 0;  // physical pixels
  virtual double scale_factor() const = 0;
  // Starts a native move of the window by the pointer; false when the
  // platform cannot.
  virtual bool drag_window() = 0;
  virtual void minimize() = 0;
  virtual bool is_maximized() const = 0;
  virtual void set_maximized(bool on) = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void set_cursor(gfx::input::CursorShape shape) = 0;
  virtual void set_ime_allowed(bool allowed) = 0;
  // The error text is "<label>: <platform description>".
  virtual tarn::Result<std::unique_ptr<SoftSurface>, std::string> create_soft_surface() = 0;
  // The SDL window behind this one, for renderers that need the native
  // handles (null for other layers).
  virtual SDL_Window* sdl_window() const { return nullptr; }
};

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  virtual Instant now() = 0;
  // The error text is the platform's description.
  virtual tarn::Result<std::shared_ptr<Window>, std::string> create_window(
      const WindowAttributes& attrs) = 0;
  // Waits until an event arrives or `deadline` passes, then appends every
  // pending event.
  virtual void wait_events(Instant deadline, std::vector<input::WindowEvent>& out) = 0;
  // Asks the system allocator to return freed memory.
  virtual void release_freed_memory() = 0;
};

}  // namespace gfx::window::platform
