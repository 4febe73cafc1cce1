#pragma once
// Cutting text to the space it is drawn in: a span trimmed to the visible
// columns, an unwrapped line shortened with an ellipsis, and the window of a
// single-line input that keeps its cursor in view. Each function takes a
// font, measuring as the process does, or a Measure in its place.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/geom.hpp>
#include <ui/layout/text.hpp>

namespace ui::runtime::lower {

using gfx::font::FontId;
using layout::text::Measure;

// A span's visible part and where it starts.
struct TrimmedRun {
  std::string text;
  float x = 0;
  bool operator==(const TrimmedRun&) const = default;
};

// The part of a span drawn at `pen` with `scale` that lies between left and
// right. A character straddling the left edge is dropped whole; the part
// ends before the first character that passes the right edge. Empty (at the
// pen) when the span lies wholly outside.
TrimmedRun trim_run(std::string_view text, FontId font, float pen, float left, float right, float scale);
TrimmedRun trim_run(std::string_view text, const Measure& m, float pen, float left, float right,
                    float scale);

// An unwrapped line of an element, cut to the element's extent inside the
// clip: whole when it fits, else ending in an ellipsis, or cut bare when not
// even one cell beside the ellipsis fits. The line is still drawn from the
// element's own x.
std::string clip_line(std::string_view line, const gfx::geom::Rect& rect, const gfx::geom::Rect& clip,
                      FontId font, float scale);
std::string clip_line(std::string_view line, const gfx::geom::Rect& rect, const gfx::geom::Rect& clip,
                      const Measure& m, float scale);

}  // namespace ui::runtime::lower

namespace ui::runtime::lower::widgets {

// The shown characters of a single-line input, chars[start..end); an
// ellipsis takes the first place when start > 0 and the last when end < n.
struct CursorWindow {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const CursorWindow&) const = default;
};

// n + 1 running widths: 0, then the sum up to each character.
std::vector<float> prefix_widths(std::u32string_view chars, FontId font);
std::vector<float> prefix_widths(std::u32string_view chars, const Measure& m);

// The window of an input `avail` wide that shows the cursor, from the
// prefix widths of its n characters.
CursorWindow cursor_window(std::span<const float> widths, std::size_t cursor, std::size_t n, FontId font,
                           float avail);
CursorWindow cursor_window(std::span<const float> widths, std::size_t cursor, std::size_t n,
                           const Measure& m, float avail);

}  // namespace ui::runtime::lower::widgets
