#pragma once
// Arithmetic shared by the layout of rows, columns and wraps.
#include <algorithm>
#include <cmath>

#include <ui/layout/layout.hpp>

namespace ui::layout::detail {

using element::Align;
using element::Justify;
using element::Size;

inline float pad_x(const ElementBase& el) {
  return el.attrs.padding.left + el.attrs.padding.right;
}
inline float pad_y(const ElementBase& el) {
  return el.attrs.padding.top + el.attrs.padding.bottom;
}

// The rect minus the padding, lengths clamped at 0.
inline Rect inner_rect(const ElementBase& el, Rect r) {
  return {r.x + el.attrs.padding.left, r.y + el.attrs.padding.top, std::max(r.w - pad_x(el), 0.0f),
          std::max(r.h - pad_y(el), 0.0f)};
}

// Containers and scroll views fill the cross axis of a stretching parent.
inline bool stretches(const ElementBase& el) {
  return element::is_container(el.tag()) || el.tag() == element::kind::Tag::Scroll;
}

// Half the slack, at least 0; whole cells when snapping.
inline float centred(float slack, bool snap) {
  const float v = std::max(slack * 0.5f, 0.0f);
  return snap ? std::floor(v) : v;
}

inline float justify_start(Justify j, float free, bool snap) {
  switch (j) {
    case Justify::Center:
      return centred(free, snap);
    case Justify::End:
      return free;
    case Justify::Start:
      break;
  }
  return 0;
}

inline float align_offset(Align a, float slack, bool snap) {
  switch (a) {
    case Align::Center:
      return centred(slack, snap);
    case Align::End:
      return std::max(slack, 0.0f);
    case Align::Stretch:
      break;
  }
  return 0;
}

inline float gaps(float gap, std::size_t n) { return n > 0 ? gap * static_cast<float>(n - 1) : 0.0f; }

// A wrap child's width: fixed, or natural (fill counts as natural).
inline float natural_width(const ElementBase& el) {
  return el.attrs.width.is_fixed() ? el.attrs.width.value : intrinsic(el).x;
}

}  // namespace ui::layout::detail
