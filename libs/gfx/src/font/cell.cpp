// The cell font, cell widths and styled cell glyphs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <embed/google_sans_code.hpp>
#include <gfx/font.hpp>
#include <gfx/font/fallback.hpp>
#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>
#include <utf8proc.h>

#include "font/font_file.hpp"
#include "font/testing.hpp"

namespace gfx::font {
namespace {

// For `font`, which returns a reference and so has no way to report a failure.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

}  // namespace

// --- Zoom ------------------------------------------------------------------

Zoom Zoom::from_factor(float factor) {
  // Levels are quarter steps: 1.3 * 4 = 5.2 rounds to 5. Clamping happens in 64 bits before
  // narrowing, so a negative factor becomes MIN instead of wrapping round.
  const std::int64_t z = tarn::sat_round<std::int64_t>(factor * 4.0f);
  return Zoom(static_cast<std::uint32_t>(std::clamp<std::int64_t>(z, MIN, MAX)));
}

// --- Face ------------------------------------------------------------------

bool Face::has_glyph(char32_t ch) const {
  // Glyph 0 is the font's missing glyph, so it counts as having none.
  return parsed_ ? parsed_->file().glyph_id(ch) != 0 : lazy_->glyph_id(ch) != 0;
}

GlyphRaster Face::rasterize(char32_t ch, float size) const {
  // A fallback font scales by line height, not by em, so the same size means something different
  // on the two paths.
  if (lazy_) return lazy_->rasterize(ch, size);
  const detail::FontFile& f = parsed_->file();
  const std::uint32_t glyph = f.glyph_id(ch);
  const float s = size / static_cast<float>(f.units_per_em());
  const float adv = static_cast<float>(f.advance(glyph).value_or(0)) * s;
  return f.raster(glyph, s, adv, std::nullopt);
}

namespace {
// Pixels per font unit: em size over units per em for a parsed font, line
// height over ascender minus descender for a fallback font.
float unit_scale(const Face& face, float size) {
  if (face.parsed()) return size / static_cast<float>(face.parsed()->file().units_per_em());
  const detail::FontFile& f = face.lazy()->file();
  return size / static_cast<float>(f.ascender() - f.descender());
}
const detail::FontFile& file_of(const Face& face) {
  return face.parsed() ? face.parsed()->file() : face.lazy()->file();
}
}  // namespace

float Face::ascent(float size) const {
  return static_cast<float>(file_of(*this).ascender()) * unit_scale(*this, size);
}

// Keeps the font's sign, usually negative, so a line's height is ascent minus descent.
float Face::descent(float size) const {
  return static_cast<float>(file_of(*this).descender()) * unit_scale(*this, size);
}

float Face::advance(char32_t ch, float size) const {
  const detail::FontFile& f = file_of(*this);
  return static_cast<float>(f.advance(f.glyph_id(ch)).value_or(0)) * unit_scale(*this, size);
}

// --- The cell font -----------------------------------------------------------

const ParsedFont& font() {
  // Built once, on the first call, and not freed, so references to it stay valid until the process
  // ends.
  static const ParsedFont* const cell = [] {
    auto parsed = detail::FontFile::parse(embed::google_sans_code(), /*owned=*/false);
    if (!parsed) fatal("embedded font parses");
    if (!(*parsed)->horizontal()) fatal("horizontal font");
    return new ParsedFont(std::move(*parsed));
  }();
  return *cell;
}

// --- Widths ------------------------------------------------------------------

std::uint32_t char_cells(char32_t ch) {
  if (ch < 0xA0) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(ch));
  // Zero and negative widths count as 1, so a combining mark also takes a cell of its own.
  return w > 1 ? static_cast<std::uint32_t>(w) : 1;
}

std::uint32_t str_cells(std::string_view text) {
  std::uint32_t n = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII bytes skip the decoder. Otherwise `next_char` moves i past the whole character.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++n;
      ++i;
    } else {
      n += char_cells(next_char(text, i));
    }
  }
  return n;
}

// --- Cell glyphs -------------------------------------------------------------

std::vector<std::uint8_t> rasterize_cell(char32_t ch, Zoom zoom) {
  // A wide character gets a bitmap two cells across. The bytes are coverage, row by row, and the
  // full size is returned even when nothing is drawn.
  const std::int64_t W = std::int64_t{zoom.cell_width()} * char_cells(ch);
  const std::int64_t H = zoom.cell_height();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(W * H), 0);
  if (ch <= 0x20) return out;
  const float Wf = static_cast<float>(W);
  const float Hf = static_cast<float>(H);

  const ParsedFont& cell = font();
  const Face cell_face(cell);
  // The largest em size at which "M" fits one cell.
  const auto cell_size = [&] {
    const float adv_m = cell_face.advance(U'M', 100.0f);
    const float line = cell_face.ascent(100.0f) - cell_face.descent(100.0f);
    // Metrics grow linearly with size, so measuring at 100 is enough. An "M" 60 wide on a line of
    // 120 in a 9 by 20 cell gives min(9 / 0.6, 20 / 1.2) = 15.
    return tarn::fmin(static_cast<float>(zoom.cell_width()) / (adv_m / 100.0f), Hf / (line / 100.0f));
  };

  std::optional<Face> face;
  float size = 0, ascent_px = 0, descent_px = 0;
  const fallback::LazyFont* lazy = nullptr;
  // When no fallback has the character either, `lazy` stays null and the cell font draws its
  // missing glyph.
  if (!cell_face.has_glyph(ch)) lazy = fallback::glyph_source(ch);
  if (lazy) {
    face.emplace(*lazy);
    const float a = lazy->ascender();
    const float d = lazy->descender();
    // Comes to 1 apart from rounding, as size is the line height for these fonts; the line thus
    // starts out filling the cell.
    float h = ((a * 100.0f / (a - d)) - (d * 100.0f / (a - d))) / 100.0f;
    if (!(h > 0)) h = 1;
    size = Hf / h;
    const float advance = lazy->advance(lazy->glyph_id(ch)).value_or(0);
    const float r = advance * (100.0f / (a - d)) / 100.0f;
    // Shrinks a glyph too wide for its cells. With ascender 900, descender -300 and advance 1500,
    // r is 1.25, so 20 pixels of width cut the size from 20 to 16.
    if (r > 0) size = tarn::fmin(size, Wf / r);
    ascent_px = size / (a - d) * a;
    descent_px = size / (a - d) * d;
  } else {
    face.emplace(cell);
    size = cell_size();
    ascent_px = face->ascent(size);
    descent_px = face->descent(size);
  }

  const GlyphRaster g = face->rasterize(ch, size);
  if (g.width == 0 || g.height == 0) return out;

  // Centre the line box vertically and the advance box horizontally.
  const std::int64_t B = tarn::sat_round<std::int32_t>((Hf + ascent_px + descent_px) * 0.5f);
  // B is the baseline's row and `ymin` counts upward from it. For height 20, ascent 12 and descent
  // -4, B is 14; a glyph 10 high standing on the baseline starts at row 4.
  const std::int64_t T = B - (std::int64_t{g.ymin} + g.height);
  // Negative when the glyph is wider than its cells; the loop below then trims both sides.
  const std::int64_t P = tarn::sat_round<std::int32_t>((Wf - g.advance) * 0.5f);
  const std::int64_t L = P + g.xmin;
  for (std::int64_t r = 0; r < g.height; ++r) {
    const std::int64_t y = T + r;
    if (y < 0 || y >= H) continue;
    for (std::int64_t c = 0; c < g.width; ++c) {
      const std::int64_t x = L + c;
      if (x < 0 || x >= W) continue;
      out[static_cast<std::size_t>(y * W + x)] = g.coverage[static_cast<std::size_t>(r * g.width + c)];
    }
  }
  return out;
}

std::vector<std::uint8_t> synthesize(std::vector<std::uint8_t> bitmap, Zoom zoom, bool bold,
                                     bool italic) {
  const std::size_t rows = zoom.cell_height();
  // The width is derived, so the bitmap must hold whole rows for this same zoom.
  const std::size_t width = bitmap.size() / rows;
  if (italic) {
    std::vector<std::uint8_t> sheared(width * rows, 0);
    for (std::size_t y = 0; y < rows; ++y) {
      // The bottom row stays put and higher rows move right: with 20 rows the top one moves by 19
      // * 0.18 = 3.42, so 3 pixels. What passes the right edge is lost.
      const auto shift = tarn::sat_round<std::size_t>(static_cast<float>(rows - 1 - y) * 0.18f);
      // Without this, `width - shift` would wrap round.
      if (shift >= width) continue;
      std::copy_n(bitmap.begin() + static_cast<std::ptrdiff_t>(y * width), width - shift,
                  sheared.begin() + static_cast<std::ptrdiff_t>(y * width + shift));
    }
    bitmap = std::move(sheared);
  }
  if (bold && width >= 2 && bitmap.size() >= width) {
    // Thickening grows with zoom: level 4 gives one pass and level 6 gives two, each adding a
    // pixel to the right.
    const std::uint32_t passes = (zoom.level() + 2) >> 2;
    for (std::uint32_t p = 0; p < passes; ++p) {
      for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* row = bitmap.data() + y * width;
        // Goes right to left so that each pixel reads its neighbour's old value; the other way,
        // one pass would smear ink along the whole row.
        for (std::size_t x = width - 1; x >= 1; --x) row[x] = std::max(row[x], row[x - 1]);
      }
    }
  }
  return bitmap;
}

namespace cell_coverage_styled_cache {
namespace {
// One cache per thread, so no lock is needed, and the test hooks below see only the calling
// thread's.
detail::GlyphCache<Coverage, 8192>& CACHE() {
  thread_local detail::GlyphCache<Coverage, 8192> cache;
  return cache;
}
}  // namespace
}  // namespace cell_coverage_styled_cache

Coverage cell_coverage_styled(char32_t ch, Zoom zoom, GlyphVariant variant) {
  // The character fills the upper 32 bits, the level starts at bit 2, italic is bit 1 and bold bit
  // 0. Anything new that changes the bitmap must enter the key too.
  const std::uint64_t key = (std::uint64_t{ch} << 32) | (std::uint64_t{zoom.level()} << 2) |
                            (variant.bold ? 1u : 0u) | (variant.italic ? 2u : 0u);
  return cell_coverage_styled_cache::CACHE().get(key, [&] {
    auto bitmap = synthesize(rasterize_cell(ch, zoom), zoom, variant.bold, variant.italic);
    return Coverage(std::make_shared<const std::vector<std::uint8_t>>(std::move(bitmap)));
  });
}

// --- Test hooks --------------------------------------------------------------

namespace testing {
void clear_cell_cache() { cell_coverage_styled_cache::CACHE().clear(); }
std::size_t cell_cache_size() { return cell_coverage_styled_cache::CACHE().size(); }
}  // namespace testing

}  // namespace gfx::font
