// The primary button and the pointer: capture by pointer handlers, the
// press that becomes a click or a drag once it leaves the slop, text and
// screen selection by dragging, panning and flinging scroll views; the
// right click and dropped files.
#include <algorithm>
#include <cmath>

#include <tarn/saturate.hpp>
#include <ui/runtime/editing.hpp>

#include "runtime/route_call.hpp"

namespace ui::runtime {

namespace {

using element::PointerPhase;
using route::Call;

// Turns presses, moves and releases into handler calls, focus, cursors, selections and scrolling,
// with the gesture's state kept in the core between events. A press goes to a pointer handler,
// which may capture it, else to a scroll bar, else it is stored as a press gesture. Moves are
// handled in the same order of precedence, and without any of the three they only hover. A release
// clears this state before it calls handlers; a stored press then ends as a drag if it left the
// slop, otherwise as a click.
constexpr float kSlop = 1.0f;
constexpr float kMinInterval = 0.001f;
constexpr float kFlingSpeed = 2.0f;
constexpr float kFlingWindow = 0.1f;

// Negative coordinates become cell 0, so (3.7, -0.2) gives (3, 0).
CellPos cell_of(Vec2 p) {
  return {tarn::sat_cast<std::uint64_t>(std::floor(std::max(p.x, 0.0f))),
          tarn::sat_cast<std::uint64_t>(std::floor(std::max(p.y, 0.0f)))};
}

bool takes_press(const Call& call, std::size_t i) {
  return call.at(i).focusable || call.regions.has(i, Handler::Click);
}

// Focus follows a press or click, except on elements above the layers.
void focus_on(Call& call, std::size_t i) {
  const RegionBase& r = call.at(i);
  if (r.focusable && !r.ignore_layers) call.core.focused = r.key;
}

// A move does one thing: it extends an input's selection, else the screen selection, else it pans.
// The velocity is tracked first, whenever a scroll view lies under the press.
void press_moved(Call& call, PressGesture& p, Vec2 pos, Vec2 delta) {
  UiCore& core = call.core;
  if (p.scroll) {
    const float interval = core.now - p.move_time;
    // Skips intervals so short that dividing by them would give huge velocities.
    if (interval > kMinInterval) {
      // Blends 60% of the old velocity with 40% of the new. The sign is reversed because the
      // offset grows as the pointer goes up or left: from rest, a move of -2 in 0.1 gives +8.
      p.velocity = {0.6f * p.velocity.x - 0.4f * delta.x / interval,
                    0.6f * p.velocity.y - 0.4f * delta.y / interval};
      p.move_time = core.now;
    }
  }
  if (p.input) {
    // Looked up by key on each event, since an index need not hold from one event to the next. If
    // the input is gone, the move can still pan.
    if (const auto i = call.first_with(*p.input)) {
      core.focused = *p.input;
      // Inserts only when no anchor exists, so the anchor stays where the press began while the
      // cursor follows the pointer.
      core.anchors.try_emplace(*p.input, editing::click_cursor(call.at(*i), p.start));
      core.cursors[*p.input] = editing::click_cursor(call.at(*i), pos);
      return;
    }
  }
  if (p.selects) {
    // A selection begun inside a scroll view carries that view's rectangle as its clip.
    std::optional<Rect> clip;
    if (p.scroll) {
      if (const auto s = call.first_with(*p.scroll)) clip = call.at(*s).rect;
    }
    if (!core.screen_selection) core.screen_selection = ScreenSelection{cell_of(p.start), {}, {}};
    core.screen_selection->head = cell_of(pos);
    core.screen_selection->clip = clip;
    return;
  }
  if (p.scroll) {
    // Negated so that the content follows the pointer.
    if (const auto s = call.first_with(*p.scroll)) core.pan(call.at(*s), -delta.x, -delta.y);
  }
}

// A release that moved: the end of a text drag, a screen selection to copy,
// or a scroll view let go, flung when it moved fast enough.
void drag_ended(Call& call, const PressGesture& p, Vec2 pos) {
  UiCore& core = call.core;
  if (p.input) {
    if (const auto i = call.first_with(*p.input)) {
      core.cursors[*p.input] = editing::click_cursor(call.at(*i), pos);
      return;
    }
  }
  if (p.selects && core.screen_selection) {
    core.copy_selection = true;
    return;
  }
  if (!p.scroll || !core.keeps_offset(*p.scroll)) return;
  const auto s = call.first_with(*p.scroll);
  if (!s) return;
  const RegionBase& r = call.at(*s);
  Vec2 v = p.velocity;
  // An axis whose content fits cannot be flung.
  if (!(r.content.x > r.rect.w)) v.x = 0;
  if (!(r.content.y > r.rect.h)) v.y = 0;
  // Needs speed and a recent move: a pointer that rests longer than kFlingWindow before letting go
  // does not fling.
  if (std::max(std::abs(v.x), std::abs(v.y)) >= kFlingSpeed && core.now - p.move_time <= kFlingWindow) {
    core.fling_velocities[*p.scroll] = v;
  } else {
    // A zero velocity lets the spring bring an overscrolled offset back.
    core.fling_velocities.try_emplace(*p.scroll, Vec2{});
  }
}

}  // namespace

namespace pointer {

void on_down(Call& call, Vec2 pos) {
  UiCore& core = call.core;
  core.pointer = pos;
  core.press.reset();
  core.screen_selection.reset();

  if (const auto h = call.topmost_at(pos, [&](std::size_t i, const RegionBase&) {
        return call.regions.has(i, Handler::PointerFn);
      })) {
    // A handler that returns false declines the press, which then goes on to the scroll bars and
    // the ordinary gesture.
    if (call.regions.pointer(*h, {call.relative(*h, pos), PointerPhase::Down})) {
      core.captured = call.at(*h).key;
      focus_on(call, *h);
      return;
    }
  }
  if (pointer_scroll::grab_scrollbar(call, pos)) return;

  PressGesture p;
  if (const auto t = call.topmost_at(pos, [&](std::size_t i, const RegionBase&) { return takes_press(call, i); })) {
    const RegionBase& r = call.at(*t);
    p.target = r.key;
    if (r.kind == RegionKind::Input) {
      core.anchors.erase(r.key);
      p.input = r.key;
    }
  }
  // The target, the text and the scroll view are looked up separately, so one press on a button
  // can still become a click, a selection or a pan, depending on how it moves. An input excludes
  // the screen selection.
  if (!p.input) {
    p.selects = call.topmost_at(pos, [](std::size_t, const RegionBase& r) { return r.kind == RegionKind::Text; })
                    .has_value();
  }
  if (const auto s =
          call.topmost_at(pos, [](std::size_t, const RegionBase& r) { return r.kind == RegionKind::Scroll; })) {
    p.scroll = call.at(*s).key;
  }
  p.start = p.current = pos;
  p.start_time = p.move_time = core.now;
  // Pressing a view that is still gliding stops it, and held_scroll marks it as held until the
  // release.
  if (p.scroll && core.keeps_offset(*p.scroll)) {
    core.fling_velocities.erase(*p.scroll);
    core.held_scroll = p.scroll;
  }
  core.press = p;
}

void on_move(Call& call, Vec2 pos) {
  UiCore& core = call.core;
  core.pointer = pos;
  if (core.captured) {
    const auto i = call.first_with(*core.captured);
    if (i && call.regions.has(*i, Handler::PointerFn)) {
      call.regions.pointer(*i, {call.relative(*i, pos), PointerPhase::Move});
    }
    // Returns even when the captured region is gone, so a captured pointer does not hover or
    // scroll other elements.
    return;
  }
  if (core.scrollbar_drag.axis != DragAxis::None) {
    pointer_scroll::drag_scrollbar(call, pos);
    return;
  }
  if (!core.press) {
    const auto h = call.topmost_at(pos, [&](std::size_t i, const RegionBase&) {
      return takes_press(call, i) || call.regions.has(i, Handler::PointerFn);
    });
    // The hovered key and the Hover message can go to different regions: a clickable element on
    // top takes the hover, while a pointer handler beneath still gets the message.
    core.hovered = h ? std::optional<Key>(call.at(*h).key) : std::nullopt;
    if (const auto ph = call.topmost_at(pos, [&](std::size_t i, const RegionBase&) {
          return call.regions.has(i, Handler::PointerFn);
        })) {
      call.regions.pointer(*ph, {call.relative(*ph, pos), PointerPhase::Hover});
    }
    return;
  }
  PressGesture& p = *core.press;
  const Vec2 prev = p.current;
  p.current = pos;
  if (!p.moved) {
    // Compares the larger axis: an offset of (0.6, 0.9) is still a click. Once moved is set,
    // coming back to the start does not undo it.
    if (std::max(std::abs(pos.x - p.start.x), std::abs(pos.y - p.start.y)) < kSlop) return;
    p.moved = true;
  }
  press_moved(call, p, pos, {pos.x - prev.x, pos.y - prev.y});
}

void on_up(Call& call, Vec2 pos) {
  UiCore& core = call.core;
  core.pointer = pos;
  core.scrollbar_drag.axis = DragAxis::None;
  if (core.captured) {
    // The key is copied and the capture cleared before the handler runs, so it does not see a
    // gesture that is already over.
    const Key key = *core.captured;
    core.captured.reset();
    core.press.reset();
    const auto i = call.first_with(key);
    if (i && call.regions.has(*i, Handler::PointerFn)) {
      call.regions.pointer(*i, {call.relative(*i, pos), PointerPhase::Up});
    }
    return;
  }
  if (!core.press) {
    core.held_scroll.reset();
    return;
  }
  const PressGesture p = *core.press;
  core.press.reset();
  core.held_scroll.reset();
  if (p.moved) {
    drag_ended(call, p, pos);
    return;
  }

  std::optional<std::size_t> clicked;
  // A click needs the release to hit a region with the pressed key; sliding onto another element
  // within the slop clicks neither.
  if (p.target) {
    for (std::size_t i = 0; i < call.regions.size(); ++i) {
      if (call.at(i).key == *p.target && call.hits(call.at(i).rect, pos)) {
        clicked = i;
        break;
      }
    }
  }
  if (clicked) {
    const RegionBase& r = call.at(*clicked);
    focus_on(call, *clicked);
    if (r.kind == RegionKind::Input) {
      core.cursors[r.key] = editing::click_cursor(r, pos);
      ++core.click_count;
    } else if (call.regions.has(*clicked, Handler::Key)) {
      ++core.click_count;
    }
    call.regions.send(*clicked, Handler::Click);
    return;
  }
  // Without a click, active-layer regions that the point misses are told from the top down, until
  // one accepts.
  for (std::size_t i = call.regions.size(); i-- > 0;) {
    const RegionBase& r = call.at(i);
    if (r.layer != call.layer || call.hits(r.rect, pos)) continue;
    if (call.regions.send(i, Handler::ClickOutside)) return;
  }
}

void on_right_click(Call& call, Vec2 pos) {
  call.core.pointer = pos;
  if (const auto i = call.topmost_at(pos, [&](std::size_t k, const RegionBase&) {
        return call.regions.has(k, Handler::RightClick);
      })) {
    call.regions.send(*i, Handler::RightClick);
  }
}

void on_file_drop(Call& call, const std::string& path) {
  // A drop has no position, so live regions are asked from the top down. A handler that returns
  // false passes the file to the next.
  call.topmost([&](std::size_t i, const RegionBase&) {
    return call.regions.has(i, Handler::FileDrop) && call.regions.file_drop(i, path);
  });
}

}  // namespace pointer

void UiCore::arm_long_press() {}

}  // namespace ui::runtime
