// The quad-based operations of the tessellator: plain and textured quads cut
// to the clip, anti-aliased polygon runs, text runs and images.
#include <algorithm>
#include <cmath>

#include <gfx/font.hpp>
#include <gfx/font/shape.hpp>
#include <tarn/saturate.hpp>

#include "window/gpu/tessellate.hpp"

namespace gfx::window::gpu::tessellate {

namespace {

// Solid quads carry the same tex value 0 as glyph quads; having this one coordinate at all four
// corners keeps it constant over the whole quad.
constexpr Vec2 NO_UV{0, 0};

// Scales the alpha already there: a colour at 0.5 with coverage 0.5 ends at 0.25.
Color with_alpha(Color c, float a) {
  c.a *= a;
  return c;
}

// Reserving only the exact need could reallocate on every quad. Doubling keeps growth rare: a full
// vector of 100 asked for 4 more grows to 200, while one of 10 asked for 30 more grows to 40.
template <class T>
void grow_for(std::vector<T>& v, std::size_t more) {
  if (v.capacity() - v.size() < more) v.reserve(std::max(v.capacity() * 2, v.size() + more));
}

}  // namespace

void Tess::make_room(std::size_t vertex_count, std::size_t index_count) {
  grow_for(vertices, vertex_count);
  grow_for(indices, index_count);
}

// Corners go round from the top left. The base index is taken before the vertices are added, and
// the two triangles share the diagonal from tl to br: base 8 gives 8, 9, 10 and 8, 10, 11.
void Tess::add_quad(const Vertex& tl, const Vertex& tr, const Vertex& br, const Vertex& bl) {
  make_room(4, 6);
  const auto b = static_cast<std::uint32_t>(vertices.size());
  vertices.push_back(tl);
  vertices.push_back(tr);
  vertices.push_back(br);
  vertices.push_back(bl);
  indices.insert(indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
}

// Ignores the clip stack, so the rectangle must already be cut to the clip, as the spans in polys
// are.
void Tess::quad_unclipped(const Rect& r, const Color& c) {
  add_quad({{r.x, r.y}, NO_UV, c, 0}, {{r.x + r.w, r.y}, NO_UV, c, 0},
           {{r.x + r.w, r.y + r.h}, NO_UV, c, 0}, {{r.x, r.y + r.h}, NO_UV, c, 0});
}

// Cuts r to the top of the clip stack and moves the texture coordinates in proportion, so the
// visible part shows the same texels as before. With r from x = 10, 20 wide, and a clip starting
// at 15, fx0 is 0.25, and a u range of 0 to 0.4 starts at 0.1.
void Tess::quad(const Rect& r, Vec2 uv0, Vec2 uv1, const Color& c, float tex) {
  // Every primitive sets its clip first; without one the quad stays whole.
  const Rect C = clips.empty() ? r : clips.back();
  const float left = std::max(r.x, C.x), top = std::max(r.y, C.y);
  const float w = std::max(std::min(r.x + r.w, C.x + C.w) - left, 0.0f);
  const float h = std::max(std::min(r.y + r.h, C.y + C.h) - top, 0.0f);
  // Written as a negation so that a NaN size is dropped too.
  if (!(w > 0) || !(h > 0)) return;
  float fx0 = 0, fx1 = 1, fy0 = 0, fy1 = 1;
  if (r.w > 0) {
    fx0 = (left - r.x) / r.w;
    fx1 = (left + w - r.x) / r.w;
  }
  if (r.h > 0) {
    fy0 = (top - r.y) / r.h;
    fy1 = (top + h - r.y) / r.h;
  }
  const float uL = uv0.x + (uv1.x - uv0.x) * fx0, uR = uv0.x + (uv1.x - uv0.x) * fx1;
  const float vT = uv0.y + (uv1.y - uv0.y) * fy0, vB = uv0.y + (uv1.y - uv0.y) * fy1;
  add_quad({{left, top}, {uL, vT}, c, tex}, {{left + w, top}, {uR, vT}, c, tex},
           {{left + w, top + h}, {uR, vB}, c, tex}, {{left, top + h}, {uL, vB}, c, tex});
}

// A quad can only be cut to a rectangle. Under a mask the rectangle therefore goes through polys
// as a closed outline, with its first point repeated at the end.
void Tess::solid(const Rect& r, const Color& c) {
  if (!mask) {
    quad(r, NO_UV, NO_UV, c, 0);
    return;
  }
  const raster::Polylines outline{
      {{r.x, r.y}, {r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}, {r.x, r.y}}};
  polys(outline, false, clips.empty() ? r : clips.back(), c);
}

// Turns each run of equal coverage into a quad one pixel high, with the coverage multiplied into
// the alpha. Under a mask each run is also cut to the mask's spans in that row.
void Tess::polys(const raster::Polylines& pl, bool even_odd, const Rect& clip, const Color& c) {
  const raster::SpanMask* m = mask.get();
  raster::fill_spans_aa(pl, even_odd, clip,
                        [&](std::int32_t row, std::int32_t x0, std::int32_t x1, float alpha) {
                          const Color rc = with_alpha(c, alpha);
                          const float y = static_cast<float>(row);
                          const float fx0 = static_cast<float>(x0), fx1 = static_cast<float>(x1);
                          if (!m) {
                            quad_unclipped({fx0, y, fx1 - fx0, 1}, rc);
                            return;
                          }
                          // Mask rows are stored from first_row on, so with first_row 100, row 98
                          // gives -2 and draws nothing. The 64-bit difference cannot overflow.
                          const std::int64_t at = std::int64_t{row} - m->first_row;
                          if (at < 0 || at >= static_cast<std::int64_t>(m->rows.size())) return;
                          for (const raster::Span& s : m->rows[static_cast<std::size_t>(at)]) {
                            // One run may split: 10 to 20 against mask spans 0 to 12 and 18 to 30
                            // leaves 10 to 12 and 18 to 20.
                            const float lo = std::max(fx0, s.start), hi = std::min(fx1, s.end);
                            if (hi > lo) quad_unclipped({lo, y, hi - lo, 1}, rc);
                          }
                        });
}

// Draws a textured rectangle through the mask one pixel row at a time. Every strip passes the full
// r and coordinates to quad and narrows only the clip, so the texture runs on unbroken from strip
// to strip.
void Tess::glyph_strips(const Rect& r, Vec2 uv0, Vec2 uv1, const Color& c, float tex) {
  if (!mask || clips.empty()) {
    quad(r, uv0, uv1, c, tex);
    return;
  }
  // A copy, because the pushes below change what back() returns and may move the storage.
  const Rect C = clips.back();
  // Rows outside the clip would only give empty strips.
  const std::int32_t first = std::max(tarn::sat_floor<std::int32_t>(r.y), tarn::sat_floor<std::int32_t>(C.y));
  const std::int32_t end =
      std::min(tarn::sat_ceil<std::int32_t>(r.y + r.h), tarn::sat_ceil<std::int32_t>(C.y + C.h));
  for (std::int32_t i = first; i < end; ++i) {
    const float fi = static_cast<float>(i);
    mask->clip_span(i, r.x, r.x + r.w, [&](float lo, float hi) {
      const float sx = std::max(lo, C.x), sy = std::max(fi, C.y);
      clips.push_back({sx, sy, std::max(std::min(hi, C.x + C.w) - sx, 0.0f),
                       std::max(std::min(fi + 1, C.y + C.h) - sy, 0.0f)});
      quad(r, uv0, uv1, c, tex);
      // Must balance the push, or the next piece would be cut to this strip.
      clips.pop_back();
    });
  }
}

// Font 0 is laid out on the cell grid with whole-cell advances; other fonts use proportional
// advances and glyphs placed at quarter pixels. A character without an atlas slot is skipped but
// still advances the pen.
void Tess::text(std::string_view t, const Color& c, const scene::TextStyle& style, float x,
                float y) {
  const float cw = static_cast<float>(2 * zoom), ch = static_cast<float>(4 * zoom);
  const float W = static_cast<float>(atlas->width), H = static_cast<float>(atlas->height);
  const float s = style.size;
  auto draw = [&](const Rect& r, Vec2 uv0, Vec2 uv1) {
    if (mask)
      glyph_strips(r, uv0, uv1, c, 0);
    else
      quad(r, uv0, uv1, c, 0);
  };
  float length = 0;
  if (style.font == 0) {
    // Smaller text stands on the bottom of the cell: with ch = 32 and s = 0.5, gh is 16 and top is
    // y + 16.
    const float gh = s * ch, top = y + ch - gh;
    const std::uint32_t band = font::GlyphVariant{style.bold != 0, style.italic != 0}.band();
    float pen = x;
    for (std::size_t i = 0; i < t.size();) {
      const char32_t ch32 = font::next_char(t, i);
      const std::uint32_t n = font::char_cells(ch32);
      const float gw = s * cw * static_cast<float>(n);
      auto slot = atlas->cell_slots.find(ch32);
      if (ch32 != U' ' && slot != atlas->cell_slots.end()) {
        const std::uint32_t k = slot->second;
        const float col = static_cast<float>(k % atlas->cols);
        // Each style variant has its own block of rows in the atlas. With 64 columns, 4 rows and
        // band 1, slot 70 lies at column 6, row 5.
        const float row = static_cast<float>(band * atlas->rows + k / atlas->cols);
        draw({pen, top, gw, gh}, {col * cw / W, row * ch / H},
             {(col + static_cast<float>(n)) * cw / W, (row + 1) * ch / H});
      }
      pen += gw;
      length += gw;
    }
  } else {
    const font::GlyphVariant variant{style.bold != 0, style.italic != 0};
    float p = 0;
    for (std::size_t i = 0; i < t.size();) {
      const char32_t ch32 = font::next_char(t, i);
      const float v = font::is_control(ch32) ? 1.0f : font::shape::advance(ch32, style.font);
      const float px = x + p * cw;
      // The fraction of px picks one of four glyph phases: 12.6 gives phase 2. The glyph is then
      // placed at the whole pixel 12, as the phase already holds the rest.
      const std::uint32_t phase = std::min(tarn::sat_cast<std::uint32_t>(4 * (px - std::trunc(px))), 3u);
      if (auto g = atlas->prop_slot({ch32, style.font, variant}, phase)) {
        const float gx = std::floor(px);
        const float left = static_cast<float>(g->left), gtop = static_cast<float>(g->top);
        const float sw = static_cast<float>(g->w), sh = static_cast<float>(g->h);
        // Below 0.999 the glyph's offsets and size are scaled; otherwise it is drawn at its stored
        // size, one texel to a pixel.
        const Rect r = s < 0.999f ? Rect{gx + s * left, y + s * gtop, s * sw, s * sh}
                                  : Rect{gx + left, y + gtop, sw, sh};
        const float sx = static_cast<float>(g->x), sy = static_cast<float>(g->y);
        draw(r, {sx / W, sy / H}, {(sx + sw) / W, (sy + sh) / H});
      }
      p += s * v;
    }
    if (style.underline) length = font::shape::measure(t, style.font) * cw * s;
  }
  if (style.underline) {
    // At zoom 8 the line is 2 pixels thick and covers y + 28 to y + 30 of the 32-pixel cell.
    const float th = static_cast<float>(zoom) / 4;
    solid({x, y + ch - 2 * th, length, th}, c);
  }
}

// An id without an entry in the table, such as an image left out of the packing, draws nothing.
// The white colour carries only the opacity, and tex is 1 where glyphs pass 0.
void Tess::image(const Rect& r, std::uint64_t id, float opacity) {
  if (!images) return;
  auto it = images->find(id);
  if (it == images->end()) return;
  const atlas::UvRect& uv = it->second;
  const Color c{1, 1, 1, opacity};
  if (mask)
    glyph_strips(r, {uv.ua, uv.va}, {uv.ub, uv.vb}, c, 1);
  else
    quad(r, {uv.ua, uv.va}, {uv.ub, uv.vb}, c, 1);
}

}  // namespace gfx::window::gpu::tessellate
