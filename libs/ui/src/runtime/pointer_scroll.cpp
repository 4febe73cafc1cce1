// Scroll views moved by the pointer and the wheel: panning with a rubber
// band, the scroll bars' thumbs, the wheel latched to one container, and
// the horizontal swipe that stands for Alt+Left or Alt+Right. Only a scroll
// view with an explicit id keeps an offset, so only those move.
#include <algorithm>
#include <cmath>

#include "runtime/route_call.hpp"
#include "runtime/scroll_math.hpp"

namespace ui::runtime {

namespace {

using gfx::input::KeyCode;
using route::Call;

// Turns wheel events and drags into scroll offsets kept by key in the core. Dragging a thumb or
// panning writes the offset directly and drops any wheel target for that view, while the wheel
// only moves the target. grab_scrollbar() must succeed before drag_scrollbar() is of use, since it
// stores the key, axis and grab point. Each change also enters the key in the scrolled set.
constexpr float kLatchTime = 0.25f;
constexpr float kSwipeDistance = 14.0f;
constexpr float kSwipeGap = 0.25f;

// One axis of a scroll bar: the bar's start and length, the content's
// length, the offset along it and the thumb's minimum length.
struct BarAxis {
  float start, len, content, offset, minimum;
  scroll::Thumb thumb() const { return scroll::thumb(start, len, content, offset, minimum); }
};

BarAxis bar_axis(const RegionBase& r, Vec2 offset, DragAxis axis) {
  if (axis == DragAxis::Vertical) return {r.rect.y, r.rect.h, r.content.y, offset.y, 1.0f};
  return {r.rect.x, r.rect.w, r.content.x, offset.x, 2.0f};
}

bool scrolls(const Call& call, const RegionBase& r) {
  return r.kind == RegionKind::Scroll && call.core.keeps_offset(r.key);
}
bool taller(const RegionBase& r) { return r.content.y > r.rect.h; }
bool wider(const RegionBase& r) { return r.content.x > r.rect.w; }

// Adds up sideways wheel steps until they reach kSwipeDistance: three steps of -5 give -15 and
// send Alt+Left. After firing, the state stays Fired until a pause longer than kSwipeGap, so one
// long swipe acts once. If no one takes the combination, the next step tries again.
void swipe(Call& call, float dx) {
  UiCore& core = call.core;
  if (core.swipe_state != SwipeState::Idle && core.now - core.swipe_time <= kSwipeGap) {
    core.swipe_sum += dx;
  } else {
    core.swipe_sum = dx;
    core.swipe_state = SwipeState::Tracking;
  }
  if (core.swipe_state == SwipeState::Tracking && std::abs(core.swipe_sum) >= kSwipeDistance) {
    const KeyCombo combo = KeyCombo::AltKey(core.swipe_sum < 0 ? KeyCode::Left : KeyCode::Right);
    if (core.combo(core.focused, combo, call.regions, call.layer)) core.swipe_state = SwipeState::Fired;
  }
  // Set on every step, so the gap is measured from the last event and not from the swipe's start.
  core.swipe_time = core.now;
}

// The container a wheel event scrolls, if any; none also when it was a
// swipe.
std::optional<std::size_t> wheel_target(Call& call, Vec2 pos, Vec2 d) {
  UiCore& core = call.core;
  // While events keep coming within kLatchTime, the same container gets them, even if the pointer
  // has left it or another view has moved under it.
  if (core.wheel_latch && core.now - core.wheel_latch_time <= kLatchTime) {
    const Key latched = *core.wheel_latch;
    if (const auto t = call.topmost(
            [&](std::size_t, const RegionBase& r) { return r.key == latched && scrolls(call, r); })) {
      core.wheel_latch_time = core.now;
      return t;
    }
  }
  auto scroll_at = [&](auto&& pred) {
    return call.topmost_at(pos, [&](std::size_t, const RegionBase& r) { return scrolls(call, r) && pred(r); });
  };
  std::optional<std::size_t> t;
  // Mostly vertical steps prefer a view with content to scroll vertically, then a sideways one if
  // there is any sideways motion, and last any scroll view under the pointer. Mostly horizontal
  // steps without a wide view count as a swipe.
  if (std::abs(d.y) >= std::abs(d.x)) {
    t = scroll_at(taller);
    if (!t && d.x != 0) t = scroll_at(wider);
    if (!t) t = scroll_at([](const RegionBase&) { return true; });
  } else {
    t = scroll_at(wider);
    if (!t) {
      swipe(call, d.x);
      return std::nullopt;
    }
  }
  if (t) {
    core.wheel_latch = call.at(*t).key;
    core.wheel_latch_time = core.now;
  }
  return t;
}

}  // namespace

namespace pointer_scroll {

bool grab_scrollbar(Call& call, Vec2 pos) {
  UiCore& core = call.core;
  for (std::size_t i = call.regions.size(); i-- > 0;) {
    const RegionBase& r = call.at(i);
    // Goes from the topmost region down and skips views that are not live, keep no offset, hide
    // their bars or lie elsewhere.
    if (!call.live(i) || !scrolls(call, r) || r.bars_hidden || !call.hits(r.rect, pos)) continue;
    DragAxis axis;
    float along;
    // The bars take the last column and the last row. In the corner the vertical bar wins, if the
    // content is taller than the view.
    if (pos.x >= r.rect.x + r.rect.w - 1 && taller(r)) {
      axis = DragAxis::Vertical;
      along = pos.y;
    } else if (pos.y >= r.rect.y + r.rect.h - 1 && wider(r)) {
      axis = DragAxis::Horizontal;
      along = pos.x;
    } else {
      continue;
    }
    const scroll::Thumb t = bar_axis(r, core.offset_of(r.key), axis).thumb();
    // On the thumb it keeps its place under the pointer; on the track the
    // thumb's middle comes to the pointer at the first move.
    const float grab = t.start <= along && along < t.start + t.length ? along - t.start : t.length / 2;
    core.scrollbar_drag = {r.key, grab, axis};
    return true;
  }
  return false;
}

void drag_scrollbar(Call& call, Vec2 pos) {
  UiCore& core = call.core;
  const ScrollbarDrag drag = core.scrollbar_drag;
  const auto i = call.first_with(drag.key);
  if (!i) return;
  const RegionBase& r = call.at(*i);
  Vec2 offset = core.offset_of(r.key);
  const BarAxis a = bar_axis(r, offset, drag.axis);
  const scroll::Thumb t = a.thumb();
  const float along = drag.axis == DragAxis::Vertical ? pos.y : pos.x;
  // Where the thumb's start should be, as a share of its travel: pointer at 5, grab 1, bar start 0
  // and travel 8 give 0.5, half of the scrollable extent. The lower bound avoids a division by
  // zero when the thumb fills the bar.
  float ratio = (along - drag.grab - a.start) / std::max(t.travel, scroll::TINY);
  ratio = std::isfinite(ratio) ? std::clamp(ratio, 0.0f, 1.0f) : 0.0f;
  const float value = scroll::extent(a.content, a.len) * ratio;
  (drag.axis == DragAxis::Vertical ? offset.y : offset.x) = value;
  core.scrolled.insert(r.key);
  // A target left by the wheel no longer fits once the thumb sets the offset.
  core.wheel_targets.erase(r.key);
  core.scroll_offsets[r.key] = offset;
}

void on_wheel(Call& call, Vec2 pos, Vec2 d) {
  if (!std::isfinite(d.x) || !std::isfinite(d.y)) return;
  UiCore& core = call.core;
  if (const auto h = call.topmost_at(pos, [&](std::size_t i, const RegionBase&) {
        return call.regions.has(i, Handler::ScrollFn);
      })) {
    // A scroll handler that returns true takes the event, and no view moves.
    if (call.regions.scroll(*h, {call.relative(*h, pos), d})) return;
  }
  const auto t = wheel_target(call, pos, d);
  if (!t) return;
  const RegionBase& r = call.at(*t);
  const auto it = core.wheel_targets.find(r.key);
  // Starts from the pending target, not the current offset, so quick steps add up: offset 0 with
  // target 3 and a step of 3 gives target 6.
  const Vec2 from = it != core.wheel_targets.end() ? it->second : core.offset_of(r.key);
  const Vec2 ext = scroll::extent(r);
  core.scrolled.insert(r.key);
  // Clamped to the extent, so the wheel does not overscroll as pan() can.
  core.wheel_targets[r.key] = {std::clamp(from.x + d.x, 0.0f, ext.x), std::clamp(from.y + d.y, 0.0f, ext.y)};
}

}  // namespace pointer_scroll

// Returns zero for an unknown key without creating an entry.
Vec2 UiCore::offset_of(Key key) const {
  const auto it = scroll_offsets.find(key);
  return it == scroll_offsets.end() ? Vec2{} : it->second;
}

bool UiCore::keeps_offset(Key key) const { return scroll_extents.contains(key); }

void UiCore::pan(const RegionBase& scroll, float dx, float dy) {
  const Key key = scroll.key;
  if (!keeps_offset(key)) return;
  const Vec2 ext = scroll::extent(scroll);
  const Vec2 cur = offset_of(key);
  scrolled.insert(key);
  wheel_targets.erase(key);
  auto axis = [](float x, float d, float e) {
    // An axis with nothing to scroll stays at 0. Written as a negation so that a NaN extent ends
    // here too.
    if (!(e > 0)) return 0.0f;
    d = scroll::finite_or_zero(d);
    x = scroll::finite_or_zero(x);
    float t;
    // Outside the range the whole step is damped; inside it, only the part beyond the edge. With
    // extent 10, a step of 3 from 9 reaches 12, so the 2 beyond the edge are multiplied by
    // RUBBER_BAND.
    if (x < 0 || x > e) {
      t = x + d * scroll::RUBBER_BAND;
    } else {
      t = x + d;
      if (t < 0) {
        t *= scroll::RUBBER_BAND;
      } else if (t > e) {
        t = e + (t - e) * scroll::RUBBER_BAND;
      }
    }
    return scroll::clamp_overscroll(t, e);
  };
  scroll_offsets[key] = {axis(cur.x, dx, ext.x), axis(cur.y, dy, ext.y)};
}

}  // namespace ui::runtime
