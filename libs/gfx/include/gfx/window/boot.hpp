#pragma once
// Start-up of the platform's event loop, and the idle-time memory release.
#include <memory>
#include <string>

#include <gfx/window/platform.hpp>
#include <tarn/result.hpp>

namespace gfx::window::boot {

// The SDL event loop; fails with "event loop: " and SDL's error text. One
// loop at a time: SDL's video subsystem is shut down when it is dropped.
// There is no application menu: Linux desktops have no such thing.
tarn::Result<std::unique_ptr<platform::EventLoop>, std::string> new_event_loop();

// Returns the allocator's freed pages to the system (malloc_trim(0)).
void release_freed_memory();

}  // namespace gfx::window::boot
