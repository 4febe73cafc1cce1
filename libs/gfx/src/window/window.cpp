// The window backends' entry points: the window procedure with fixed
// renderer factories.
#include <gfx/window.hpp>
#include <gfx/window/app.hpp>
#include <gfx/window/boot.hpp>
#include <gfx/window/cpu.hpp>

namespace gfx::window {
namespace {

error::Result<void> procedure(Options options, gfx::input::FrameCallback frame,
                              app::Factory factory, std::optional<app::Factory> fallback) {
  auto loop = boot::new_event_loop();
  if (!loop) {
    frame = {};  // the application goes before the error is reported
    return tarn::err(error::Error::Window(std::move(loop).error()));
  }
  std::optional<std::string> failed = app::run_loop_with_fallback(
      **loop, std::move(options), std::move(frame), std::move(factory), std::move(fallback));
  if (failed) return tarn::err(error::Error::Window(std::move(*failed)));
  return {};
}

}  // namespace

error::Result<void> run_with(Options options, gfx::input::FrameCallback frame) {
  return procedure(std::move(options), std::move(frame), gpu::factory(), cpu::factory());
}

error::Result<void> run_cpu_with(Options options, gfx::input::FrameCallback frame) {
  return procedure(std::move(options), std::move(frame), cpu::factory(), std::nullopt);
}

error::Result<void> run_gpu_with(Options options, gfx::input::FrameCallback frame) {
  return procedure(std::move(options), std::move(frame), gpu::factory(), std::nullopt);
}

#ifndef TARN_GPU_RENDERER
// Stands in for the Vulkan renderer in builds without it.
app::Factory gpu::factory() {
  return [](const app::WindowHandle&) -> tarn::Result<std::unique_ptr<app::Render>, std::string> {
    return tarn::err(std::string(
        "Failed to load Vulkan: this build has no Vulkan renderer\n"
        "Linux needs a Vulkan loader and driver: apt install libvulkan1 mesa-vulkan-drivers"));
  };
}
#endif

}  // namespace gfx::window
