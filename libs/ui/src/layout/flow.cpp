// Rows and columns in two passes: the first sums fixed sizes, fill weights and
// natural sizes along the main axis; the second hands out the rest.
#include <ui/layout/flow.hpp>

#include <algorithm>
#include <vector>

#include "common.hpp"

namespace ui::layout::flow {

namespace {

using element::Align;
using element::Size;

// The main-axis size a natural-sized child asks for: its wrapped height at
// the column's width, or its natural width in a row.
Vec2 measure_main(const ElementBase& child, bool vertical, float inner_w) {
  return vertical ? wrapped_size(child, inner_w) : intrinsic(child);
}

}  // namespace

LNode arrange_flow(const ElementBase& el, Rect rect, bool vertical, const ScrollFn& scroll,
                   bool snap) {
  const std::size_t n = el.child_count();
  const Rect inner = detail::inner_rect(el, rect);
  const float main_inner = vertical ? inner.h : inner.w;
  const float cross_inner = vertical ? inner.w : inner.h;
  const float gap = el.attrs.gap;

  // First pass. A natural child's measurement is kept for the second pass,
  // which would otherwise measure it again to the same result.
  std::vector<Vec2> measured(n);
  float used = detail::gaps(gap, n);
  float weights = 0;
  float autos = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ElementBase& child = el.child(i);
    const Size& s = vertical ? child.attrs.height : child.attrs.width;
    if (s.is_fixed()) {
      used += s.value;
    } else if (s.is_fill()) {
      weights += s.value;
    } else {
      measured[i] = measure_main(child, vertical, inner.w);
      const float m = vertical ? measured[i].y : measured[i].x;
      used += m;
      autos += m;
    }
  }

  const float shrink =
      (!vertical && used > inner.w && autos > 0) ? std::max((autos + inner.w - used) / autos, 0.0f)
                                                 : 1.0f;
  const float free = std::max(main_inner - used, 0.0f);
  const float start = weights > 0 ? 0.0f : detail::justify_start(el.attrs.justify, free, snap);

  LNode node{{}, rect, {rect.w, rect.h}};
  node.children.reserve(n);
  float pos = (vertical ? inner.y : inner.x) + start;
  for (std::size_t i = 0; i < n; ++i) {
    const ElementBase& child = el.child(i);
    const Size& ms = vertical ? child.attrs.height : child.attrs.width;
    const Size& cs = vertical ? child.attrs.width : child.attrs.height;
    float main;
    if (ms.is_fixed()) {
      main = ms.value;
    } else if (ms.is_fill()) {
      main = weights > 0 ? free * ms.value / weights : 0.0f;
    } else {
      main = (vertical ? measured[i].y : measured[i].x) * shrink;
    }

    float cross;
    if (cs.is_fill()) {
      cross = cross_inner;
    } else if (cs.is_fixed()) {
      cross = std::min(cs.value, cross_inner);
    } else if (el.attrs.align == Align::Stretch && detail::stretches(child)) {
      cross = cross_inner;
    } else if (vertical) {
      const Vec2 m = ms.is_auto() ? measured[i] : wrapped_size(child, inner.w);
      cross = std::min(m.x, cross_inner);
    } else {
      cross = std::min(wrapped_size(child, main).y, cross_inner);
    }
    const float offset = detail::align_offset(el.attrs.align, cross_inner - cross, snap);

    const Rect r = vertical ? Rect{inner.x + offset, pos, cross, main}
                            : Rect{pos, inner.y + offset, main, cross};
    node.children.push_back(arrange(child, r, scroll, snap));
    pos += main + gap;
  }
  return node;
}

}  // namespace ui::layout::flow
