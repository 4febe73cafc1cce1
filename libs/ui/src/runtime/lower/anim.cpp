// Animation curves and the per-key animation state lowering keeps.
#include <ui/runtime/lower/anim.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <ui/runtime/lower/lower.hpp>

#include "draw.hpp"

namespace ui::runtime::lower {

namespace anim {

// The negated test sends a zero, negative or NaN duration straight to the finished state. A start
// of minus infinity also clamps to 1. With start 10, duration 0.2 and now 10.05 the result is
// 0.25.
float progress(float now, float start, float duration) {
  if (!(duration > 0)) return 1;
  return std::clamp((now - start) / duration, 0.0f, 1.0f);
}

float ease_out(float t) {
  const float u = 1 - t;
  return 1 - u * u * u;
}

// One eased factor drives all four fields, so position and size arrive together. Halfway through,
// the factor is 0.875: an x going from 0 to 8 already stands at 7.
Rect eval_glide(const RectAnim& a, float now, float duration) {
  if (!(duration > 0)) return a.to;
  const float e = ease_out(progress(now, a.start, duration));
  return {a.from.x + (a.to.x - a.from.x) * e, a.from.y + (a.to.y - a.from.y) * e,
          a.from.w + (a.to.w - a.from.w) * e, a.from.h + (a.to.h - a.from.h) * e};
}

// Exponential approach: splitting dt over several steps ends at the same level, so the frame rate
// does not matter. Rising uses the shorter time constant; from 0 towards 1, a dt of 0.04 reaches
// about 0.63.
float step_hover(float level, float target, float dt) {
  const float tau = target > level ? 0.04f : 0.12f;
  return level + (target - level) * (1 - std::exp(-dt / tau));
}

}  // namespace anim

namespace {

using detail::times;

// Below this a hover overlay is invisible and its entry is dropped.
constexpr float kHoverFloor = 0.004f;

}  // namespace

float Lower::appear_start(Key key, float now_s, float duration) {
  const auto it = core.appear_starts.find(key);
  if (it != core.appear_starts.end()) return it->second;
  // An element already on screen counts as fully appeared.
  const float start = core.seen_last.contains(key) ? now_s - duration : now_s;
  // Stored on first sight, so later calls for this key share one start.
  core.appear_starts.emplace(key, start);
  return start;
}

void Lower::click_feedback(Key key, Rect rect, float radius, float alpha) {
  const float target = core.hovered == key ? 1.0f : 0.0f;
  const auto it = core.hover_levels.find(key);
  const float level = anim::step_hover(it == core.hover_levels.end() ? 0.0f : it->second, target, core.dt);
  if (level > kHoverFloor) {
    core.hover_levels[key] = level;
  } else if (it != core.hover_levels.end()) {
    core.hover_levels.erase(it);
  }
  // The level was stepped above, so a culled element's hover keeps fading.
  if (dry_) return;
  if (core.press && core.press->target == key && !core.press->moved) {
    scene().fill_rounded(rect, times(core.theme.press, alpha), radius);
  } else if (level > kHoverFloor) {
    scene().fill_rounded(rect, times(core.theme.hover, alpha * level), radius);
  }
}

}  // namespace ui::runtime::lower
