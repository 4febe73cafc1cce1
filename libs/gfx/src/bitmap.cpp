/*
 * Reads colours out of a four-bytes-per-texel image at fractional coordinates, where 0 to 1 spans
 * the width or height. Both samplers return 0 for an image without area, turn the coordinates into
 * texel indices inside the image, and fetch bytes through one bounds-checked helper. Results are
 * packed with channel 0 in the lowest byte.
 */
#include <gfx/bitmap.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

#include <tarn/saturate.hpp>

namespace gfx::bitmap {

namespace {

// Bytes of texel (x, y); zeros when the buffer is shorter than it claims.
const std::uint8_t* texel(const Bitmap& b, std::uint32_t x, std::uint32_t y) {
  static constexpr std::uint8_t kZero[4] = {0, 0, 0, 0};
  // Widened before multiplying, so large images do not wrap in 32-bit arithmetic.
  const std::size_t at = (static_cast<std::size_t>(y) * b.width + x) * 4;
  if (!b.pixels || b.pixels->size() < at + 4) return kZero;
  return b.pixels->data() + at;
}

std::uint32_t pack(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Size must not be 0, or size - 1 wraps around; callers check first. With size 4, u = 1 gives 4,
// which becomes 3.
std::uint32_t clamp_index(float v, std::uint32_t size) {
  return std::min(tarn::sat_cast<std::uint32_t>(v), size - 1);
}

}  // namespace

std::uint32_t Bitmap::sample(float u, float v) const {
  if (width == 0 || height == 0) return 0;
  const std::uint32_t ix = clamp_index(u * static_cast<float>(width), width);
  const std::uint32_t iy = clamp_index(v * static_cast<float>(height), height);
  return pack(texel(*this, ix, iy));
}

std::uint32_t Bitmap::sample_bilinear(float u, float v) const {
  if (width == 0 || height == 0) return 0;
  const float wmax = static_cast<float>(width - 1), hmax = static_cast<float>(height - 1);
  // A NaN coordinate passes the clamp and makes every channel NaN, which the
  // saturating rounding turns into 0: such a sample is transparent black.
  const float sx = std::clamp(u * static_cast<float>(width) - 0.5f, 0.0f, wmax);
  const float sy = std::clamp(v * static_cast<float>(height) - 0.5f, 0.0f, hmax);
  const std::uint32_t x0 = tarn::sat_cast<std::uint32_t>(sx);
  const std::uint32_t y0 = tarn::sat_cast<std::uint32_t>(sy);
  // At the last column or row both neighbours coincide, so the edge texel blends with itself.
  const std::uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
  const std::uint8_t* p00 = texel(*this, x0, y0);
  const std::uint8_t* p10 = texel(*this, x1, y0);
  const std::uint8_t* p01 = texel(*this, x0, y1);
  const std::uint8_t* p11 = texel(*this, x1, y1);
  std::uint32_t out = 0;
  for (int ch = 0; ch < 4; ++ch) {
    const float a = p00[ch], b = p10[ch], c = p01[ch], d = p11[ch];
    const float top = a + (b - a) * fx;
    const float bottom = c + (d - c) * fx;
    const float value = top + (bottom - top) * fy;
    const auto byte = std::clamp(tarn::sat_round<int>(value), 0, 255);
    out |= static_cast<std::uint32_t>(byte) << (8 * ch);
  }
  return out;
}

// Ids start at 1. Relaxed order is enough because the atomic add alone keeps concurrent callers'
// ids distinct.
std::uint64_t next_id() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace gfx::bitmap
