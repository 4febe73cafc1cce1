#pragma once
// The desktop window backends. Each runs the window shell with its renderer
// until the frame callback returns no scene or the window is closed.
#include <gfx/error.hpp>
#include <gfx/input.hpp>
#include <gfx/window/options.hpp>

namespace gfx::window {

// The Vulkan renderer, with the software renderer as fallback.
error::Result<void> run_with(Options options, gfx::input::FrameCallback frame);
// The software renderer only.
error::Result<void> run_cpu_with(Options options, gfx::input::FrameCallback frame);
// The Vulkan renderer only.
error::Result<void> run_gpu_with(Options options, gfx::input::FrameCallback frame);

}  // namespace gfx::window
