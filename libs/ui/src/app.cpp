// The parts of the application runtime that do not depend on the
// application: the frame's local context, the window's cursor and
// text-entry state, and the commands passed back to the backend.
#include <ui/app.hpp>

#include <algorithm>

#include "runtime/route_call.hpp"

namespace ui::app {

// Moves a frame between the window's coordinates and the area inside its insets. On the way in,
// local_context shrinks the size and shifts pointer positions back by the left and top insets; on
// the way out, place offsets the scene by the same two amounts. window_state queues its cursor and
// text-entry commands on the local context, so they reach the outer one only when forward runs
// after it.
InputEvent shift_event(const InputEvent& event, float dx, float dy) {
  InputEvent out = event;
  auto shift = [&](gfx::geom::Vec2& p) {
    p.x += dx;
    p.y += dy;
  };
  if (auto* e = out.get<InputEvent::PointerDown>()) shift(e->pos);
  if (auto* e = out.get<InputEvent::PointerUp>()) shift(e->pos);
  if (auto* e = out.get<InputEvent::PointerMove>()) shift(e->pos);
  if (auto* e = out.get<InputEvent::Wheel>()) shift(e->pos);
  return out;
}

namespace detail {

FrameCtx local_context(const FrameCtx& ctx, std::vector<InputEvent>& shifted) {
  FrameCtx local;
  local.time = ctx.time;
  local.cell_px = ctx.cell_px;
  local.frame_stats = ctx.frame_stats;
  const gfx::input::Insets& in = ctx.insets;
  // Each length stays at least 1: a width of 10 with insets of 6 and 5 gives 1, not -1.
  local.size = {std::max(ctx.size.x - in.left - in.right, 1.0f), std::max(ctx.size.y - in.top - in.bottom, 1.0f)};
  if (in == gfx::input::Insets{}) {
    local.events = ctx.events;
    return local;
  }
  // The buffer is the caller's and may hold an earlier frame's events, which would be delivered
  // again without the clear.
  shifted.clear();
  shifted.reserve(ctx.events.size());
  for (const InputEvent& e : ctx.events) shifted.push_back(shift_event(e, -in.left, -in.top));
  local.events = shifted;
  return local;
}

// The cursor command goes out on each call, the text-entry command only when the state differs
// from `sent`; an empty `sent` forces the first one.
void window_state(runtime::UiCore& core, const runtime::Regions& regions, std::optional<TextEntry>& sent,
                  FrameCtx& local) {
  local.window_cmd(WindowCmd::SetCursor, static_cast<std::uint8_t>(core.cursor_shape(regions)));

  const runtime::route::RegionsAt at{regions, runtime::route::active_layer(regions)};
  bool allowed = false;
  if (const auto f = at.focused(core)) {
    allowed = regions[*f].kind == runtime::RegionKind::Input || regions.has(*f, element::Handler::Key);
  }
  const TextEntry now{allowed, core.focused.value_or(0), core.click_count};
  // A click into the focused input sends the state again.
  const bool changed = !sent || sent->allowed != allowed || (allowed && sent->focused != now.focused) ||
                       sent->clicks != now.clicks;
  if (!changed) return;
  local.window_cmd(WindowCmd::SetImeAllowed, allowed ? 1 : 0);
  sent = now;
}

void forward(const FrameCtx& local, FrameCtx& ctx) {
  for (const WindowCmd& c : local.cmds) ctx.window_cmd(c.tag, c.payload);
}

void place(Scene& scene, const FrameCtx& ctx) { scene.offset(ctx.insets.left, ctx.insets.top); }

}  // namespace detail

}  // namespace ui::app
