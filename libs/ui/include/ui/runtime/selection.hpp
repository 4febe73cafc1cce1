#pragma once
// The screen selection as text: the cells between the two ends of a drag,
// in reading order, optionally kept inside the scroll container the drag
// started in, spelled from the frame's cells the way a terminal copies
// them; and the highlight rectangles that show it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/scene.hpp>
#include <ui/runtime/core.hpp>

namespace ui::runtime::selection {

struct Extracted {
  std::string text;          // the selected rows joined by "\n"; empty when only blanks were selected
  std::vector<Rect> rects;   // one per row with something on it: first selected to last non-blank cell
  bool operator==(const Extracted&) const = default;
};

// The selection `sel` of the scene drawn into cols × rows cells. Each row's
// line leaves out the right halves of two-cell characters and loses its
// trailing white space; leading spaces and blank rows between selected rows
// stay.
Extracted extract(const gfx::scene::Scene& scene, std::uint32_t cols, std::uint32_t rows,
                  const ScreenSelection& sel);

// Puts the text on the clipboard; a failure is dropped without a report.
void copy_to_clipboard(std::string_view text);

}  // namespace ui::runtime::selection
