// The software window renderer: damage tracking against the last presented
// scene, clearing and rasterizing the damaged cells, presenting their rows.
#include <algorithm>
#include <cmath>

#include <gfx/font.hpp>
#include <gfx/font/shape.hpp>
#include <gfx/image.hpp>
#include <gfx/window/cpu.hpp>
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
  const float x0 = std::fmin(a.x, b.x), y0 = std::fmin(a.y, b.y);
  return {x0, y0, std::fmax(a.x + a.w, b.x + b.w) - x0, std::fmax(a.y + a.h, b.y + b.h) - y0};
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
    return Rect{c->pos.x, c->pos.y, w * std::fmax(c->style.size, 1.0f), 1};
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

std::optional<Rect> damage(const scene::Scene& prev, const scene::Scene& next, float cols,
                           float rows) {
  const Rect whole{0, 0, cols, rows};
  const auto& a = prev.cmds;
  const auto& b = next.cmds;
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t p = 0;
  while (p < shorter && a[p] == b[p]) ++p;
  if (p == a.size() && p == b.size()) return std::nullopt;
  std::size_t s = 0;
  while (s < shorter - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  const std::size_t a_end = a.size() - s, b_end = b.size() - s;
  if (p == a_end && p == b_end) return std::nullopt;
  if (under_transform(a, p)) return whole;

  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  auto add = [&](const DrawCmd& cmd) {
    const std::optional<Rect> r = bounds_of(cmd);
    if (!r) return false;
    if (!any) {
      x0 = r->x;
      y0 = r->y;
      x1 = r->x + r->w;
      y1 = r->y + r->h;
      any = true;
    } else {
      x0 = std::fmin(x0, r->x);
      y0 = std::fmin(y0, r->y);
      x1 = std::fmax(x1, r->x + r->w);
      y1 = std::fmax(y1, r->y + r->h);
    }
    return true;
  };
  for (std::size_t i = p; i < a_end; ++i) {
    if (!add(a[i])) return whole;
  }
  for (std::size_t i = p; i < b_end; ++i) {
    if (!add(b[i])) return whole;
  }
  const float gx = std::fmax(x0 - 1, 0.0f), gy = std::fmax(y0 - 1, 0.0f);
  const float right = std::fmin(x1 + 1, cols), bottom = std::fmin(y1 + 1, rows);
  const Rect d{gx, gy, std::fmax(right - gx, 0.0f), std::fmax(bottom - gy, 0.0f)};
  if (!(d.w > 0 && d.h > 0)) return std::nullopt;
  return d;
}

CpuRenderer::CpuRenderer(std::unique_ptr<platform::SoftSurface> surface)
    : surface_(std::move(surface)) {}

tarn::Result<bool, std::string> CpuRenderer::render(scene::Scene scene, std::uint32_t w,
                                                    std::uint32_t h, app::Zoom zoom) {
  const float cw = static_cast<float>(zoom.cell_width());
  const float ch = static_cast<float>(zoom.cell_height());
  const float cols = static_cast<float>(w) / cw, rows = static_cast<float>(h) / ch;

  Rect d{0, 0, cols, rows};
  if (prev_ && w == prev_width_ && h == prev_height_ && zoom == prev_zoom_ &&
      scene.background == prev_->background) {
    const std::optional<Rect> changed = damage(*prev_, scene, cols, rows);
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
  for (I64 y = py0; y < py1; ++y) {
    auto* row = pixels_.data() + static_cast<std::size_t>(y) * w;
    std::fill(row + px0, row + px1, bg);
  }
  if (cx1 > cx0 && cy1 > cy0) {
    const Rect cells{static_cast<float>(cx0), static_cast<float>(cy0), static_cast<float>(cx1 - cx0),
                     static_cast<float>(cy1 - cy0)};
    image::bands::raster_into(scene, pixels_, w, h, zoom.level(), cells);
  }
  surface_->present(pixels_, w, h, static_cast<std::uint32_t>(py0), static_cast<std::uint32_t>(py1));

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
}

app::Factory factory() {
  return [](const app::WindowHandle& window) -> tarn::Result<std::unique_ptr<app::Render>, std::string> {
    auto surface = window->create_soft_surface();
    if (!surface) return tarn::err(std::move(surface).error());
    return std::unique_ptr<app::Render>(std::make_unique<CpuRenderer>(std::move(*surface)));
  };
}

}  // namespace gfx::window::cpu
