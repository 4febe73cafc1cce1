#pragma once
// An immutable RGBA8 image with a shared pixel buffer. The creator sets every
// field; equal ids must mean equal pixels, because scene comparison and the
// GPU image atlas recognise an image by id alone.
#include <cstdint>
#include <memory>
#include <vector>

namespace gfx::bitmap {

struct Bitmap {
  // RGBA, straight alpha, rows top to bottom, at least width·height·4 bytes.
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t opaque = 0;     // alpha may be ignored at full opacity
  std::uint8_t pixelated = 0;  // nearest-neighbour scaling for opaque images

  // Packed sample: r in bits 0-7, g 8-15, b 16-23, a 24-31. Coordinates are
  // normalised (0..1 across the image). A texel the buffer lacks reads as 0.
  std::uint32_t sample(float u, float v) const;
  std::uint32_t sample_bilinear(float u, float v) const;
};

// A process-wide source of fresh ids (1, 2, 3, ...) for creators that have no
// content hash of their own. Thread-safe.
std::uint64_t next_id();

}  // namespace gfx::bitmap
