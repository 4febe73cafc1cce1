// The run functions' non-generic half: which backend runs the frame
// callable, and what its failure, or the application's, becomes.
#include <ui/backend.hpp>

#include <gfx/tui.hpp>
#include <gfx/window.hpp>
#include <ui/layout/text.hpp>

namespace ui::backend {

std::string RunError::to_string() const {
  if (const auto* t = std::get_if<Terminal>(&v)) return "terminal backend: " + t->error.to_string();
  if (const auto* w = std::get_if<Window>(&v)) return "window backend: " + w->error.to_string();
  return "application failed: " + std::get<Application>(v).what;
}

namespace detail {

void use_cell_metrics() { layout::text::set_cell_metrics(); }

RunResult run(Backend backend, gfx::window::Options options, gfx::input::FrameCallback frame,
              const std::optional<std::string>& failure) {
  gfx::error::Result<void> r;
  switch (backend) {
    case Backend::Terminal: r = gfx::tui::run(std::move(frame)); break;
    case Backend::Cpu: r = gfx::window::run_cpu_with(std::move(options), std::move(frame)); break;
    case Backend::Gpu: r = gfx::window::run_gpu_with(std::move(options), std::move(frame)); break;
    case Backend::Auto: r = gfx::window::run_with(std::move(options), std::move(frame)); break;
  }
  // The application's failure is what ended the run, whatever followed.
  if (failure) return tarn::err(RunError{RunError::Application{*failure}});
  if (r.ok()) return {};
  if (backend == Backend::Terminal) return tarn::err(RunError{RunError::Terminal{std::move(r).error()}});
  return tarn::err(RunError{RunError::Window{std::move(r).error()}});
}

}  // namespace detail

}  // namespace ui::backend
