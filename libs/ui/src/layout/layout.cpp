// Natural and wrapped sizes, and the layout of everything but rows, columns
// and wraps.
#include <ui/layout/layout.hpp>

#include <algorithm>
#include <cmath>

#include <ui/layout/flow.hpp>
#include <ui/layout/text.hpp>
#include <ui/layout/wrap.hpp>

#include "common.hpp"

namespace ui::layout {

namespace {

using element::FontId;
using element::Size;
using element::kind::Tag;
namespace kind = element::kind;

// The face a text element measures with.
FontId text_font(const ElementBase& el) {
  return text::resolve_bold(el.attrs.font_or_cell(), el.attrs.bold).font;
}

// The padded size around a content size, fixed lengths taking precedence.
Vec2 outer_size(const ElementBase& el, Vec2 content) {
  const Size& w = el.attrs.width;
  const Size& h = el.attrs.height;
  // A fixed length is the outer one, padding included: content 10 with padding 1 on both sides
  // gives 12, but a fixed width of 8 stays 8.
  return {w.is_fixed() ? w.value : content.x + detail::pad_x(el),
          h.is_fixed() ? h.value : content.y + detail::pad_y(el)};
}

// The size before padding, with no width limit. Children are measured through intrinsic, so their
// own padding and fixed lengths are already in the sums, and a fill length counts as natural.
Vec2 intrinsic_content(const ElementBase& el) {
  const std::size_t n = el.child_count();
  switch (el.tag()) {
    case Tag::Column: {
      // Starts from the gaps alone: two children of heights 2 and 3 with a gap of 1 give 1 + 2 + 3
      // = 6.
      Vec2 c{0, detail::gaps(el.attrs.gap, n)};
      for (std::size_t i = 0; i < n; ++i) {
        const Vec2 s = intrinsic(el.child(i));
        c.x = std::max(c.x, s.x);
        c.y += s.y;
      }
      return c;
    }
    case Tag::Row:
    // A wrap's natural size is that of a single line holding all its children, the same as a
    // row's.
    case Tag::Wrap: {
      Vec2 c{detail::gaps(el.attrs.gap, n), 0};
      for (std::size_t i = 0; i < n; ++i) {
        const Vec2 s = intrinsic(el.child(i));
        c.x += s.x;
        c.y = std::max(c.y, s.y);
      }
      return c;
    }
    case Tag::Stack: {
      Vec2 c;
      for (std::size_t i = 0; i < n; ++i) {
        const Vec2 s = intrinsic(el.child(i));
        c.x = std::max(c.x, s.x);
        c.y = std::max(c.y, s.y);
      }
      return c;
    }
    case Tag::Text: {
      const auto [w, h] =
          text::text_size(el.payload<kind::Text>().text, text_font(el), el.attrs.scale_or_one());
      return {w, h};
    }
    case Tag::Spans: {
      float w = 0;
      for (const element::Span& run : el.payload<kind::Spans>().spans) {
        // Runs are measured one by one because bold can change the face; a bold element makes all
        // its runs bold.
        const FontId f = text::resolve_bold(el.attrs.font_or_cell(), run.bold || el.attrs.bold).font;
        w += text::text_width(run.text, f);
      }
      return {w * el.attrs.scale_or_one(), 1};
    }
    case Tag::Button:
    case Tag::Checkbox:
      // The label is rounded up to whole cells before the 4 extra are added: a width of 5.3 gives
      // 6 + 4 = 10.
      return {std::ceil(text::text_width(el.own_text(), el.attrs.font_or_cell())) + 4, 1};
    case Tag::Input:
      return {20, el.payload<kind::InputBase>().multiline ? 5.0f : 2.0f};
    case Tag::Scroll:
      return n > 0 ? intrinsic(el.child(0)) : Vec2{};
    case Tag::Spacer:
      return {};
    case Tag::Canvas:
      return {20, 10};
    case Tag::Image: {
      const auto& b = el.payload<kind::Image>().bitmap;
      // Converts pixels at 8 by 16 to a cell: a 64 × 32 bitmap takes 8 × 2.
      return {static_cast<float>(b.width) / 8, static_cast<float>(b.height) / 16};
    }
    case Tag::Icon:
      return {4, 2};
  }
  return {};
}

}  // namespace

Vec2 intrinsic(const ElementBase& el) { return outer_size(el, intrinsic_content(el)); }

// The size an element takes when its text may break at the given outer width. A fixed width
// replaces available_width; padding comes off before children are measured, and outer_size puts it
// back at the end. The result can be narrower than the width offered.
Vec2 wrapped_size(const ElementBase& el, float available_width) {
  const Size& width = el.attrs.width;
  const float outer = width.is_fixed() ? width.value : available_width;
  const float inner = std::max(outer - detail::pad_x(el), 0.0f);
  const std::size_t n = el.child_count();
  const float gap = el.attrs.gap;
  Vec2 c;
  switch (el.tag()) {
    case Tag::Column:
      c.y = detail::gaps(gap, n);
      for (std::size_t i = 0; i < n; ++i) {
        const ElementBase& child = el.child(i);
        Vec2 s = wrapped_size(child, inner);
        if (child.attrs.height.is_fixed()) s.y = child.attrs.height.value;
        c.x = std::max(c.x, s.x);
        c.y += s.y;
      }
      break;
    case Tag::Row:
      c.x = detail::gaps(gap, n);
      for (std::size_t i = 0; i < n; ++i) {
        const ElementBase& child = el.child(i);
        // Each child is measured at the row's whole inner width; arrange_flow measures again at
        // the width a child really gets.
        Vec2 s = wrapped_size(child, inner);
        if (child.attrs.width.is_fixed()) s.x = child.attrs.width.value;
        c.x += s.x;
        c.y = std::max(c.y, s.y);
      }
      break;
    case Tag::Wrap: {
      // Gaps count twice over: between the packed lines for the height, and between the children
      // of a line for its width.
      const wrap::Lines lines = wrap::pack_wrap_lines(el, inner, gap);
      c.y = detail::gaps(gap, lines.size());
      for (const auto& line : lines) {
        Vec2 l{detail::gaps(gap, line.size()), 0};
        for (std::size_t i : line) {
          const ElementBase& child = el.child(i);
          // A child wider than the wrap is cut to its inner width, so a natural width of 30 in 20
          // is measured, and its text broken, at 20.
          const float w = std::min(detail::natural_width(child), inner);
          Vec2 s = wrapped_size(child, w);
          if (child.attrs.height.is_fixed()) s.y = child.attrs.height.value;
          l.x += w;
          l.y = std::max(l.y, s.y);
        }
        c.x = std::max(c.x, l.x);
        c.y += l.y;
      }
      break;
    }
    case Tag::Stack:
      for (std::size_t i = 0; i < n; ++i) {
        const Vec2 s = wrapped_size(el.child(i), inner);
        c.x = std::max(c.x, s.x);
        c.y = std::max(c.y, s.y);
      }
      break;
    case Tag::Scroll:
      if (n > 0) c = wrapped_size(el.child(0), inner);
      break;
    case Tag::Text: {
      const auto& t = el.payload<kind::Text>();
      // intrinsic has already added the padding, so this returns at once; going on to outer_size
      // would add it a second time.
      if (!t.wrap) return intrinsic(el);
      const FontId font = text_font(el);
      const float scale = el.attrs.scale_or_one();
      const auto [w, h] = text::text_size(t.text, font, scale);
      // The small allowance keeps text that was given exactly its own width from breaking over a
      // rounding error.
      if (w <= inner + 0.001f) {
        c = {w, h};
      } else {
        // The limit is divided by the scale because the text is wrapped at its unscaled size: 20
        // cells at scale 2 break at 10.
        c = {inner, static_cast<float>(text::wrap_text(t.text, font, inner / scale).size())};
      }
      break;
    }
    default:
      return intrinsic(el);
  }
  return outer_size(el, c);
}

// The caller has already settled the element's rect; this places the children inside it and
// recurses. A node's last field is its content size, which differs from the rect's size only where
// content is measured separately, as in a scroll view.
LNode arrange(const ElementBase& el, Rect rect, const ScrollFn& scroll, bool snap) {
  switch (el.tag()) {
    case Tag::Column:
      return flow::arrange_flow(el, rect, true, scroll, snap);
    case Tag::Row:
      return flow::arrange_flow(el, rect, false, scroll, snap);
    case Tag::Wrap:
      return wrap::arrange_wrap(el, rect, scroll, snap);
    case Tag::Stack: {
      LNode node{{}, rect, {rect.w, rect.h}};
      node.children.reserve(el.child_count());
      for (std::size_t i = 0; i < el.child_count(); ++i) {
        // Children share the stack's whole rect and so lie over one another.
        node.children.push_back(arrange(el.child(i), rect, scroll, snap));
      }
      return node;
    }
    case Tag::Scroll: {
      // With no child the content is as large as the view, and the scroll callable is not asked.
      if (el.child_count() == 0) return LNode{{}, rect, {rect.w, rect.h}};
      const ElementBase& child = el.child(0);
      const Vec2 measured = wrapped_size(child, rect.w);
      // Without horizontal scrolling the content is exactly as wide as the view, whatever the
      // child measured.
      const Vec2 content{el.payload<kind::ScrollBase>().horizontal ? measured.x : rect.w, measured.y};
      // The callable needs the content size to find its offset, so measuring comes first; without
      // a callable the content stays unscrolled.
      const Vec2 offset = scroll ? scroll(el, rect, content) : Vec2{};
      LNode node{{}, rect, content};
      // Scrolling moves the child the opposite way: an offset of 10 puts its top 10 above the
      // view's. The child is never smaller than the view, so content 12 high in a view of 20 is
      // laid out at 20.
      node.children.push_back(arrange(child,
                                      {rect.x - offset.x, rect.y - offset.y,
                                       std::max(content.x, rect.w), std::max(content.y, rect.h)},
                                      scroll, snap));
      return node;
    }
    default:
      return LNode{{}, rect, {rect.w, rect.h}};
  }
}

}  // namespace ui::layout
