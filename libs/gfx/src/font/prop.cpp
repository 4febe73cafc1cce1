// Proportional glyphs with sub-pixel phases and synthetic styles, and their
// per-thread cache.
#include <gfx/font/prop.hpp>

#include <algorithm>
#include <cmath>

#include <gfx/font/shape.hpp>
#include <tarn/saturate.hpp>

#include "font/font_file.hpp"
#include "font/testing.hpp"

namespace gfx::font::prop {
namespace {

// Blank glyphs share this one buffer, so their coverage pointer is never null. It is never
// destroyed, so it stays usable during shutdown.
const Coverage& empty_coverage() {
  static const Coverage* const e = new Coverage(std::make_shared<const std::vector<std::uint8_t>>());
  return *e;
}

// The shear of a row `row` pixels below the top of a cell `H` pixels high.
std::int64_t shear(std::int64_t row, std::int64_t H) {
  // Rows above the cell shift like its top row and rows below it like its bottom row, which does
  // not shift. For H = 20 the top row moves by 19 · 0.18 = 3.42, rounded to 3. H must be at least
  // 1.
  const std::int64_t r = std::clamp<std::int64_t>(row, 0, H - 1);
  return tarn::sat_round<std::int32_t>(static_cast<float>(H - 1 - r) * 0.18f);
}

}  // namespace

PropGlyph rasterize_prop(char32_t ch, FontId font, Zoom zoom, bool bold, bool italic,
                         std::uint32_t phase) {
  PropGlyph out;
  out.coverage = empty_coverage();
  if (ch <= 0x20 || is_control(ch)) return out;
  phase = std::min<std::uint32_t>(phase, 3);

  const Face face = shape::glyph_source(ch, font);
  const std::int64_t H = zoom.cell_height();
  const float Hf = static_cast<float>(H);
  float h = (face.ascent(100.0f) - face.descent(100.0f)) / 100.0f;
  // Written as a negation so that a NaN line height is replaced too.
  if (!(h > 0)) h = 1;
  const float size = Hf / h;  // the line is one cell high
  const GlyphRaster g = face.rasterize(ch, size);

  // The baseline's row, counted from the cell top, with the line centred in the cell. Ascent 19,
  // descent −5 and a 24-pixel cell give (19 + 24 − 5) / 2 = 19.
  const std::int64_t B =
      tarn::sat_round<std::int32_t>((face.ascent(size) + Hf + face.descent(size)) * 0.5f);
  const std::int64_t top = B - (std::int64_t{g.ymin} + g.height);
  // The shift shrinks downwards, so the top row's shift is the widest and is all the extra room
  // the slant needs.
  const std::int64_t A = italic && g.height > 0 ? shear(top, H) : 0;
  // Levels 2 to 5 give one pass and level 6 gives two.
  const std::uint32_t passes = (zoom.level() + 2) >> 2;
  // One column takes the sub-pixel spill, and bold adds one more for each pass.
  const std::int64_t Bx = bold ? passes + 1 : 1;
  const std::int64_t W = A + g.width + Bx;
  const std::int64_t gw = g.width;

  std::vector<std::uint8_t> px(static_cast<std::size_t>(W * g.height), 0);
  const float f = static_cast<float>(phase) * 0.25f;
  for (std::int64_t i = 0; i < g.height; ++i) {
    const std::int64_t s = italic ? shear(top + i, H) : 0;
    const std::uint8_t* src = g.coverage.data() + i * gw;
    std::uint8_t* dst = px.data() + i * W + s;
    // Runs one column past the source to catch the spill of its last pixel. At phase 1 a lone
    // pixel of 200 becomes 150 in its own column and 50 in the next.
    for (std::int64_t x = 0; x <= gw; ++x) {
      const float prev = x > 0 ? src[x - 1] : 0;
      const float cur = x < gw ? src[x] : 0;
      dst[x] = static_cast<std::uint8_t>(
          std::min<std::int32_t>(255, tarn::sat_cast<std::int32_t>(f * prev + (1.0f - f) * cur)));
    }
  }
  if (bold && W >= 2 && g.height > 0) {
    for (std::uint32_t p = 0; p < passes; ++p) {
      for (std::int64_t i = 0; i < g.height; ++i) {
        std::uint8_t* row = px.data() + i * W;
        // Goes from right to left so that each pass widens the strokes by one column. From left to
        // right, a bright pixel would be carried along the whole row.
        for (std::int64_t x = W - 1; x >= 1; --x) row[x] = std::max(row[x], row[x - 1]);
      }
    }
  }
  out.coverage = std::make_shared<const std::vector<std::uint8_t>>(std::move(px));
  out.width = static_cast<std::uint32_t>(W);
  out.height = g.height;
  out.left = g.xmin;
  out.top = static_cast<std::int32_t>(std::clamp<std::int64_t>(top, INT32_MIN, INT32_MAX));
  return out;
}

namespace prop_coverage_cache {
namespace {
detail::GlyphCache<PropGlyph, 8192>& CACHE() {
  thread_local detail::GlyphCache<PropGlyph, 8192> cache;
  return cache;
}
}  // namespace
}  // namespace prop_coverage_cache

PropGlyph prop_coverage(char32_t ch, FontId font, Zoom zoom, GlyphVariant variant,
                        std::uint32_t phase) {
  // Clamped before the key is built, since a phase of 5 would set the italic bit.
  phase = std::min<std::uint32_t>(phase, 3);
  // The character starts at bit 32, the font at 16 and the zoom level at 4, with bold at bit 3,
  // italic at bit 2 and the phase below. The fields stay apart while the font fits in 16 bits and
  // the level in 12.
  const std::uint64_t key = (std::uint64_t{ch} << 32) | (std::uint64_t{font} << 16) |
                            (std::uint64_t{zoom.level()} << 4) | (variant.bold ? 8u : 0u) |
                            (variant.italic ? 4u : 0u) | phase;
  return prop_coverage_cache::CACHE().get(
      key, [&] { return rasterize_prop(ch, font, zoom, variant.bold, variant.italic, phase); });
}

}  // namespace gfx::font::prop

namespace gfx::font::testing {
void clear_prop_cache() { prop::prop_coverage_cache::CACHE().clear(); }
std::size_t prop_cache_size() { return prop::prop_coverage_cache::CACHE().size(); }
}  // namespace gfx::font::testing
