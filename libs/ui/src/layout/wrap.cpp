// Wrap containers: lines packed greedily, then each line laid out like a row
// whose fill children share the line's free width.
#include <ui/layout/wrap.hpp>

#include <algorithm>
#include <cassert>
#include <optional>
#include <vector>

#include "common.hpp"

namespace ui::layout::wrap {

namespace {

using element::Align;

}  // namespace

// Greedy packing: a child joins the current line while the line so far, the gap and its own width
// stay within the limit, and otherwise opens the next line. With widths 40, 40, 40, an available
// width of 100 and a gap of 10, the first two need 90 and the third would need 140, which gives
// {0, 1} and {2}. Lines hold child indices in ascending order, and no line is empty.
Lines pack_wrap_lines(std::span<const float> widths, float available_width, float gap) {
  Lines lines;
  if (widths.empty()) return lines;
  // The slack keeps rounding in the float sums from pushing a child that just fits onto a new
  // line.
  const float limit = available_width + 0.001f;
  std::vector<std::size_t> line;
  float line_w = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const float w = widths[i];
    // An empty line takes its first child whatever the width, so a child wider than the limit
    // leaves no empty line before it.
    if (!line.empty() && line_w + gap + w > limit) {
      lines.push_back(std::move(line));
      line.clear();
    }
    line_w = line.empty() ? w : line_w + gap + w;
    line.push_back(i);
  }
  lines.push_back(std::move(line));
  return lines;
}

Lines pack_wrap_lines(const ElementBase& container, float available_width, float gap) {
  std::vector<float> widths(container.child_count());
  for (std::size_t i = 0; i < widths.size(); ++i) {
    widths[i] = detail::natural_width(container.child(i));
  }
  return pack_wrap_lines(widths, available_width, gap);
}

LNode arrange_wrap(const ElementBase& el, Rect rect, const ScrollFn& scroll, bool snap) {
  const std::size_t n = el.child_count();
  const Rect inner = detail::inner_rect(el, rect);
  const float gap = el.attrs.gap;

  std::vector<float> natural(n);
  for (std::size_t i = 0; i < n; ++i) natural[i] = detail::natural_width(el.child(i));
  const Lines lines = pack_wrap_lines(natural, inner.w, gap);

  std::vector<std::optional<LNode>> placed(n);
  std::vector<float> widths;
  std::vector<float> heights;
  float y = inner.y;
  for (const auto& line : lines) {
    // A child is placed at the width it is measured at: never wider than the
    // line, so that a paragraph wrapped to the line stays inside it.
    widths.clear();
    float total = detail::gaps(gap, line.size());
    float weights = 0;
    for (std::size_t i : line) {
      widths.push_back(std::min(natural[i], inner.w));
      total += widths.back();
      const element::Size& w = el.child(i).attrs.width;
      if (w.is_fill()) weights += w.value;
    }
    const float free = std::max(inner.w - total, 0.0f);
    float start = 0;
    if (weights > 0) {
      for (std::size_t k = 0; k < line.size(); ++k) {
        const element::Size& w = el.child(line[k]).attrs.width;
        // Fill children grow on top of their natural width in proportion to their weight: 60 free
        // with weights 1 and 2 adds 20 and 40.
        if (w.is_fill()) widths[k] += free * w.value / weights;
      }
    } else {
      // Justification applies only without weighted fill children, since those use up the free
      // width.
      start = detail::justify_start(el.attrs.justify, free, snap);
    }

    heights.clear();
    float line_h = 0;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const ElementBase& child = el.child(line[k]);
      const element::Size& h = child.attrs.height;
      // Heights are measured once the widths are final, because the height of wrapped content
      // depends on its width.
      heights.push_back(h.is_fixed() ? h.value : wrapped_size(child, widths[k]).y);
      line_h = std::max(line_h, heights.back());
    }

    float x = inner.x + start;
    for (std::size_t k = 0; k < line.size(); ++k) {
      const ElementBase& child = el.child(line[k]);
      const element::Size& h = child.attrs.height;
      float ch = heights[k];
      if (h.is_fill() ||
          (h.is_auto() && el.attrs.align == Align::Stretch && detail::stretches(child))) {
        ch = line_h;
      }
      const float offset = detail::align_offset(el.attrs.align, line_h - ch, snap);
      // Stored under the child's own index, so the node's children come out in child order.
      placed[line[k]] = arrange(child, {x, y + offset, widths[k], ch}, scroll, snap);
      x += widths[k] + gap;
    }
    y += line_h + gap;
  }

  LNode node{{}, rect, {rect.w, rect.h}};
  node.children.reserve(n);
  for (auto& p : placed) {
    assert(p && "every child arranged");
    node.children.push_back(std::move(*p));
  }
  return node;
}

}  // namespace ui::layout::wrap
