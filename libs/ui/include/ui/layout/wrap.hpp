#pragma once
// Wrap containers: children left to right in lines that break at the
// available width. A child is never wider than the line: one measured at the
// line's width is also placed at that width, so a wrapping paragraph stays
// inside its line.
#include <cstddef>
#include <span>
#include <vector>

#include <ui/layout/layout.hpp>

namespace ui::layout::wrap {

using Lines = std::vector<std::vector<std::size_t>>;

// Packs children of the given widths into lines of child indices: a child
// starts a new line when it would pass the width (plus 0.001); a child wider
// than the width sits alone on its line. No children give no lines.
Lines pack_wrap_lines(std::span<const float> widths, float available_width, float gap);
// The same with the widths of the container's children: fixed or natural
// (a fill width counts as natural).
Lines pack_wrap_lines(const ElementBase& container, float available_width, float gap);

LNode arrange_wrap(const ElementBase& el, Rect rect, const ScrollFn& scroll, bool snap);

}  // namespace ui::layout::wrap
