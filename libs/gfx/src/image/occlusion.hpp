#pragma once
// The switch for the framebuffer's occlusion, for tests that compare frames
// drawn with and without it.
namespace gfx::image::bands {

// Whether raster_region leaves undrawn what a later opaque fill covers (on
// unless switched off). Takes effect for the frames that start afterwards.
void set_occlusion(bool on);

}  // namespace gfx::image::bands
