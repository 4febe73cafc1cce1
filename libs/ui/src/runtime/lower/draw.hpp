#pragma once
// Small geometry and colour helpers of lowering.
#include <algorithm>

#include <gfx/geom.hpp>

namespace ui::runtime::lower::detail {

using gfx::geom::Color;
using gfx::geom::Rect;

// The colour with its alpha multiplied: an element's opacity never touches
// the colour channels.
inline Color times(Color c, float a) {
  c.a *= a;
  return c;
}

// The overlap of two rects; lengths clamped at 0.
inline Rect intersect(Rect a, Rect b) {
  const float x = std::max(a.x, b.x);
  const float y = std::max(a.y, b.y);
  const float r = std::min(a.x + a.w, b.x + b.w);
  const float bt = std::min(a.y + a.h, b.y + b.h);
  return {x, y, std::max(r - x, 0.0f), std::max(bt - y, 0.0f)};
}

inline bool empty(Rect r) { return !(r.w > 0) || !(r.h > 0); }

inline float right(Rect r) { return r.x + r.w; }
inline float bottom(Rect r) { return r.y + r.h; }

}  // namespace ui::runtime::lower::detail
