// Spelling the screen selection from the frame's cells.
#include <ui/runtime/selection.hpp>

#include <algorithm>
#include <cmath>

#include <gfx/cells.hpp>
#include <tarn/saturate.hpp>
#include <tarn/text.hpp>
#include <tarn/utf8.hpp>
#include <ui/clipboard.hpp>

namespace ui::runtime::selection {

namespace {

// Both ends are inclusive, so a span of one cell has equal first and last.
struct Bounds {
  std::uint64_t first_col, last_col, first_row, last_row;
};

// The cells a selection may cover: the whole grid, or the cells the clip
// touches, within the grid.
Bounds bounds(std::uint32_t cols, std::uint32_t rows, const std::optional<Rect>& clip) {
  // Needs cols and rows above 0, since 0 - 1u would wrap to the largest value; extract returns
  // before calling it otherwise.
  const std::uint64_t max_col = cols - 1u, max_row = rows - 1u;
  if (!clip) return {0, max_col, 0, max_row};
  // Starts round down and ends round up, so a partly covered cell counts: x 2.5 with width 3 ends
  // at 5.5 and gives columns 2 to 5. A start past the grid is not capped, which leaves last below
  // first.
  const auto first = [](float v) { return tarn::sat_cast<std::uint64_t>(std::trunc(std::max(v, 0.0f))); };
  const auto last = [](float end, std::uint64_t max) {
    return std::min(tarn::sat_cast<std::uint64_t>(std::max(std::ceil(end), 1.0f)) - 1u, max);
  };
  return {first(clip->x), last(clip->x + clip->w, max_col), first(clip->y), last(clip->y + clip->h, max_row)};
}

void trim_trailing_space(std::u32string& line) {
  while (!line.empty() && tarn::text::is_whitespace(line.back())) line.pop_back();
}

}  // namespace

// Walks the selected rows in reading order, building the text and one highlight rectangle per row
// that has something drawn.
Extracted extract(const gfx::scene::Scene& scene, std::uint32_t cols, std::uint32_t rows,
                  const ScreenSelection& sel) {
  const auto before = [](CellPos a, CellPos b) { return a.row < b.row || (a.row == b.row && a.col < b.col); };
  const CellPos start = before(sel.head, sel.anchor) ? sel.head : sel.anchor;
  const CellPos end = before(sel.head, sel.anchor) ? sel.anchor : sel.head;
  if (cols == 0 || rows == 0 || start.row >= rows) return {};
  const Bounds b = bounds(cols, rows, sel.clip);
  // An empty column range must leave here, because std::clamp below is undefined when its low
  // bound exceeds its high one.
  if (end.row < b.first_row || b.last_row < start.row || b.last_col < b.first_col) return {};

  const std::vector<gfx::cells::Cell> cells = gfx::cells::rasterize(scene, cols, rows);
  Extracted out;
  std::u32string text;
  bool first_line = true;
  const std::uint64_t max_col = cols - 1u;
  for (std::uint64_t r = std::max(start.row, b.first_row); r <= std::min(end.row, b.last_row); ++r) {
    if (!first_line) text += U'\n';
    first_line = false;
    // Only the first row starts at start.col and only the last stops at end.col. With 10 columns,
    // row 1 column 4 to row 3 column 2 takes 4-9, 0-9 and 0-2, before the clip narrows them.
    const std::uint64_t from = std::clamp<std::uint64_t>(r == start.row ? std::min(start.col, max_col) : 0,
                                                         b.first_col, b.last_col);
    const std::uint64_t to = std::clamp<std::uint64_t>(r == end.row ? std::min(end.col, max_col) : max_col,
                                                       b.first_col, b.last_col);
    if (to < from) continue;
    std::u32string line;
    std::optional<std::uint64_t> last_drawn;
    for (std::uint64_t c = from; c <= to; ++c) {
      const char32_t ch = cells[r * cols + c].ch;
      // A cell holding 0 adds no character but still counts as drawn, so the rectangle reaches
      // over it.
      if (ch != U' ') last_drawn = c;
      if (ch != 0) line += ch;
    }
    trim_trailing_space(line);
    text += line;
    if (last_drawn) {
      out.rects.push_back({static_cast<float>(from), static_cast<float>(r),
                           static_cast<float>(*last_drawn - from + 1), 1.0f});
    }
  }
  // True for an empty text too; a blank selection returns no rectangles either.
  if (std::all_of(text.begin(), text.end(), [](char32_t c) { return tarn::text::is_whitespace(c); })) {
    return {};
  }
  out.text = tarn::utf8::encode(text);
  return out;
}

void copy_to_clipboard(std::string_view text) { (void)clipboard::set_text(text); }

}  // namespace ui::runtime::selection
