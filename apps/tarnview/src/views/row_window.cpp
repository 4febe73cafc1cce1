// The rows near the lines a list's scroll view shows, and near those it
// will show after revealing the selected row, as spans to build.
#include "views/row_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <tarn/saturate.hpp>

namespace views::row_window {

namespace {

// Half a view and a line beyond either edge: what a wheel step or a drag
// moves the view between two reports finds rows already there.
float margin(float height) { return std::ceil(height / 2) + 1; }

// Where the scroll view's top goes when it reveals one line: the least move
// that shows it.
float revealed_top(float top, float line, float height) {
  if (line < top) return line;
  if (line + 1 > top + height) return line + 1 - height;
  return top;
}

}  // namespace

std::vector<Span> rows_to_build(std::size_t count, std::size_t lines_before, std::size_t selected,
                                const std::optional<state::files::ListingViewport>& seen) {
  std::vector<Span> spans;
  if (count == 0) return spans;
  float top = 0;
  float height = UNKNOWN_HEIGHT;
  if (seen) {
    if (std::isfinite(seen->top)) top = seen->top;
    if (std::isfinite(seen->height) && seen->height > 0) height = seen->height;
  }
  const float m = margin(height);
  const float selected_line = static_cast<float>(selected) + static_cast<float>(lines_before);
  const auto rows = static_cast<std::int64_t>(count);
  const auto before = static_cast<std::int64_t>(lines_before);
  for (const float t : {top, revealed_top(top, selected_line, height)}) {
    const std::int64_t first = std::clamp(tarn::sat_floor<std::int64_t>(t - m) - before, std::int64_t{0}, rows);
    const std::int64_t end = std::clamp(tarn::sat_ceil<std::int64_t>(t + height + m) - before, std::int64_t{0}, rows);
    if (first < end) spans.push_back({static_cast<std::size_t>(first), static_cast<std::size_t>(end)});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> merged;
  for (const Span& s : spans) {
    if (!merged.empty() && s.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

}  // namespace views::row_window
