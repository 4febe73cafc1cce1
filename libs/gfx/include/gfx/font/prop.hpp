#pragma once
// Proportional glyphs at four sub-pixel phases with synthetic bold and italic,
// cached per thread.
#include <cstdint>

#include <gfx/font.hpp>

namespace gfx::font::prop {

// The coverage of one proportional glyph. `left` is the distance from the pen
// to the bitmap's left edge, `top` the rows from the top of the line's cell
// to the bitmap's first row.
struct PropGlyph {
  Coverage coverage;  // width × height, never null
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t left = 0;
  std::int32_t top = 0;
};

// Phase p (0..3; larger values count as 3) draws the glyph p/4 of a pixel to
// the right.
PropGlyph rasterize_prop(char32_t ch, FontId font, Zoom zoom, bool bold, bool italic,
                         std::uint32_t phase);
// The same from this thread's cache, sharing the coverage.
PropGlyph prop_coverage(char32_t ch, FontId font, Zoom zoom, GlyphVariant variant,
                        std::uint32_t phase);

}  // namespace gfx::font::prop
