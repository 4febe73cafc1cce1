// The software window renderer: damage tracking against the last presented
// scene, clearing and rasterizing the damaged cells, presenting their rows.
#include <algorithm>
#include <cmath>

#include <gfx/font.hpp>
#include <gfx/font/shape.hpp>
#include <gfx/image.hpp>
#include <gfx/window/cpu.hpp>
#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>

namespace gfx::window::cpu {
namespace {

using scene::DrawCmd;
using I64 = std::int64_t;

// The resolver draws a rectangle of negative size with its corners swapped.
Rect upright(Rect r) {
  if (r.w < 0) {
    r.x += r.w;
    r.w = -r.w;
  }
  if (r.h < 0) {
    r.y += r.h;
    r.h = -r.h;
  }
  return r;
}

// The smallest box holding both; a NaN edge of one is passed over.
Rect unite(const Rect& a, const Rect& b) {
  const float x0 = tarn::fmin(a.x, b.x), y0 = tarn::fmin(a.y, b.y);
  return {x0, y0, tarn::fmax(a.x + a.w, b.x + b.w) - x0, tarn::fmax(a.y + a.h, b.y + b.h) - y0};
}

// The cells a changed command can touch, or nullopt when only a whole redraw
// is safe (paths, images, clips, transforms, opacity and their pops).
std::optional<Rect> bounds_of(const DrawCmd& cmd) {
  if (const auto* c = cmd.get<DrawCmd::FillRounded>()) return upright(c->rect);
  if (const auto* c = cmd.get<DrawCmd::BorderRounded>()) return upright(c->rect);
  if (const auto* c = cmd.get<DrawCmd::Text>()) {
    // Wider than its cells when proportional or enlarged: the pen advances by
    // the size even where the glyphs stay unscaled.
    const float w = c->style.font == 0 ? static_cast<float>(font::str_cells(c->text))
                                       : font::shape::measure(c->text, c->style.font);
    return Rect{c->pos.x, c->pos.y, w * tarn::fmax(c->style.size, 1.0f), 1};
  }
  if (const auto* c = cmd.get<DrawCmd::Shadow>()) {
    // Its layers grow the rectangle by 0 up to the blur, which may be
    // negative: the layers lie between those two extremes.
    const Rect& r = c->rect;
    const Rect moved{r.x + c->offset.x, r.y + c->offset.y, r.w, r.h};
    const Rect blurred{moved.x - c->blur, moved.y - c->blur, r.w + 2 * c->blur, r.h + 2 * c->blur};
    return unite(upright(moved), upright(blurred));
  }
  return std::nullopt;
}

// Whether command `at` lies inside a transform pushed by an earlier one and
// not yet popped: its boxes are then not in grid coordinates.
bool under_transform(const std::vector<DrawCmd>& cmds, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (cmds[i].get<DrawCmd::PushTransform>()) {
      ++depth;
    } else if (cmds[i].get<DrawCmd::PopTransform>() && depth > 0) {
      --depth;
    }
  }
  return depth > 0;
}

}  // namespace

std::uint32_t background_pixel(const geom::Color& c) {
  auto byte = [](float v) {
    return std::min<std::uint32_t>(tarn::sat_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f),
                                   255);
  };
  return byte(c.r) * 65536 + byte(c.g) * 256 + byte(c.b);
}

namespace {

// The commands that differ: old ones [first, old_end), new ones [first,
// new_end), between the longest equal prefix and suffix; nullopt when the
// lists are equal or only one side of an equal prefix and suffix is empty.
struct Changed {
  std::size_t first, old_end, new_end;
};

std::optional<Changed> changed_commands(const std::vector<DrawCmd>& a, const std::vector<DrawCmd>& b) {
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t p = 0;
  while (p < shorter && a[p] == b[p]) ++p;
  if (p == a.size() && p == b.size()) return std::nullopt;
  std::size_t s = 0;
  while (s < shorter - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  const std::size_t a_end = a.size() - s, b_end = b.size() - s;
  if (p == a_end && p == b_end) return std::nullopt;
  return Changed{p, a_end, b_end};
}

// A running union of boxes; a NaN edge of one is passed over.
struct Union {
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  void add(float ax0, float ay0, float ax1, float ay1) {
    if (!any) {
      x0 = ax0, y0 = ay0, x1 = ax1, y1 = ay1;
      any = true;
      return;
    }
    x0 = tarn::fmin(x0, ax0);
    y0 = tarn::fmin(y0, ay0);
    x1 = tarn::fmax(x1, ax1);
    y1 = tarn::fmax(y1, ay1);
  }
  void add(const Rect& r) { add(r.x, r.y, r.x + r.w, r.y + r.h); }
};

// Adds to `px`, in whole pixels, where two runs of cell-font text at the
// same place, in the same colour and style, draw differently; nothing where
// they draw the same. false when the pair is not of that kind.
//
// The pens are computed exactly as the framebuffer's text does, in the same
// float operations: a character drawn at the same pen in both runs draws the
// same pixels, and every glyph stays inside [floor(pen), ceil(pen + its
// cells' width)) and the line box. Unscaled and shrunk glyphs are no wider
// than their cells, and the underline spans the run's width.
bool cell_text_change(const DrawCmd& old_cmd, const DrawCmd& new_cmd, const app::Zoom& zoom, Union& px) {
  const auto* a = old_cmd.get<DrawCmd::Text>();
  const auto* b = new_cmd.get<DrawCmd::Text>();
  if (!a || !b || a->style.font != 0 || !(a->pos == b->pos) || !(a->color == b->color) ||
      !(a->style == b->style))
    return false;
  const float s = a->style.size;
  if (!(std::isfinite(s) && s > 0 && std::isfinite(a->pos.x) && std::isfinite(a->pos.y))) return false;
  const float cw = static_cast<float>(zoom.cell_width());
  const float sx = 2.0f * static_cast<float>(zoom.level()), sy = 4.0f * static_cast<float>(zoom.level());
  const float x = a->pos.x * sx, y = a->pos.y * sy;
  const float top = std::floor(y), bottom = std::ceil(y + static_cast<float>(zoom.cell_height()));
  std::string_view ta = a->text, tb = b->text;
  std::size_t ia = 0, ib = 0;
  float pa = x, pb = x, wa = 0, wb = 0;
  auto glyph = [&](float pen, float run) { px.add(std::floor(pen), top, std::ceil(pen + run), bottom); };
  while (ia < ta.size() || ib < tb.size()) {
    char32_t ca = 0, cb = 0;
    float ra = -1, rb = -1;
    if (ia < ta.size()) {
      ca = font::next_char(ta, ia);
      ra = static_cast<float>(font::char_cells(ca)) * cw;
    }
    if (ib < tb.size()) {
      cb = font::next_char(tb, ib);
      rb = static_cast<float>(font::char_cells(cb)) * cw;
    }
    const bool same = ra >= 0 && rb >= 0 && ca == cb && pa == pb;
    if (!same) {
      if (ra >= 0 && ca > 0x20) glyph(pa, ra);
      if (rb >= 0 && cb > 0x20) glyph(pb, rb);
    }
    if (ra >= 0) {
      pa += ra * s;
      wa += ra * s;
    }
    if (rb >= 0) {
      pb += rb * s;
      wb += rb * s;
    }
  }
  if (a->style.underline && !(wa == wb)) {
    px.add(std::floor(x + tarn::fmin(wa, wb)) - 1, top, std::ceil(x + tarn::fmax(wa, wb)) + 1, bottom);
  }
  return true;
}

std::optional<Rect> damage_of(const scene::Scene& prev, const scene::Scene& next, float cols, float rows,
                              const app::Zoom* zoom) {
  const Rect whole{0, 0, cols, rows};
  const auto& a = prev.cmds;
  const auto& b = next.cmds;
  const std::optional<Changed> c = changed_commands(a, b);
  if (!c) return std::nullopt;
  if (under_transform(a, c->first)) return whole;

  // Boxes in cells, grown by a cell below; and, for pairs of cell-font runs
  // compared character by character, pixels that need no growing. Pairs are
  // the changed commands side by side when both ranges are of one length.
  Union cells, pixels;
  const bool pairs = zoom && c->old_end - c->first == c->new_end - c->first;
  auto add = [&](const DrawCmd& cmd) {
    const std::optional<Rect> r = bounds_of(cmd);
    if (!r) return false;
    cells.add(*r);
    return true;
  };
  for (std::size_t i = c->first; i < c->old_end; ++i) {
    if (pairs && cell_text_change(a[i], b[i], *zoom, pixels)) continue;
    if (!add(a[i])) return whole;
    if (pairs && !add(b[i])) return whole;
  }
  if (!pairs) {
    for (std::size_t i = c->first; i < c->new_end; ++i) {
      if (!add(b[i])) return whole;
    }
  }
  Union all;
  if (cells.any) all.add(cells.x0 - 1, cells.y0 - 1, cells.x1 + 1, cells.y1 + 1);
  if (pixels.any) {
    const float cw = static_cast<float>(zoom->cell_width()), ch = static_cast<float>(zoom->cell_height());
    all.add(pixels.x0 / cw, pixels.y0 / ch, pixels.x1 / cw, pixels.y1 / ch);
  }
  if (!all.any) return std::nullopt;
  const float gx = tarn::fmax(all.x0, 0.0f), gy = tarn::fmax(all.y0, 0.0f);
  const float right = tarn::fmin(all.x1, cols), bottom = tarn::fmin(all.y1, rows);
  const Rect d{gx, gy, tarn::fmax(right - gx, 0.0f), tarn::fmax(bottom - gy, 0.0f)};
  if (!(d.w > 0 && d.h > 0)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<Rect> damage(const scene::Scene& prev, const scene::Scene& next, float cols,
                           float rows) {
  return damage_of(prev, next, cols, rows, nullptr);
}

std::optional<Rect> fine_damage(const scene::Scene& prev, const scene::Scene& next, float cols,
                                float rows, app::Zoom zoom) {
  return damage_of(prev, next, cols, rows, &zoom);
}

CpuRenderer::CpuRenderer(std::unique_ptr<platform::SoftSurface> surface)
    : surface_(std::move(surface)) {}

tarn::Result<bool, std::string> CpuRenderer::render(scene::Scene scene, std::uint32_t w,
                                                    std::uint32_t h, app::Zoom zoom) {
  const float cw = static_cast<float>(zoom.cell_width());
  const float ch = static_cast<float>(zoom.cell_height());
  const float cols = static_cast<float>(w) / cw, rows = static_cast<float>(h) / ch;

  Rect d{0, 0, cols, rows};
  const bool partial = prev_ && w == prev_width_ && h == prev_height_ && zoom == prev_zoom_ &&
                       scene.background == prev_->background && pixels_.size() == std::size_t{w} * h;
  if (partial) {
    const std::optional<Rect> changed = fine_damage(*prev_, scene, cols, rows, zoom);
    if (!changed) return false;
    d = *changed;
  }

  const std::uint32_t bg = background_pixel(scene.background);
  const std::size_t total = std::size_t{w} * h;
  if (pixels_.size() != total) pixels_.assign(total, bg);

  // The damage in whole cells: the pixels cleared are then exactly those
  // whose centres the rasterizer's region holds, so none is cleared and left
  // undrawn (a fractional edge would clear a pixel that nothing redraws).
  const I64 cx0 = std::max<I64>(tarn::sat_floor<I64>(d.x), 0);
  const I64 cy0 = std::max<I64>(tarn::sat_floor<I64>(d.y), 0);
  const I64 cx1 = std::min(tarn::sat_ceil<I64>(d.x + d.w), tarn::sat_ceil<I64>(cols));
  const I64 cy1 = std::min(tarn::sat_ceil<I64>(d.y + d.h), tarn::sat_ceil<I64>(rows));
  const I64 W = w, H = h, CW = zoom.cell_width(), CH = zoom.cell_height();
  const I64 px0 = std::min(W, cx0 * CW), px1 = std::min(W, std::max(cx1, cx0) * CW);
  const I64 py0 = std::min(H, cy0 * CH), py1 = std::min(H, std::max(cy1, cy0) * CH);
  const auto span = static_cast<std::size_t>(px1 - px0);
  auto row_at = [&](I64 y) { return pixels_.data() + static_cast<std::size_t>(y) * w + px0; };
  // A small partial frame keeps what the damaged area showed, so that only
  // the rows that really changed are presented: the damage reaches a cell
  // beyond a change. Past a quarter of the window the copy and comparison
  // would cost more than presenting the rows.
  const bool compare = partial && span * static_cast<std::size_t>(py1 - py0) <= total / 4;
  if (compare) {
    before_.resize(span * static_cast<std::size_t>(py1 - py0));
    for (I64 y = py0; y < py1; ++y)
      std::copy(row_at(y), row_at(y) + span, before_.data() + static_cast<std::size_t>(y - py0) * span);
  }
  // The rasterizer clears the cells itself, leaving alone what an opaque
  // fill covers: pixel centres in them are exactly the pixels above.
  if (cx1 > cx0 && cy1 > cy0) {
    const Rect cells{static_cast<float>(cx0), static_cast<float>(cy0), static_cast<float>(cx1 - cx0),
                     static_cast<float>(cy1 - cy0)};
    image::bands::raster_into(scene, pixels_, w, h, zoom.level(), cells, bg);
  }
  I64 show0 = py0, show1 = py1;
  if (compare) {
    auto same = [&](I64 y) {
      return std::equal(row_at(y), row_at(y) + span, before_.data() + static_cast<std::size_t>(y - py0) * span);
    };
    while (show0 < show1 && same(show0)) ++show0;
    while (show1 > show0 && same(show1 - 1)) --show1;
    if (show0 == show1) show0 = show1 = py0;
  }
  surface_->present(pixels_, w, h, static_cast<std::uint32_t>(show0), static_cast<std::uint32_t>(show1));

  prev_ = std::move(scene);
  prev_width_ = w;
  prev_height_ = h;
  prev_zoom_ = zoom;
  return true;
}

void CpuRenderer::resize(std::uint32_t, std::uint32_t) { prev_.reset(); }

void CpuRenderer::destroy() {
  prev_.reset();
  pixels_ = {};
  before_ = {};
}

app::Factory factory() {
  return [](const app::WindowHandle& window) -> tarn::Result<std::unique_ptr<app::Render>, std::string> {
    auto surface = window->create_soft_surface();
    if (!surface) return tarn::err(std::move(surface).error());
    return std::unique_ptr<app::Render>(std::make_unique<CpuRenderer>(std::move(*surface)));
  };
}

}  // namespace gfx::window::cpu
