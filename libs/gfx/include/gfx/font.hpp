#pragma once
// Text widths in cells, the built-in cell font and its styled glyphs, and the
// per-thread glyph cache.
//
// Characters are Unicode scalar values (char32_t); texts are UTF-8, and a
// byte that does not start a valid sequence counts as one U+FFFD.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include <gfx/font/font_id.hpp>
#include <tarn/utf8.hpp>

namespace gfx::font {

// Reads the character at byte `i` of a text and moves `i` past it, as the
// library reads every text: each byte of an invalid sequence is one U+FFFD,
// so a text measures as many cells as it draws characters.
constexpr char32_t next_char(std::string_view text, std::size_t& i) noexcept {
  return tarn::utf8::next(text, i, tarn::utf8::Invalid::Byte);
}

// The C0 controls, DEL and the C1 controls: they measure 1 and draw nothing
// in proportional text, and the terminal never writes them.
constexpr bool is_control(char32_t ch) noexcept { return ch < 0x20 || (ch >= 0x7F && ch <= 0x9F); }

// The window's zoom level, always 4 to 24. One cell is 2·zoom pixels wide and
// 4·zoom pixels high.
class Zoom {
 public:
  static constexpr std::uint32_t MIN = 4;
  static constexpr std::uint32_t MAX = 24;

  constexpr Zoom() = default;
  // Clamps to MIN..MAX.
  constexpr explicit Zoom(std::uint32_t level)
      : level_(level < MIN ? MIN : level > MAX ? MAX : level) {}

  // nearest(factor · 4) clamped to 4..24; a negative factor or NaN gives 4.
  static Zoom from_factor(float factor);
  constexpr Zoom zoom_in() const { return Zoom(level_ + 1); }
  constexpr Zoom zoom_out() const { return Zoom(level_ - 1); }

  constexpr std::uint32_t level() const { return level_; }
  constexpr std::uint32_t cell_width() const { return 2 * level_; }
  constexpr std::uint32_t cell_height() const { return 4 * level_; }

  constexpr bool operator==(const Zoom&) const = default;

 private:
  std::uint32_t level_ = MIN;
};

// The synthetic style of a glyph; band = bold + 2 · italic in the cell atlas.
struct GlyphVariant {
  bool bold = false;
  bool italic = false;

  constexpr std::uint32_t band() const { return (bold ? 1u : 0u) + (italic ? 2u : 0u); }
  constexpr bool operator==(const GlyphVariant&) const = default;
};

// One rasterized glyph. `xmin` is the distance from the pen to the bitmap's
// left edge, `ymin` from the baseline up to the bitmap's bottom edge.
struct GlyphRaster {
  std::vector<std::uint8_t> coverage;  // width × height, row-major, 0..255
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t xmin = 0;
  std::int32_t ymin = 0;
  float advance = 0;  // pixels
};

// A font parsed by the TrueType layer: the cell font or a registered
// proportional font. Opaque; lives until the process ends.
class ParsedFont;

namespace fallback {
class LazyFont;
}

// A borrowed reference to a parsed font or a fallback font. The size given to
// a face is the em size in pixels for a parsed font, and for a fallback font
// the pixel height of its ascender minus its descender.
class Face {
 public:
  explicit Face(const ParsedFont& f) : parsed_(&f) {}
  explicit Face(const fallback::LazyFont& f) : lazy_(&f) {}

  const ParsedFont* parsed() const { return parsed_; }
  const fallback::LazyFont* lazy() const { return lazy_; }

  // Whether the font's character map has ch.
  bool has_glyph(char32_t ch) const;
  // The glyph of ch (glyph 0, the missing-glyph shape, when the map lacks it)
  // at the given size. A glyph wider or higher than 4096 pixels comes back
  // empty, with its advance.
  GlyphRaster rasterize(char32_t ch, float size) const;
  // Line metrics at the given size in pixels; the descent is negative.
  float ascent(float size) const;
  float descent(float size) const;
  // The advance of ch's glyph at the given size in pixels, 0 when unknown.
  float advance(char32_t ch, float size) const;

  bool operator==(const Face&) const = default;

 private:
  const ParsedFont* parsed_ = nullptr;
  const fallback::LazyFont* lazy_ = nullptr;
};

// The built-in cell font (Google Sans Code), parsed on first use.
const ParsedFont& font();

// Cells the character occupies: 1 below U+00A0, otherwise its Unicode display
// width with 0 counted as 1.
std::uint32_t char_cells(char32_t ch);
// The sum of char_cells over the characters of the text.
std::uint32_t str_cells(std::string_view text);

// Coverage bitmap of ch drawn to fill its cells: one byte per pixel, rows top
// to bottom, 2·zoom·char_cells(ch) wide and 4·zoom high.
std::vector<std::uint8_t> rasterize_cell(char32_t ch, Zoom zoom);

// Applies synthetic italic, then synthetic bold, to a bitmap 4·zoom rows high.
std::vector<std::uint8_t> synthesize(std::vector<std::uint8_t> bitmap, Zoom zoom, bool bold,
                                     bool italic);

using Coverage = std::shared_ptr<const std::vector<std::uint8_t>>;

// The styled cell bitmap of ch from this thread's cache.
Coverage cell_coverage_styled(char32_t ch, Zoom zoom, GlyphVariant variant);

}  // namespace gfx::font
