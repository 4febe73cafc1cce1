#pragma once
// Layout: every element of a tree gets its rectangle, in cells, inside its
// parent's. A parent decides its children's rects from their sizes; an
// element's own width and height are read only by a row, column or wrap
// parent. The result is an LNode tree of exactly the element tree's shape.
// Sizes are never rounded; with `snap` set (the terminal), centring offsets
// are rounded down to whole cells. Nothing is kept between calls.
#include <functional>
#include <vector>

#include <gfx/geom.hpp>
#include <ui/element/element.hpp>

namespace ui::layout {

using element::ElementBase;
using gfx::geom::Rect;
using gfx::geom::Vec2;

// A laid-out element.
struct LNode {
  std::vector<LNode> children;  // one per child element; a scroll view has one
  Rect rect;                    // padding included
  Vec2 content;                 // a scroll view's content size; else the rect's size
};

// Called once for every scroll view reached, in tree order, with the element,
// its rect and its content size; returns the offset to show the content at.
using ScrollFn = std::function<Vec2(const ElementBase& scroll, Rect rect, Vec2 content)>;

// The natural size.
Vec2 intrinsic(const ElementBase& el);
// The size when laid out in the given width.
Vec2 wrapped_size(const ElementBase& el, float available_width);
// Lays the element out in `rect`. A null callback shows every scroll view at
// offset (0, 0).
LNode arrange(const ElementBase& el, Rect rect, const ScrollFn& scroll, bool snap);

}  // namespace ui::layout
