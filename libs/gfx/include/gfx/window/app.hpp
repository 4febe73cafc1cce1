#pragma once
// The window shell: one window on the platform's event loop, paced redraws,
// zoom, window commands, idle memory release, and the renderer interface.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gfx/font.hpp>
#include <gfx/input.hpp>
#include <gfx/scene.hpp>
#include <gfx/window/input.hpp>
#include <gfx/window/options.hpp>
#include <gfx/window/platform.hpp>
#include <tarn/result.hpp>

namespace gfx::window::app {

using font::Zoom;
using platform::Instant;
using platform::PixelSize;

// A renderer of the window: the software renderer or the Vulkan renderer.
class Render {
 public:
  virtual ~Render() = default;
  // Width and height are the surface size in physical pixels, never 0.
  // True: a new image was shown; false: nothing had to be drawn.
  virtual tarn::Result<bool, std::string> render(scene::Scene scene, std::uint32_t width,
                                                 std::uint32_t height, Zoom zoom) = 0;
  // The window's inner size changed (physical pixels).
  virtual void resize(std::uint32_t width, std::uint32_t height) = 0;
  // The renderer's own drawable size, used instead of the window's when present.
  virtual std::optional<PixelSize> surface_size() = 0;
  // Releases what depends on the window; called before the renderer is dropped.
  virtual void destroy() = 0;
};

using WindowHandle = std::shared_ptr<platform::Window>;
using Factory =
    std::function<tarn::Result<std::unique_ptr<Render>, std::string>(const WindowHandle&)>;

// 16.667 ms between paced redraws.
inline constexpr std::chrono::nanoseconds REDRAW_INTERVAL{16'667'000};
// Freed memory goes back to the system this long after the last presented
// frame or resize.
inline constexpr std::chrono::milliseconds RELEASE_DELAY{500};

class WindowApp {
 public:
  WindowApp(platform::EventLoop& loop, Options options, gfx::input::FrameCallback frame,
            Factory factory, std::optional<Factory> fallback);
  ~WindowApp();
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  // Runs the loop until a handler ends it; then destroys the renderer, drops
  // it and drops the window, whichever way the loop ended.
  void run();

  // The handlers the loop calls.
  void resumed();
  void suspended();
  void window_event(const input::WindowEvent& event);
  void about_to_wait();

  enum class Redraw { Continue, Quit };
  tarn::Result<Redraw, std::string> redraw();
  Zoom default_scale() const;

  // Ends the loop: the renderer's destroy, the renderer, then the window.
  void teardown();

  const std::optional<std::string>& exit_error() const { return exit_error_; }
  bool exiting() const { return exit_; }
  Zoom zoom() const { return zoom_; }
  const std::vector<gfx::input::InputEvent>& events() const { return events_; }
  std::optional<Instant> release_at() const { return release_at_; }
  Instant next_redraw() const { return next_redraw_; }
  bool redraw_requested() const { return redraw_requested_; }

 private:
  void request_redraw() { redraw_requested_ = true; }
  void exit_loop() { exit_ = true; }
  void run_commands(const std::vector<gfx::input::WindowCmd>& cmds);
  void handle_redraw_result(tarn::Result<Redraw, std::string> r);

  platform::EventLoop& loop_;
  gfx::input::FrameCallback frame_;
  Options options_;
  std::vector<gfx::input::InputEvent> events_;
  std::optional<std::string> exit_error_;
  Instant start_;
  Instant next_redraw_;
  std::optional<Instant> last_present_;
  std::optional<Instant> release_at_;
  Factory factory_;
  std::optional<Factory> fallback_;
  WindowHandle window_;
  std::unique_ptr<Render> renderer_;
  gfx::input::Vec2 pointer_;
  std::optional<gfx::input::FrameStats> frame_stats_;
  Zoom zoom_;
  input::Mods mods_;
  bool cmd_held_ = false;
  bool ime_composing_ = false;
  bool ime_allowed_ = false;
  bool zoom_overridden_ = false;
  gfx::input::CursorShape cursor_ = gfx::input::CursorShape::Default;
  bool redraw_requested_ = false;
  bool exit_ = false;
};

// Runs the shell on `loop` and returns the error that ended it, if any.
std::optional<std::string> run_loop_with_fallback(platform::EventLoop& loop, Options options,
                                                  gfx::input::FrameCallback frame,
                                                  Factory factory,
                                                  std::optional<Factory> fallback);

}  // namespace gfx::window::app

namespace gfx::window::gpu {
// The Vulkan renderer's factory. Builds that have the Vulkan renderer define
// TARN_GPU_RENDERER for the gfx target and define this in src/window/gpu/;
// otherwise the shell's stand-in reports that no Vulkan renderer exists.
app::Factory factory();
}  // namespace gfx::window::gpu
