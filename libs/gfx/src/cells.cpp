/*
 * Paints a scene into a row-major grid of character cells, where one cell is one unit of scene
 * space on each axis. `rasterize` fills the grid with the background, and the resolver then calls
 * back with one primitive and its clip at a time. Each is painted straight into the shared cells,
 * so a later one covers or tints what earlier ones left. The clip rectangle and an optional mask
 * limit the painting, by cell for glyphs and images and by horizontal span for fills. The painters
 * clamp or test their indices themselves, because cell access is unchecked.
 */
#include <gfx/cells.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include <gfx/font.hpp>
#include <gfx/scene/resolve.hpp>
#include <tarn/saturate.hpp>

namespace gfx::cells {

namespace {

using scene::resolve::MaskCache;
using scene::resolve::Prim;
using scene::resolve::ResolvedClip;

constexpr char32_t THIN_BAR = U'\u258F';   // left one-eighth block
constexpr char32_t UPPER_HALF = U'\u2580';  // upper half block

// 0..1, with NaN as 0.
float unit(float v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

// The result is opaque whatever the inputs' alpha, so `a` must already lie in 0..1. Under 0.2,
// over 1 and a 0.25 give 0.2 * 0.75 + 0.25 = 0.4.
Color mix(Color under, Color over, float a) {
  return {under.r * (1 - a) + over.r * a, under.g * (1 - a) + over.g * a,
          under.b * (1 - a) + over.b * a, 1};
}

// Columns or rows [lo, hi) as whole cells, limited to [0, n).
struct Range {
  std::int64_t lo = 0, hi = 0;
};
// Rounds outward, so a cell that is only touched counts in full: 1.2 to 2.1 gives [1, 3). An
// interval off the grid ends with lo >= hi, which the loops take as empty.
Range cells_of(float lo, float hi, std::uint32_t n) {
  return {std::max<std::int64_t>(tarn::sat_floor<std::int64_t>(lo), 0),
          std::min<std::int64_t>(n, tarn::sat_ceil<std::int64_t>(hi))};
}

// The cells whose index c satisfies lo <= c < hi for a float interval, and
// 0 <= c < n: the cells of a clip rectangle's side inside the grid.
Range inside(float lo, float len, std::uint32_t n) {
  if (!(len > 0)) return {0, 0};
  // Both ends round up, to match `in_clip`: lo 1.5 and len 1.5 give [2, 3), as column 1 starts
  // before the clip and column 3 starts at its end.
  return {std::max<std::int64_t>(tarn::sat_ceil<std::int64_t>(lo), 0),
          std::min<std::int64_t>(n, tarn::sat_ceil<std::int64_t>(lo + len))};
}

// Tests the cell's top left corner, with the far edges excluded: a clip at x 1.5 of width 2 holds
// columns 2 and 3. The sums are made in double so that float rounding does not move the edge.
bool in_clip(std::int64_t c, std::int64_t r, const Rect& clip) {
  const double x = static_cast<double>(c), y = static_cast<double>(r);
  return x >= clip.x && x < double{clip.x} + clip.w && y >= clip.y && y < double{clip.y} + clip.h;
}

// A null mask lets everything through; otherwise the cell's centre decides for the whole cell.
bool passes(const SpanMask* mask, std::int64_t c, std::int64_t r) {
  return !mask || mask->contains(static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f);
}

struct Grid {
  std::span<Cell> cells;
  std::uint32_t cols = 0, rows = 0;

  bool holds(std::int64_t c, std::int64_t r) const { return c >= 0 && r >= 0 && c < cols && r < rows; }
  // No bounds check here: call `holds` first or loop over a clamped range.
  Cell& at(std::int64_t c, std::int64_t r) const {
    return cells[static_cast<std::size_t>(r) * cols + static_cast<std::size_t>(c)];
  }
};

bool has_nan(const Rect& r) {
  return std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.w) || std::isnan(r.h);
}

// The rectangle cut by the clip: negative sizes become 0. Nothing when the
// two are disjoint or the rectangle is not made of numbers.
std::optional<Rect> clipped(const Rect& r, const Rect& clip) {
  // Tested first because `std::max` and `std::min` give results that depend on argument order when
  // one is NaN.
  if (has_nan(r) || has_nan(clip)) return std::nullopt;
  const float left = std::max(r.x, clip.x), top = std::max(r.y, clip.y);
  const float w = std::min(r.x + r.w, clip.x + clip.w) - left;
  const float h = std::min(r.y + r.h, clip.y + clip.h) - top;
  // Rectangles that merely touch pass with a size of 0, so a caller that needs area must test for
  // it.
  if (w < 0 || h < 0) return std::nullopt;
  return Rect{left, top, w, h};
}

void fill(const Grid& g, const Prim::Fill& f, const ResolvedClip& clip, const SpanMask* mask) {
  const Rect& r = f.rect;
  // A sliver such as a rectangle 0.1 wide would colour a whole cell if filled, so it becomes a bar
  // glyph in the cell that holds its top left corner.
  if (r.w < 0.35f && r.h <= 1.5f) {
    const float fc = std::floor(r.x), fr = std::floor(r.y);
    // The negated form also rejects NaN, and the range is settled before the conversion to
    // integers.
    if (!(fc >= 0 && fr >= 0 && fc < static_cast<float>(g.cols) && fr < static_cast<float>(g.rows)))
      return;
    const auto c = tarn::sat_cast<std::int64_t>(fc), row = tarn::sat_cast<std::int64_t>(fr);
    if (!in_clip(c, row, clip.rect) || !passes(mask, c, row)) return;
    Cell& cell = g.at(c, row);
    // A bar goes only into a blank cell, so it does not replace a character.
    if (cell.ch != U' ') return;
    cell.ch = THIN_BAR;
    cell.fg = f.color;
    return;
  }
  // Only the rectangle is cut here; `fill_cells` applies the mask.
  if (const auto cut = clipped(r, clip.rect)) fill_cells(g.cells, *cut, f.color, g.cols, g.rows, mask);
}

void text(const Grid& g, const Prim::Text& t, const ResolvedClip& clip, const SpanMask* mask) {
  if (std::isnan(t.pos.x) || std::isnan(t.pos.y)) return;
  std::int64_t x = tarn::sat_floor<std::int64_t>(t.pos.x);
  const std::int64_t y = tarn::sat_floor<std::int64_t>(t.pos.y);
  if (y < 0 || y >= g.rows) return;
  const float a = t.color.a;
  // NaN and negative alpha become 0. No upper limit is needed, since alpha of 1 or more skips the
  // mix.
  const float a1 = a > 0 ? a : 0;
  auto ok = [&](std::int64_t c) {
    return g.holds(c, y) && in_clip(c, y, clip.rect) && passes(mask, c, y);
  };
  std::size_t i = 0;
  // Characters left of the grid are still decoded to move x along: "abc" at x -1.5 starts in
  // column -2, so only "c" shows, in column 0.
  while (i < t.text.size() && x < g.cols) {
    const char32_t ch = font::next_char(t.text, i);
    const std::uint32_t n = font::char_cells(ch);
    if (ok(x)) {
      Cell& cell = g.at(x, y);
      cell.ch = ch;
      cell.style = t.style;
      // Translucent text is mixed with the cell's own background, which must therefore be painted
      // before it.
      cell.fg = a >= 1 ? t.color : mix(cell.bg, t.color, a1);
    }
    // The 0 marks the second cell of a wide character as taken by the one before it.
    if (n == 2 && ok(x + 1)) g.at(x + 1, y).ch = 0;
    x += n;
  }
}

// Gives each cell two samples, one above the other: the upper half block shows the top one as
// foreground and leaves the bottom one as background.
void image(const Grid& g, const Prim::Image& im, const ResolvedClip& clip, const SpanMask* mask) {
  const Rect& ir = im.rect;
  // Keeps the divisions by width and height below valid, and rejects NaN sizes too.
  if (!(ir.w > 0) || !(ir.h > 0)) return;
  const auto cut = clipped(ir, clip.rect);
  if (!cut || !(cut->w > 0) || !(cut->h > 0)) return;
  const Range rows = cells_of(cut->y, cut->y + cut->h, g.rows);
  const Range cols = cells_of(cut->x, cut->x + cut->w, g.cols);
  auto blend = [&](std::uint32_t px, Color old) {
    // Alpha sits in the top byte and red in the lowest. The colour is not premultiplied, so it is
    // scaled by the weight here: alpha 255 at opacity 0.5 weighs 0.5.
    const float w = unit(static_cast<float>(px >> 24) / 255.0f * im.opacity);
    return Color{static_cast<float>(px & 0xFF) / 255.0f * w + old.r * (1 - w),
                 static_cast<float>((px >> 8) & 0xFF) / 255.0f * w + old.g * (1 - w),
                 static_cast<float>((px >> 16) & 0xFF) / 255.0f * w + old.b * (1 - w), 1};
  };
  for (std::int64_t r = rows.lo; r < rows.hi; ++r) {
    const float fr = static_cast<float>(r);
    // Samples the middle of each half cell. An image at y 0 with height 2 reads row 0 at 0.125 and
    // 0.375. Positions are relative to the uncut rectangle, so clipping does not shift or stretch
    // the picture.
    const float v_top = (fr + 0.25f - ir.y) / ir.h;
    const float v_bottom = (fr + 0.75f - ir.y) / ir.h;
    for (std::int64_t c = cols.lo; c < cols.hi; ++c) {
      if (!passes(mask, c, r)) continue;
      const float u = (static_cast<float>(c) + 0.5f - ir.x) / ir.w;
      Cell& cell = g.at(c, r);
      // Both halves blend over the background as it was before this image.
      const Color old = cell.bg;
      const Color bottom = blend(im.bitmap->sample(u, v_bottom), old);
      const Color top = blend(im.bitmap->sample(u, v_top), old);
      cell.ch = UPPER_HALF;
      cell.fg = top;
      cell.bg = bottom;
      cell.style = TextStyle{};
    }
  }
}

}  // namespace

std::vector<Cell> rasterize(const scene::Scene& scene, std::uint32_t cols, std::uint32_t rows) {
  const std::size_t n = std::size_t{cols} * rows;
  std::vector<Cell> cells(n, Cell{U' ', TextStyle{}, Color{1, 1, 1, 1}, scene.background});
  if (n == 0) return cells;
  // The grid views the vector's storage, so `cells` must not be resized while painting.
  const Grid g{cells, cols, rows};
  MaskCache cache;
  const Rect root{0, 0, static_cast<float>(cols), static_cast<float>(rows)};
  scene::resolve::resolve(
      scene, root,
      [&](Prim& prim, const ResolvedClip& clip) {
        const auto held = cache.get(clip, clip.rect, 1, 1);
        // A plain pointer into `held`, which has to stay in scope until the primitive is painted.
        const SpanMask* mask = held.get();
        if (const auto* f = prim.get<Prim::Fill>()) {
          fill(g, *f, clip, mask);
        } else if (const auto* b = prim.get<Prim::Border>()) {
          draw_border(cells, b->rect, clip.rect, b->color, b->radius > 0, cols, rows, mask);
        } else if (const auto* t = prim.get<Prim::Text>()) {
          text(g, *t, clip, mask);
        } else if (auto* p = prim.get<Prim::Polygons>()) {
          // Takes the outlines out of the primitive instead of copying them, which is why this
          // branch needs a non-const pointer.
          const raster::Polylines polys = std::move(p->polys);
          const SpanTarget target{cells, cols, p->color};
          raster::fill_spans(polys, p->even_odd, clip.rect,
                             [&](std::int32_t row, float x0, float x1) {
                               if (row >= 0 && static_cast<std::int64_t>(row) < rows)
                                 masked_span(mask, row, target, x0, x1);
                             });
        } else if (const auto* im = prim.get<Prim::Image>()) {
          image(g, *im, clip, mask);
        }
      },
      0.2f);
  return cells;
}

void fill_cells(std::span<Cell> grid, const Rect& rect, Color color, std::uint32_t cols,
                std::uint32_t rows, const SpanMask* mask) {
  if (has_nan(rect)) return;
  const Grid g{grid, cols, rows};
  const Range rs = cells_of(rect.y, rect.y + rect.h, rows);
  const float x0 = std::max(rect.x, 0.0f);
  // A rectangle wholly left of the grid makes x1 negative, and `cells_of` then yields no columns.
  const float x1 = std::min(rect.x + rect.w, static_cast<float>(cols));
  const bool opaque = color.a >= 1;
  const float a = unit(color.a);
  auto paint = [&](std::int64_t r, float s, float e) {
    const Range cs = cells_of(s, e, cols);
    for (std::int64_t c = cs.lo; c < cs.hi; ++c) {
      Cell& cell = g.at(c, r);
      // An opaque fill erases the character. A translucent one tints background and foreground
      // alike, so the text stays visible beneath it.
      if (opaque) {
        cell.bg = {color.r, color.g, color.b, 1};
        cell.ch = U' ';
        cell.style = TextStyle{};
      } else {
        cell.bg = mix(cell.bg, color, a);
        cell.fg = mix(cell.fg, color, a);
      }
    }
  };
  for (std::int64_t r = rs.lo; r < rs.hi; ++r) {
    if (mask) {
      mask->clip_span(static_cast<std::int32_t>(r), x0, x1, [&](float s, float e) { paint(r, s, e); });
    } else {
      paint(r, x0, x1);
    }
  }
}

void draw_border(std::span<Cell> grid, const Rect& rect, const Rect& clip, Color color,
                 bool rounded, std::uint32_t cols, std::uint32_t rows, const SpanMask* mask) {
  if (has_nan(rect) || has_nan(clip)) return;
  const Grid g{grid, cols, rows};
  const std::int64_t x0 = tarn::sat_floor<std::int64_t>(rect.x);
  // The last column is inclusive: x 1.2 and width 3 reach 4.2, which rounds up to 5, so the border
  // runs from column 1 to 4.
  const std::int64_t x1 = tarn::sat_ceil<std::int64_t>(rect.x + rect.w) - 1;
  const std::int64_t y0 = tarn::sat_floor<std::int64_t>(rect.y);
  const std::int64_t y1 = tarn::sat_ceil<std::int64_t>(rect.y + rect.h) - 1;
  // The border needs two columns and two rows, or opposite edges would share cells. It also means
  // x0 + 1 and y0 + 1 cannot overflow.
  if (!(x1 > x0 && y1 > y0)) return;
  // Changes only character and foreground, so the border sits on whatever background is there.
  auto put = [&](std::int64_t c, std::int64_t r, char32_t ch) {
    if (!g.holds(c, r) || !in_clip(c, r, clip) || !passes(mask, c, r)) return;
    Cell& cell = g.at(c, r);
    cell.ch = ch;
    cell.fg = color;
  };
  // The edges visit only the columns and rows that can show, so a border far
  // outside the grid costs nothing.
  const Range vc = inside(clip.x, clip.w, cols), vr = inside(clip.y, clip.h, rows);
  // The corners at x0 and x1 are left out here and drawn last.
  for (std::int64_t x = std::max(x0 + 1, vc.lo), end = std::min(x1, vc.hi); x < end; ++x) {
    put(x, y0, U'\u2500');
    put(x, y1, U'\u2500');
  }
  for (std::int64_t y = std::max(y0 + 1, vr.lo), end = std::min(y1, vr.hi); y < end; ++y) {
    put(x0, y, U'\u2502');
    put(x1, y, U'\u2502');
  }
  put(x0, y0, rounded ? U'\u256D' : U'\u250C');
  put(x1, y0, rounded ? U'\u256E' : U'\u2510');
  put(x0, y1, rounded ? U'\u2570' : U'\u2514');
  put(x1, y1, rounded ? U'\u256F' : U'\u2518');
}

void masked_span(const SpanMask* mask, std::int32_t row, const SpanTarget& target, float x0,
                 float x1) {
  // The target carries no row count, so the row's end is checked against the span's size.
  if (row < 0 || target.cols == 0 ||
      (static_cast<std::size_t>(row) + 1) * target.cols > target.grid.size())
    return;
  const float a = unit(target.color.a);
  auto tint = [&](float s, float e) {
    const Range cs = cells_of(s, e, target.cols);
    for (std::int64_t c = cs.lo; c < cs.hi; ++c) {
      Cell& cell = target.grid[static_cast<std::size_t>(row) * target.cols + static_cast<std::size_t>(c)];
      // Only the background is tinted: characters stay in place even under an opaque colour,
      // unlike in `fill_cells`.
      cell.bg = mix(cell.bg, target.color, a);
    }
  };
  if (mask) {
    mask->clip_span(row, x0, x1, tint);
  } else {
    tint(x0, x1);
  }
}

}  // namespace gfx::cells
