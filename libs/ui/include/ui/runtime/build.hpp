#pragma once
// The build pass: the application's fresh element tree laid out, lowered to
// the frame's scene with its regions and focus order, with the ghosts and
// the screen selection's highlight on top; and the two questions the runtime
// asks of the last build's regions afterwards.
#include <vector>

#include <ui/element/element.hpp>
#include <ui/element/key.hpp>
#include <ui/layout/layout.hpp>
#include <ui/runtime/core.hpp>
#include <ui/runtime/lower/lower.hpp>
#include <ui/runtime/regions.hpp>

namespace ui::runtime {

template <class M>
BuildOut<M> UiCore::build(const element::Element<M>& root, const FrameCtx& ctx,
                          std::vector<Region<M>> recycled) {
  const Rect frame = begin_build(ctx);
  const layout::LNode laid = layout::arrange(
      root, frame,
      [this](const element::ElementBase& el, Rect rect, Vec2 content) { return scroll_layout(el, rect, content); },
      !ctx.cell_px.has_value());
  BuildOut<M> out;
  out.regions = std::move(recycled);
  out.regions.clear();
  {
    lower::LowerFor<M> lw(*this, out, now, frame, std::move(spare_seen_));
    lw.node(root, laid, element::key::ROOT, frame, 1.0f);
    lw.replay_ghosts();
    end_build(std::move(lw.seen), out.scene);
  }
  return out;
}

template <class M>
CursorShape UiCore::cursor_shape(const std::vector<Region<M>>& regions) const {
  std::vector<M> none;
  const RegionsOf<M> view(regions, none);
  return cursor_shape(view);
}

template <class M>
std::vector<M> UiCore::viewport_msgs(const std::vector<Region<M>>& regions) {
  std::vector<M> out;
  RegionsOf<M> view(regions, out);
  viewport_msgs_into(view);
  return out;
}

}  // namespace ui::runtime
