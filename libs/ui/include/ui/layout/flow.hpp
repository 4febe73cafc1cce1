#pragma once
// Rows and columns: children placed one after another along the main axis,
// with fixed, fill and natural sizes; a row shrinks its natural-sized children
// when they do not fit, a column never does.
#include <ui/layout/layout.hpp>

namespace ui::layout::flow {

// A column when `vertical`, else a row; `el` is the container.
LNode arrange_flow(const ElementBase& el, Rect rect, bool vertical, const ScrollFn& scroll,
                   bool snap);

}  // namespace ui::layout::flow
