#pragma once
// Placement of the frame's images in the GPU image atlas, frame after frame:
// places of images still shown stay put, places of vanished images are reused
// by new images of exactly the same size, other new images go on shelves, and
// the atlas grows from 1024 to at most 4096 pixels a side. No pixel work here.
#include <cstdint>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace gfx::window::gpu::atlas {

// An image's rectangle in the atlas, in texels.
struct Slot {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Slot&) const = default;
};

// An image's rectangle in normalised texture coordinates, inset by half a
// texel so linear filtering never reads the gap beside it.
struct UvRect {
  float ua = 0, va = 0, ub = 0, vb = 0;
  bool operator==(const UvRect&) const = default;
};

// Bitmap id → its place in the image atlas: what the tessellator reads.
using ImageTable = std::unordered_map<std::uint64_t, UvRect>;

inline constexpr std::uint32_t FIRST_SIZE = 1024;
inline constexpr std::uint32_t MAX_SIZE = 4096;
inline constexpr std::uint32_t GAP = 2;
inline constexpr std::size_t MAX_FREE_SIZES = 128;
inline constexpr std::size_t MAX_FREE_PER_SIZE = 32;

// One image the frame shows.
struct Wanted {
  std::uint64_t id = 0;
  std::uint32_t width = 0, height = 0;
};

struct SyncReport {
  std::vector<std::pair<std::uint64_t, Slot>> placements;  // reuses first, then shelf places
  bool grew = false;
  std::uint32_t width = 0, height = 0;  // the size after growth, when `grew`
  bool overflow = false;                // the new images fit not even at 4096 × 4096
};

using Size = std::pair<std::uint32_t, std::uint32_t>;      // (w, h)
using Position = std::pair<std::uint32_t, std::uint32_t>;  // (x, y)

struct ImageAtlasAlloc {
  // Ordered maps keep releases and reuses independent of hashing.
  std::map<std::uint64_t, Slot> slots;
  std::map<Size, std::vector<Position>> free;
  std::uint32_t cursor_x = 0;
  std::uint32_t shelf_y = 0;
  std::uint32_t shelf_height = 0;
  std::uint32_t width = 0, height = 0;  // 0 until the first image comes

  // Brings the placement in line with the frame's images (each id once, in
  // order of first appearance).
  SyncReport sync(std::span<const Wanted> wanted);

  // Takes over the layout of a repacked atlas of the given size: the slots
  // are recovered from the inset rectangles, the free lists emptied, and the
  // shelf cursor put below everything so that any later image makes it grow.
  void take_packed(const ImageTable& uvs, std::uint32_t packed_width,
                   std::uint32_t packed_height);
};

// The inset rectangle of a slot in an atlas of W × H texels.
UvRect uv_rect(const Slot& s, std::uint32_t W, std::uint32_t H);

}  // namespace gfx::window::gpu::atlas
