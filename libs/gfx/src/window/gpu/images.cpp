/*
 * Repacks bitmaps into one RGBA8 atlas. The pack function halves one scale shared by all images
 * until shelf_pack places them, then sizes the atlas from the places and only then writes texels
 * and texture coordinates, since both depend on the final size.
 */
#include "window/gpu/images.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include <tarn/saturate.hpp>

namespace gfx::window::gpu::images {

namespace {

// Held in 64 bits so that the sums of 32-bit sides in shelf_pack cannot wrap.
constexpr std::uint64_t AREA = atlas::MAX_SIZE;

// The smallest power of two not below v, 1 below 2, at most 4096.
std::uint32_t pow2_side(std::uint64_t v) {
  std::uint32_t p = 1;
  while (p < v && p < atlas::MAX_SIZE) p *= 2;
  return p;
}

// The floor of 1 keeps tiny and zero sides drawable, and lets the halving in pack end with every
// image at 1 × 1.
std::uint32_t scaled(std::uint32_t side, float scale) {
  return std::max<std::uint32_t>(1, tarn::sat_cast<std::uint32_t>(static_cast<float>(side) * scale));
}

}  // namespace

ShelfPack shelf_pack(std::span<const atlas::Size> sizes, bool partial) {
  ShelfPack r;
  r.places.resize(sizes.size());
  std::vector<std::size_t> order(sizes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sizes[a].second > sizes[b].second; });
  std::uint64_t x = 0, y = 0, s = 0;
  r.fits = true;
  for (std::size_t i : order) {
    const std::uint64_t sw = sizes[i].first, sh = sizes[i].second;
    bool ok = sw + 4 <= AREA && sh + 4 <= AREA;
    bool new_shelf = false;
    // Each image takes two extra texels to its right and each shelf two below, so neighbours never
    // touch.
    if (ok && x + sw + 2 > AREA) {
      y = y + s + 2;
      x = 0;
      new_shelf = true;
    }
    ok = ok && y + sh + 2 <= AREA;
    if (!ok) {
      r.fits = false;
      // The places found so far are of no use to pack, which tries again at half the scale.
      if (!partial) return r;
      continue;
    }
    r.places[i] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), true};
    s = new_shelf ? sh : std::max(s, sh);
    x = x + sw + 2;
  }
  return r;
}

void write_scaled(const bitmap::Bitmap& b, std::uint32_t w, std::uint32_t h, std::uint8_t* dst,
                  std::size_t stride) {
  const std::size_t row = std::size_t{w} * 4;
  // The row copy also needs a buffer long enough for every row; otherwise the bitmap goes through
  // sample.
  if (w == b.width && h == b.height && b.pixels && b.pixels->size() >= row * h) {
    for (std::uint32_t j = 0; j < h; ++j) std::memcpy(dst + j * stride, b.pixels->data() + j * row, row);
    return;
  }
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (std::uint32_t j = 0; j < h; ++j) {
    std::uint8_t* out = dst + j * stride;
    const float v = (static_cast<float>(j) + 0.5f) / fh;
    for (std::uint32_t i = 0; i < w; ++i) {
      // Halving a width of 4 to 2 samples at u = 0.25 and 0.75.
      const std::uint32_t p = b.sample((static_cast<float>(i) + 0.5f) / fw, v);
      out[i * 4 + 0] = static_cast<std::uint8_t>(p);
      out[i * 4 + 1] = static_cast<std::uint8_t>(p >> 8);
      out[i * 4 + 2] = static_cast<std::uint8_t>(p >> 16);
      out[i * 4 + 3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
}

PackResult pack(std::span<const bitmap::Bitmap* const> images) {
  std::vector<atlas::Size> sizes(images.size());
  ShelfPack sp;
  float scale = 1.0f;
  for (;;) {
    bool all_unit = true;
    for (std::size_t i = 0; i < images.size(); ++i) {
      sizes[i] = {scaled(images[i]->width, scale), scaled(images[i]->height, scale)};
      all_unit = all_unit && sizes[i] == atlas::Size{1, 1};
    }
    // Once every image is a single texel, halving can gain nothing more:
    // the images that still do not fit are left out.
    sp = shelf_pack(sizes, all_unit);
    if (sp.fits || all_unit) break;
    // Two 4000 × 4000 images fail at scale 1; at 0.5 they sit at x = 0 and x = 2002, reaching 4002
    // × 2000, which gives a 4096 × 2048 atlas.
    scale *= 0.5f;
  }

  std::uint64_t right = 0, bottom = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (!sp.places[i].placed) continue;
    right = std::max<std::uint64_t>(right, std::uint64_t{sp.places[i].x} + sizes[i].first);
    bottom = std::max<std::uint64_t>(bottom, std::uint64_t{sp.places[i].y} + sizes[i].second);
  }
  PackResult r;
  // With nothing placed both sides become 1, so the atlas is never empty.
  r.width = pow2_side(right);
  r.height = pow2_side(bottom);
  r.pixels.assign(std::size_t{r.width} * r.height * 4, 0);
  const std::size_t stride = std::size_t{r.width} * 4;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Placement& p = sp.places[i];
    if (!p.placed) continue;
    const auto [sw, sh] = sizes[i];
    write_scaled(*images[i], sw, sh, r.pixels.data() + p.y * stride + std::size_t{p.x} * 4, stride);
    r.uvs[images[i]->id] = atlas::uv_rect({p.x, p.y, sw, sh}, r.width, r.height);
  }
  return r;
}

}  // namespace gfx::window::gpu::images
