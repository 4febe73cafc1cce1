// The parts of the build pass that do not depend on the message type: the
// clock and the scroll animation before layout, the scroll callback layout
// calls, and after lowering the dropping of state that vanished with its
// element and the screen selection's highlight; then the cursor shape and
// the viewport messages the runtime asks for.
#include <algorithm>
#include <cmath>

#include <tarn/saturate.hpp>
#include <ui/element/element.hpp>
#include <ui/runtime/core.hpp>
#include <ui/runtime/regions.hpp>
#include <ui/runtime/selection.hpp>

#include "runtime/route_call.hpp"
#include "runtime/scroll_math.hpp"

namespace ui::runtime {

namespace {

// Upper bound of one time step: after a pause of 3.0 the clock's dt is 0.1, so animations do not
// jump.
constexpr float kMaxDt = 0.1f;
constexpr float kHighlightAlpha = 0.35f;

template <class Map>
void keep_only(Map& map, const KeySet& seen) {
  std::erase_if(map, [&](const auto& kv) { return !seen.contains(kv.first); });
}

// A reveal request moves the view only when it asks for something new, so
// that repeating it in every build never undoes the user's own scrolling.
bool fresh_reveal(UiCore& core, Key id, const element::ScrollTo& to, Vec2 content) {
  // The first request of a key is always fresh. The content size is part of the comparison, so an
  // unchanged request applies again once the content has been resized.
  const RevealSeen now{to.reveal, to.revision, content};
  auto [it, first] = core.reveals.try_emplace(id, now);
  if (first) return true;
  const RevealSeen& was = it->second;
  const bool same = was.reveal == now.reveal && was.revision == now.revision && was.content == now.content;
  it->second = now;
  return !same;
}

// Moves the offset no further than needed to show the range. With a view of 100 at offset 50, an
// item at 20 gives 20, an item of length 30 at 140 gives 170 - 100 = 70, and one at 60 leaves 50.
float reveal_axis(float offset, float at, float len, float view) {
  if (at < offset) return at;
  if (at + len > offset + view) return at + len - view;
  return offset;
}

}  // namespace

Rect UiCore::begin_build(const FrameCtx& ctx) {
  const float t = ctx.time;
  const float d = t - last_time;
  // A clock that runs backwards gives a step of 0, and so does a difference that is infinite or
  // not a number.
  dt = std::isfinite(d) ? std::clamp(d, 0.0f, kMaxDt) : 0.0f;
  last_time = t;
  now = t;
  whole_cells = !ctx.cell_px.has_value();

  ease_scrolls();
  step_scroll_physics();
  arm_long_press();

  const std::pair<std::uint64_t, std::uint64_t> cells{tarn::sat_cast<std::uint64_t>(std::trunc(ctx.size.x)),
                                                      tarn::sat_cast<std::uint64_t>(std::trunc(ctx.size.y))};
  // Sizes are compared in whole cells: going from 80.2 to 80.7 columns keeps the screen selection,
  // going to 81 drops it.
  if (viewport_size != cells) {
    viewport_size = cells;
    screen_selection.reset();
  }
  return {0, 0, ctx.size.x, ctx.size.y};
}

// Starts from the stored offset, applies the element's own scroll request, clamps, and stores the
// result for the next build. An element without an id starts from zero each time and leaves
// nothing behind.
Vec2 UiCore::scroll_layout(const element::ElementBase& el, Rect rect, Vec2 content) {
  const std::optional<std::uint64_t>& id = el.attrs.id;
  Vec2 offset = id ? offset_of(*id) : Vec2{};
  const Vec2 ext{scroll::extent(content.x, rect.w), scroll::extent(content.y, rect.h)};
  const std::optional<element::ScrollTo>& to = el.attrs.rare().scroll_to;
  // For an id in `scrolled` the element's request is skipped and the stored offset stands.
  if (to && !(id && scrolled.contains(*id))) {
    using Tag = element::ScrollTo::Tag;
    switch (to->tag) {
      case Tag::Offset: offset = to->offset; break;
      case Tag::End: offset.y = ext.y; break;
      case Tag::Reveal:
        if (!id || fresh_reveal(*this, *id, *to, content)) {
          offset.x = reveal_axis(offset.x, to->reveal.x, to->reveal.w, rect.w);
          offset.y = reveal_axis(offset.y, to->reveal.y, to->reveal.h, rect.h);
        }
        break;
    }
  }
  offset = {scroll::clamp_overscroll(scroll::finite_or_zero(offset.x), ext.x),
            scroll::clamp_overscroll(scroll::finite_or_zero(offset.y), ext.y)};
  if (id) {
    scroll_offsets[*id] = offset;
    scroll_extents[*id] = ext;
  }
  return offset;
}

void UiCore::end_build(KeySet&& seen, gfx::scene::Scene& scene) {
  // Focus and capture must not outlive their element, so they are checked against the same set as
  // the per-key maps below.
  if (focused && !seen.contains(*focused)) focused.reset();
  if (captured && !seen.contains(*captured)) captured.reset();

  keep_only(appear_starts, seen);
  keep_only(hover_levels, seen);
  keep_only(wheel_targets, seen);
  keep_only(fling_velocities, seen);
  keep_only(scroll_extents, seen);
  keep_only(rect_anims, seen);
  keep_only(cursors, seen);
  keep_only(anchors, seen);
  keep_only(input_texts, seen);
  keep_only(focus_signals, seen);
  keep_only(scroll_offsets, seen);
  keep_only(viewports, seen);
  keep_only(reveals, seen);
  // The order matters: the maps above still read `seen`, and the previous set has to be moved out
  // before `seen_last` is overwritten.
  spare_seen_ = std::move(seen_last);
  seen_last = std::move(seen);

  selection_text.reset();
  if (!screen_selection) {
    // A copy request without a selection is dropped here, so it cannot fire later when a selection
    // appears.
    copy_selection = false;
    return;
  }
  const auto [cols, rows] = viewport_size.value_or(std::pair<std::uint64_t, std::uint64_t>{});
  const auto cells = [](std::uint64_t n) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
  };
  // The text is extracted before the highlight is filled into the same scene.
  selection::Extracted sel = selection::extract(scene, cells(cols), cells(rows), *screen_selection);
  Color highlight = theme.accent;
  // Scaling keeps the theme's own transparency: an accent alpha of 0.8 becomes 0.28.
  highlight.a *= kHighlightAlpha;
  for (const Rect& r : sel.rects) scene.fill(r, highlight);
  if (!sel.text.empty()) selection_text = std::move(sel.text);
  const bool copy = copy_selection;
  copy_selection = false;
  if (copy && selection_text) selection::copy_to_clipboard(*selection_text);
}

// Walks from the last region to the first, and the first hit that is a control or clickable
// decides. Plain text is only remembered, so a clickable region underneath a text still shows the
// pointer shape.
CursorShape UiCore::cursor_shape(const Regions& regions) const {
  if (!pointer) return CursorShape::Default;
  if (screen_selection && press) return CursorShape::Text;
  const route::RegionsAt at{regions, route::active_layer(regions), whole_cells};
  bool over_text = false;
  for (std::size_t i = regions.size(); i-- > 0;) {
    const RegionBase& r = regions[i];
    if (!at.live(i) || !at.hits(r.rect, *pointer)) continue;
    switch (r.kind) {
      case RegionKind::Button:
      case RegionKind::Checkbox: return CursorShape::Pointer;
      case RegionKind::Input: return CursorShape::Text;
      default:
        if (regions.has(i, Handler::Click)) return CursorShape::Pointer;
        if (r.kind == RegionKind::Text) over_text = true;
    }
  }
  return over_text ? CursorShape::Text : CursorShape::Default;
}

void UiCore::viewport_msgs_into(Regions& regions) {
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!regions.has(i, Handler::ViewportFn)) continue;
    const RegionBase& r = regions[i];
    const ScrollViewport vp{offset_of(r.key), r.content, {r.rect.w, r.rect.h}};
    // A NaN never equals itself, so it counts as a change.
    const auto it = viewports.find(r.key);
    // A viewport is reported when its region is new or its value changed, and the new value is
    // recorded before the message goes out.
    if (it != viewports.end() && it->second == vp) continue;
    viewports.insert_or_assign(r.key, vp);
    regions.viewport(i, vp);
  }
}

}  // namespace ui::runtime
