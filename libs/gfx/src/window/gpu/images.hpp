#pragma once
// Repacking every current image into a fresh image atlas at once, for when
// the incremental placement overflows: sorted by height, shelf-packed into
// the smallest power-of-two atlas up to 4096 × 4096, scaled down by halves
// until everything fits.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <gfx/bitmap.hpp>

#include "window/gpu/atlas.hpp"

namespace gfx::window::gpu::images {

struct PackResult {
  std::vector<std::uint8_t> pixels;  // width × height RGBA8, transparent black between images
  atlas::ImageTable uvs;             // every packed image; images left out have no entry
  std::uint32_t width = 0, height = 0;
};

// Packs the images (each id once). Halving stops once every image is a single
// texel; images that do not fit even then are left out, in sorted order.
PackResult pack(std::span<const bitmap::Bitmap* const> images);

// One image's place in a shelf packing; `placed` is false for one left out.
struct Placement {
  std::uint32_t x = 0, y = 0;
  bool placed = false;
};

struct ShelfPack {
  std::vector<Placement> places;  // per input size, in input order
  bool fits = false;              // every image got a place
};

// The sorting (by height, largest first, stable) and shelf placement inside
// `pack` at one scale. With `partial` the placement goes on past a failure,
// leaving out the images that do not fit; otherwise it stops at the first.
ShelfPack shelf_pack(std::span<const atlas::Size> sizes, bool partial = false);

// Writes the bitmap scaled to w × h RGBA8 texels at `dst`, rows `stride`
// bytes apart: the rows unchanged at the bitmap's own size, else nearest-texel
// samples at the texel centres.
void write_scaled(const bitmap::Bitmap& b, std::uint32_t w, std::uint32_t h, std::uint8_t* dst,
                  std::size_t stride);

}  // namespace gfx::window::gpu::images
