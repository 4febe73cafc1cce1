#pragma once
// A widget drawn as the runtime draws a frame: laid out in a view, lowered to
// a scene, and for the terminal rasterized into cells, whose rows are read
// back as text.
#include <string>
#include <vector>

#include <gfx/cells.hpp>
#include <tarn/utf8.hpp>

#include "lower_harness.hpp"

namespace widgets_test {

// The rows of the cell grid of the widget's scene in a view w by h cells.
template <class M>
std::vector<std::string> screen_rows(const ui::element::Element<M>& root, std::uint32_t w = 100,
                                     std::uint32_t h = 30) {
  ui::runtime::UiCore core;
  // A second build, so that the appear animations have finished and
  // autofocus shows.
  harness::frame(core, root, {float(w), float(h)}, 0);
  const auto out = harness::frame(core, root, {float(w), float(h)}, 10);
  const std::vector<gfx::cells::Cell> cells = gfx::cells::rasterize(out.scene, w, h);
  std::vector<std::string> rows(h);
  for (std::uint32_t r = 0; r < h; ++r) {
    for (std::uint32_t c = 0; c < w; ++c) {
      const char32_t ch = cells[r * w + c].ch;
      if (ch != 0) tarn::utf8::append(rows[r], ch);
    }
  }
  return rows;
}

// The row that holds `text`, or -1.
inline int row_of(const std::vector<std::string>& rows, std::string_view text) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
  }
  return -1;
}

inline std::string dump(const std::vector<std::string>& rows) {
  std::string s;
  for (const auto& r : rows) s += "|" + r + "|\n";
  return s;
}

}  // namespace widgets_test
