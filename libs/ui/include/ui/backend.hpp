#pragma once
// The run functions: an App wrapped in its Runtime and handed, as the frame
// callable, to the terminal backend or to one of the window backends. A
// backend failure, or an exception thrown by the application (which ends
// the run with the terminal or window restored), becomes a RunError.
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <gfx/error.hpp>
#include <gfx/input.hpp>
#include <gfx/window/options.hpp>
#include <tarn/result.hpp>
#include <ui/app.hpp>

namespace ui::backend {

struct RunError {
  struct Terminal {
    gfx::error::Error error;
    bool operator==(const Terminal&) const = default;
  };
  struct Window {
    gfx::error::Error error;
    bool operator==(const Window&) const = default;
  };
  // The application threw; `what` is the exception's text.
  struct Application {
    std::string what;
    bool operator==(const Application&) const = default;
  };

  std::variant<Terminal, Window, Application> v;

  // "terminal backend: {}", "window backend: {}" around the backend error's
  // text, or "application failed: {}".
  std::string to_string() const;
  bool operator==(const RunError&) const = default;
};

using RunResult = tarn::Result<void, RunError>;

namespace detail {

enum class Backend : std::uint8_t { Terminal, Cpu, Gpu, Auto };

// Runs the backend with the callable; `failure` holds the text of an
// exception the callable caught.
RunResult run(Backend backend, gfx::window::Options options, gfx::input::FrameCallback frame,
              const std::optional<std::string>& failure);

// The runtime's frame step as the backend's callable: an exception ends the
// loop and is kept in `failure`, so it never unwinds through the backend.
template <class A>
gfx::input::FrameCallback frame_callback(A app, std::optional<std::string>& failure) {
  return [rt = app::Runtime<A>(std::move(app)), &failure](gfx::input::FrameCtx& ctx) mutable
             -> std::optional<gfx::scene::Scene> {
    try {
      return rt.frame(ctx);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    return std::nullopt;
  };
}

template <class A>
RunResult run_app(Backend backend, gfx::window::Options options, A app) {
  std::optional<std::string> failure;
  gfx::input::FrameCallback frame = frame_callback(std::move(app), failure);
  return run(backend, std::move(options), std::move(frame), failure);
}

// Switches text measuring to whole cells for the rest of the process.
void use_cell_metrics();

}  // namespace detail

// In the terminal; text is measured in whole cells from then on.
template <class A>
RunResult run_tui(A app) {
  detail::use_cell_metrics();
  return detail::run_app(detail::Backend::Terminal, gfx::window::Options(""), std::move(app));
}

// In a window: the GPU renderer with the software renderer as fallback.
template <class A>
RunResult run_with(gfx::window::Options options, A app) {
  return detail::run_app(detail::Backend::Auto, std::move(options), std::move(app));
}

// In a window with the software renderer only.
template <class A>
RunResult run_cpu_with(gfx::window::Options options, A app) {
  return detail::run_app(detail::Backend::Cpu, std::move(options), std::move(app));
}

// In a window with the GPU renderer only.
template <class A>
RunResult run_gpu_with(gfx::window::Options options, A app) {
  return detail::run_app(detail::Backend::Gpu, std::move(options), std::move(app));
}

}  // namespace ui::backend
