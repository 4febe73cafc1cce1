/*
 * Parses a font with FreeType into plain tables and rasterizes single glyphs to 8-bit coverage.
 * Parsing opens a temporary face just long enough to copy out the line metrics, the character map
 * and the advances, so later glyph and advance queries are plain lookups in those tables.
 * Rasterizing goes back to FreeType through a face that each thread opens on first use and keeps
 * under the font's address. The font and its bytes must therefore stay in place while such a
 * thread can still use them.
 */
#include "font/font_file.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H

#include <tarn/saturate.hpp>

namespace gfx::font::detail {
namespace {

// FreeType's error header expands its list through the three macros below, so including it inside
// the initializer fills the table. Its include guard is undefined first because the header may
// already have been read once.
std::string ft_message(FT_Error e) {
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST {0, nullptr}};
  static const struct {
    int code;
    const char* text;
  } table[] =
#include FT_ERRORS_H
      ;
  for (const auto& t : table) {
    // The closing row has a null text, which must not be turned into a string.
    if (t.text && t.code == e) return t.text;
  }
  return "FreeType error " + std::to_string(e);
}

// This thread's FreeType library and its faces over the shared font bytes.
// Fonts are never freed while a thread may use them, so keys stay unique.
struct ThreadFt {
  FT_Library lib = nullptr;
  std::unordered_map<const FontFile*, FT_Face> faces;

  ThreadFt() {
    // A null library marks a failed start: face_for then returns null for every font and parse
    // reports an error.
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
  }
  ~ThreadFt() {
    // Faces go before the library, because FT_Done_FreeType destroys whatever faces it still has
    // and closing them afterwards would touch freed memory.
    for (auto& [font, face] : faces) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
  ThreadFt(const ThreadFt&) = delete;
  ThreadFt& operator=(const ThreadFt&) = delete;

  FT_Face face_for(const FontFile& f) {
    if (!lib) return nullptr;
    auto it = faces.find(&f);
    if (it != faces.end()) return it->second;
    FT_Face face = nullptr;
    const auto b = f.bytes();
    if (FT_New_Memory_Face(lib, b.data(), static_cast<FT_Long>(b.size()), 0, &face) != 0) {
      face = nullptr;
    }
    faces.emplace(&f, face);  // a failure is remembered too
    return face;
  }
};

ThreadFt& thread_ft() {
  thread_local ThreadFt t;
  return t;
}

struct FaceGuard {
  FT_Face face = nullptr;
  ~FaceGuard() {
    if (face) FT_Done_Face(face);
  }
};

}  // namespace

tarn::Result<std::unique_ptr<const FontFile>, std::string> FontFile::parse(
    std::span<const std::uint8_t> bytes, bool owned) {
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<FontFile> ff(new FontFile);
  if (owned) {
    ff->owned_.assign(bytes.begin(), bytes.end());
    // The view is taken after the copy is complete. owned_ is not changed again, so its buffer
    // stays where bytes_ points.
    ff->bytes_ = ff->owned_;
  } else {
    ff->bytes_ = bytes;
  }
  ThreadFt& t = thread_ft();
  if (!t.lib) return tarn::err(std::string("cannot start FreeType"));
  // The face is local to this call and not one from face_for: a font that fails below is
  // destroyed, and an entry kept under its address could later be found for another font. The
  // guard closes the face on each return path.
  FaceGuard g;
  const FT_Error e = FT_New_Memory_Face(t.lib, ff->bytes_.data(),
                                        static_cast<FT_Long>(ff->bytes_.size()), 0, &g.face);
  if (e != 0) {
    g.face = nullptr;
    return tarn::err(ft_message(e));
  }
  FT_Face face = g.face;
  if (!FT_IS_SCALABLE(face)) return tarn::err(std::string("not an outline font"));
  if (face->units_per_EM == 0) return tarn::err(std::string("units per em is 0"));
  ff->units_per_em_ = face->units_per_EM;

  // The line metrics of the horizontal header, or the typographic ones when
  // the font asks for those (USE_TYPO_METRICS).
  if (auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA))) {
    ff->horizontal_ = true;
    ff->ascender_ = hhea->Ascender;
    ff->descender_ = hhea->Descender;
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType sets version 0xFFFF when the font has no OS/2 table. Bit 0x80 of fsSelection is the
    // USE_TYPO_METRICS flag.
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & 0x80) != 0) {
      ff->ascender_ = os2->sTypoAscender;
      ff->descender_ = os2->sTypoDescender;
    }
  } else if (!FT_IS_SFNT(face) && FT_HAS_HORIZONTAL(face)) {
    // Formats without sfnt tables use the metrics FreeType derived itself. An sfnt font without a
    // horizontal header leaves horizontal_ false, and register_font turns it down.
    ff->horizontal_ = true;
    ff->ascender_ = face->ascender;
    ff->descender_ = face->descender;
  }

  // Without a Unicode map cmap_ stays empty and glyph_id answers 0 for every character.
  if (face->charmap && face->charmap->encoding == FT_ENCODING_UNICODE) {
    // Codes come in ascending order; a map may name up to 2^32 of them, so
    // stop at the end of Unicode instead of walking the rest.
    FT_UInt glyph = 0;
    FT_ULong c = FT_Get_First_Char(face, &glyph);
    while (glyph != 0 && c <= 0x10FFFF) {
      ff->cmap_.emplace_back(static_cast<char32_t>(c), glyph);
      c = FT_Get_Next_Char(face, c, &glyph);
    }
    // glyph_id searches by bisection and needs this order. Pairs sort by character and then by
    // glyph, so of (0x41, 7) and (0x41, 5) unique keeps the one with glyph 5.
    std::sort(ff->cmap_.begin(), ff->cmap_.end());
    ff->cmap_.erase(std::unique(ff->cmap_.begin(), ff->cmap_.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    ff->cmap_.end());
  }

  if (face->num_glyphs > 0) {
    std::vector<FT_Fixed> adv(static_cast<std::size_t>(face->num_glyphs));
    if (FT_Get_Advances(face, 0, static_cast<FT_UInt>(face->num_glyphs), FT_LOAD_NO_SCALE,
                        adv.data()) == 0) {
      ff->advances_.reserve(adv.size());
      // Clamped to fit 16 bits: −3 becomes 0 and 70000 becomes 65535. If FT_Get_Advances fails,
      // the table stays empty and advance() returns nullopt for every glyph.
      for (FT_Fixed a : adv) ff->advances_.push_back(static_cast<std::uint16_t>(std::clamp<FT_Fixed>(a, 0, 0xFFFF)));
    }
  }
  return std::unique_ptr<const FontFile>(std::move(ff));
}

std::uint32_t FontFile::glyph_id(char32_t ch) const {
  auto it = std::lower_bound(cmap_.begin(), cmap_.end(), ch,
                             [](const auto& e, char32_t c) { return e.first < c; });
  return it != cmap_.end() && it->first == ch ? it->second : 0;
}

std::optional<std::uint16_t> FontFile::advance(std::uint32_t glyph) const {
  if (glyph >= advances_.size()) return std::nullopt;
  return advances_[glyph];
}

// Loads the outline in font units, works out a whole-pixel box around it, moves the points onto
// that box's grid and lets FreeType fill it. Each early return still carries the advance, so a
// glyph without a picture keeps its place in the text.
GlyphRaster FontFile::raster(std::uint32_t glyph, float scale, float advance,
                             std::optional<float> line_top) const {
  GlyphRaster g;
  g.advance = advance;
  ThreadFt& t = thread_ft();
  FT_Face face = t.face_for(*this);
  if (!face || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return g;
  FT_GlyphSlot slot = face->glyph;
  FT_Outline& ol = slot->outline;
  if (slot->format != FT_GLYPH_FORMAT_OUTLINE || ol.n_contours <= 0 || ol.n_points <= 0) return g;

  // The control box also spans off-curve points. It encloses the outline but can be larger than
  // the inked area.
  FT_BBox box;
  FT_Outline_Get_CBox(&ol, &box);  // font units: NO_SCALE leaves them unscaled
  const float s = scale;
  const auto fx = [](FT_Pos v) { return static_cast<float>(v); };
  // Rounding outwards keeps partly covered edge pixels. The edges are held in 64 bits so that the
  // difference of two saturated 32-bit values cannot overflow.
  const std::int64_t left = tarn::sat_floor<std::int32_t>(fx(box.xMin) * s);
  const std::int64_t right = tarn::sat_ceil<std::int32_t>(fx(box.xMax) * s);
  std::int64_t height = 0;
  std::int64_t ymin = 0;
  float dy = 0;  // the bitmap's y (up, 0 at its bottom) = font y · s + dy
  if (!line_top) {
    // With s = 0.5, yMin = −5 and yMax = 11, bottom is −3, top is 6, height is 9 and dy is 3, so
    // the lowest point lands at 0.5.
    const std::int64_t bottom = tarn::sat_floor<std::int32_t>(fx(box.yMin) * s);
    const std::int64_t top = tarn::sat_ceil<std::int32_t>(fx(box.yMax) * s);
    height = top - bottom;
    ymin = bottom;
    dy = -static_cast<float>(bottom);
  } else {
    // Rows counted down from the line top; the baseline lies at p.
    const float p = *line_top;
    // With p = 10.25, s = 0.5, yMin = −5 and yMax = 11, top is 10 + floor(−5.25) = 4 and bottom is
    // 10 + ceil(2.75) = 13. That gives height 9, ymin −3 and dy 2.75.
    const float tp = std::trunc(p);
    const float fp = p - tp;
    const std::int64_t ti = tarn::sat_cast<std::int32_t>(tp);
    const std::int64_t top = ti + tarn::sat_floor<std::int32_t>(fp - fx(box.yMax) * s);
    const std::int64_t bottom = ti + tarn::sat_ceil<std::int32_t>(fp - fx(box.yMin) * s);
    height = bottom - top;
    ymin = tarn::sat_round<std::int32_t>(p - static_cast<float>(bottom));
    dy = static_cast<float>(height) - p + static_cast<float>(top);
  }
  const std::int64_t width = std::max<std::int64_t>(right - left, 0);
  height = std::max<std::int64_t>(height, 0);
  // Checked before the sizes are narrowed and the buffer is allocated, which limits a bitmap to
  // 4096 × 4096 bytes.
  if (width > MAX_GLYPH_PIXELS || height > MAX_GLYPH_PIXELS) return g;

  g.width = static_cast<std::uint32_t>(width);
  g.height = static_cast<std::uint32_t>(height);
  g.xmin = static_cast<std::int32_t>(left);
  g.ymin = static_cast<std::int32_t>(std::clamp<std::int64_t>(ymin, INT32_MIN, INT32_MAX));
  g.coverage.assign(static_cast<std::size_t>(width * height), 0);
  if (width == 0 || height == 0) return g;

  // Place the outline on the bitmap's grid in 26.6 pixels, computed in f32.
  const float dx = -static_cast<float>(left);
  // The points are rewritten in place. They belong to the face's glyph slot, which the next
  // FT_Load_Glyph fills again, so nothing needs restoring.
  for (short i = 0; i < ol.n_points; ++i) {
    FT_Vector& v = ol.points[i];
    v.x = tarn::sat_round<FT_Pos>((fx(v.x) * s + dx) * 64.0f);
    v.y = tarn::sat_round<FT_Pos>((fx(v.y) * s + dy) * 64.0f);
  }
  FT_Bitmap bm{};
  bm.rows = g.height;
  bm.width = g.width;
  // A positive pitch stores the top row first although the outline's y points up. Pitch equals
  // width, so rows follow each other without padding.
  bm.pitch = static_cast<int>(g.width);
  bm.buffer = g.coverage.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  // A failed render leaves a blank bitmap of the computed size, not a half-drawn one.
  if (FT_Outline_Get_Bitmap(t.lib, &ol, &bm) != 0) std::fill(g.coverage.begin(), g.coverage.end(), 0);
  return g;
}

}  // namespace gfx::font::detail
