#pragma once
// A grid of equal columns: as many columns of at least the minimum width as
// fit, every cell the same width, the last row padded with empty cells.
#include <cstddef>
#include <ranges>
#include <utility>

#include <ui/element/build.hpp>

namespace ui_components::layout {

// How many columns of at least `min_width` fit into `width` (at least 1).
std::size_t grid_columns(float width, float min_width);

template <class R, class M = ui::element::build::MessageOf<std::ranges::range_value_t<R>>>
ui::element::Element<M> grid(R&& items, float width, float min_width, float gap) {
  namespace b = ui::element::build;
  using ui::element::Size;
  const std::size_t columns = grid_columns(width, min_width);
  auto col = b::column<M>().gap(gap);
  auto it = std::ranges::begin(items);
  const auto end = std::ranges::end(items);
  while (it != end) {
    auto row = b::row<M>().gap(gap);
    std::size_t n = 0;
    for (; n < columns && it != end; ++n, ++it) {
      ui::element::Element<M> cell = std::move(*it);
      cell.width(Size::Fill(1.0f));
      row.child(std::move(cell));
    }
    for (; n < columns; ++n) row.child(b::spacer<M>().width(Size::Fill(1.0f)).height(Size::Fixed(0)));
    col.child(std::move(row));
  }
  return col;
}

}  // namespace ui_components::layout
