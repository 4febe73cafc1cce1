#pragma once
// The arithmetic scrolling shares: the overscroll range, the extent of a
// scroll view and the scroll bar's thumb.
#include <algorithm>
#include <cmath>

#include <ui/runtime/core.hpp>
#include <ui/runtime/region.hpp>

namespace ui::runtime::scroll {

// How far an offset may go past either end.
inline constexpr float OVERSCROLL = 4.0f;
// The rubber band: past an end the content follows the pointer this much.
inline constexpr float RUBBER_BAND = 0.35f;
// The smallest positive float, for divisions by a length that may be 0.
inline constexpr float TINY = 1.1920929e-7f;

inline float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }
inline Vec2 finite_or_zero(Vec2 v) { return {finite_or_zero(v.x), finite_or_zero(v.y)}; }

// Keeps an offset within the rubber band's reach: [-4, extent + 4].
inline float clamp_overscroll(float x, float extent) {
  return std::clamp(x, -OVERSCROLL, extent + OVERSCROLL);
}

// The largest in-range offset from a content and a view length: at least 0,
// and 0 for lengths that are not finite.
inline float extent(float content, float view) {
  const float e = content - view;
  return std::isfinite(e) && e > 0 ? e : 0.0f;
}
inline Vec2 extent(const RegionBase& r) { return {extent(r.content.x, r.rect.w), extent(r.content.y, r.rect.h)}; }

// The extent layout stored for the key, or (0, 0).
inline Vec2 extent_of(const UiCore& core, Key key) {
  const auto it = core.scroll_extents.find(key);
  if (it == core.scroll_extents.end()) return {};
  return {extent(it->second.x, 0), extent(it->second.y, 0)};
}

// The thumb of one scroll bar: where it starts along the bar and how long
// it is. The vertical thumb is at least 1 cell long, the horizontal one 2,
// as lowering draws them.
struct Thumb {
  float start = 0;
  float length = 0;
  float travel = 0;  // how far the thumb can move
};
inline Thumb thumb(float bar_start, float len, float content, float offset, float minimum) {
  const float length = std::max(len * len / content, minimum);
  const float range = std::max(content - len, TINY);
  return {bar_start + (offset / range) * (len - length), length, len - length};
}

}  // namespace ui::runtime::scroll
