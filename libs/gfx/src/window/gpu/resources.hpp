#pragma once
// The CPU half of the GPU renderer's content resources: what the image atlas
// texture must become for a frame, and how the vertex and index buffers grow.
// The Vulkan renderer carries out the uploads these decisions name.
#include <cstdint>
#include <span>
#include <vector>

#include <gfx/bitmap.hpp>

#include "window/gpu/atlas.hpp"
#include "window/gpu/images.hpp"

namespace gfx::window::gpu::renderer {

// One image to copy into the atlas texture; the bitmap is the caller's and
// is written at the slot's size (write_scaled when the slot is smaller).
struct Region {
  atlas::Slot slot;
  const bitmap::Bitmap* bitmap = nullptr;
};

struct ImageUpdate {
  enum class Action : std::uint8_t {
    None,    // the texture stays as it is
    Repack,  // replace the texture by `packed` (whole pixels)
    Grow,    // replace it by a blank width × height texture, then upload `regions`
    Upload,  // upload `regions` into the existing texture
  };
  Action action = Action::None;
  images::PackResult packed;
  std::uint32_t width = 0, height = 0;
  std::vector<Region> regions;
};

// The image atlas's bookkeeping: the ids it was last brought in line with
// (sorted), the table the tessellator reads and the allocator.
struct ImageBook {
  std::vector<std::uint64_t> image_ids;
  atlas::ImageTable image_uvs;
  atlas::ImageAtlasAlloc image_alloc;

  // Brings the bookkeeping in line with the frame's images (one per bitmap
  // id, in order of first appearance) and says what the texture needs. The
  // regions point into `images`.
  ImageUpdate update(std::span<const bitmap::Bitmap* const> images);
};

// Vertex and index buffers grow to the next power of two of the bytes needed,
// never below their minimum, and never shrink.
inline constexpr std::uint64_t VERTEX_MIN_CAPACITY = 65536;
inline constexpr std::uint64_t INDEX_MIN_CAPACITY = 131072;
inline constexpr std::uint64_t VERTEX_BYTES = 36;
inline constexpr std::uint64_t INDEX_BYTES = 4;

// The capacity for `needed` bytes: `capacity` itself when it is enough.
std::uint64_t grown_capacity(std::uint64_t capacity, std::uint64_t needed, std::uint64_t minimum);

}  // namespace gfx::window::gpu::renderer
