// Scroll animation between builds: wheel easing toward a target, the decay
// of a fling, and the spring that brings an overscrolled offset back to the
// nearest end.
//
// The spring is stiff (220 per cell) and strongly damped (24 per second), so
// one explicit step per frame diverges once a frame lasts 0.064 s or more;
// it is integrated in equal sub-steps of at most 1/120 s instead, which keeps
// every dt up to the 0.1 s a build allows stable.
#include <ui/runtime/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/scroll_math.hpp"

namespace ui::runtime {

namespace {

constexpr float kEaseTime = 0.06f;
constexpr float kSnap = 0.05f;
constexpr float kFlingTime = 0.35f;
constexpr float kStiffness = 220.0f;
constexpr float kDamping = 24.0f;
constexpr float kSettleSpeed = 0.5f;
constexpr float kSettleDistance = 0.05f;
constexpr float kMaxStep = 1.0f / 120.0f;

// One sub-step of one axis: the spring outside [0, extent], the fling's
// decay inside it.
void step_axis(float& x, float& v, float extent, float h, float decay) {
  const float over = x < 0 ? x : (x > extent ? x - extent : 0.0f);
  if (over != 0) {
    v += h * (-kStiffness * over - kDamping * v);
    x += h * v;
    const float rest = over < 0 ? 0.0f : extent;
    if (std::abs(v) < kSettleSpeed && std::abs(x - rest) <= kSettleDistance) {
      x = rest;
      v = 0;
    }
  } else {
    v *= decay;
    x += h * v;
  }
  x = scroll::clamp_overscroll(x, extent);
}

bool in_range(float x, float extent) { return x >= 0 && x <= extent; }

}  // namespace

void UiCore::ease_scrolls() {
  if (wheel_targets.empty()) return;
  const float k = 1 - std::exp(-dt / kEaseTime);
  std::vector<Key> finished;
  for (const auto& [key, target] : wheel_targets) {
    const Vec2 cur = offset_of(key);
    Vec2 next{cur.x + k * (target.x - cur.x), cur.y + k * (target.y - cur.y)};
    const bool close = std::abs(target.x - next.x) < kSnap && std::abs(target.y - next.y) < kSnap;
    // A broken offset jumps to the target rather than staying broken.
    if (close || !std::isfinite(next.x) || !std::isfinite(next.y)) {
      next = target;
      finished.push_back(key);
    }
    scroll_offsets[key] = next;
    scrolled.insert(key);
  }
  for (Key key : finished) wheel_targets.erase(key);
}

void UiCore::step_scroll_physics() {
  if (!(dt > 0)) return;
  std::vector<Key> keys;
  keys.reserve(fling_velocities.size());
  for (const auto& [key, v] : fling_velocities) keys.push_back(key);
  for (const auto& [key, off] : scroll_offsets) {
    if (fling_velocities.contains(key)) continue;
    const Vec2 ext = scroll::extent_of(*this, key);
    // A non-finite offset is out of range too: the step resets it.
    if (!(in_range(off.x, ext.x) && in_range(off.y, ext.y))) keys.push_back(key);
  }

  const int steps = std::max(1, static_cast<int>(std::ceil(dt / kMaxStep)));
  const float h = dt / static_cast<float>(steps);
  const float decay = std::exp(-h / kFlingTime);
  for (Key key : keys) {
    if (held_scroll == key) continue;
    const Vec2 ext = scroll::extent_of(*this, key);
    Vec2 off = scroll::finite_or_zero(offset_of(key));
    const auto fling = fling_velocities.find(key);
    Vec2 v = scroll::finite_or_zero(fling == fling_velocities.end() ? Vec2{} : fling->second);
    for (int i = 0; i < steps; ++i) {
      step_axis(off.x, v.x, ext.x, h, decay);
      step_axis(off.y, v.y, ext.y, h, decay);
    }
    scroll_offsets[key] = off;
    scrolled.insert(key);
    if (std::abs(v.x) < kSettleSpeed && std::abs(v.y) < kSettleSpeed && in_range(off.x, ext.x) &&
        in_range(off.y, ext.y)) {
      fling_velocities.erase(key);
    } else {
      fling_velocities[key] = v;
    }
  }
}

}  // namespace ui::runtime
