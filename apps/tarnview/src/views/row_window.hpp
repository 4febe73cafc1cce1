#pragma once
// Which rows of a long list one frame builds. A scroll view lays out and
// lowers every child it holds, shown or not, so a folder of tens of
// thousands of entries builds only the rows on or near the lines its scroll
// view shows and those it will show once it has revealed the selected row;
// spacers of their height stand for the others, so the content size, the
// scroll bar and every offset stay what a build of every row gives.
#include <cstddef>
#include <optional>
#include <vector>

#include "state/files.hpp"

namespace views::row_window {

// Rows [begin, end).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// The lines a view is taken to show before it first reports its height.
inline constexpr float UNKNOWN_HEIGHT = 64;

// The rows to build of `count` one-line rows, row i on content line
// `lines_before` + i, when the scroll view last reported `seen` (none before
// its first report) and is asked to reveal row `selected`: sorted, disjoint
// spans with rows between them, none empty.
std::vector<Span> rows_to_build(std::size_t count, std::size_t lines_before, std::size_t selected,
                                const std::optional<state::files::ListingViewport>& seen);

}  // namespace views::row_window
