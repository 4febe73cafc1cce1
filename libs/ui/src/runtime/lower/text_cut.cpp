// Trimming spans, clipping lines and choosing an input's window.
#include <ui/runtime/lower/text_cut.hpp>

#include <algorithm>

#include <tarn/utf8.hpp>

namespace ui::runtime::lower {

namespace {

namespace text = layout::text;

// 1 / scale, with the scale kept above zero.
float inverse(float scale) { return 1.0f / std::max(scale, 1.1920929e-7f); }

}  // namespace

TrimmedRun trim_run(std::string_view text, FontId font, float pen, float left, float right, float scale) {
  return trim_run(text, text::measure_for(font), pen, left, right, scale);
}

// Returns the part of the text between left and right, with the pen position where that part
// starts. Measured widths are unscaled, so distances on screen are multiplied by the inverse scale
// before cutting.
TrimmedRun trim_run(std::string_view text, const Measure& m, float pen, float left, float right,
                    float scale) {
  const float width = m.width(text);
  if (pen >= right || pen + scale * width <= left) return {"", pen};
  const float inv = inverse(scale);
  const float skip = std::max(left - pen, 0.0f) * inv;
  std::size_t p = text::advance_cut(text, m, skip);
  float skipped = m.width(text.substr(0, p));
  if (skipped < skip && p < text.size()) {
    // The character straddling the left edge goes whole.
    skipped += m.char_width(tarn::utf8::next(text, p, ui::layout::text::INVALID_UTF8));
  }
  // With unit widths, pen 0 and left 2.5, two characters are skipped and the straddling third goes
  // too, so the rest starts at 3, not at the edge.
  const float start = pen + scale * skipped;
  const std::string_view rest = text.substr(p);
  return {std::string(rest.substr(0, text::advance_cut(rest, m, std::max(right - start, 0.0f) * inv))),
          start};
}

std::string clip_line(std::string_view line, const gfx::geom::Rect& rect, const gfx::geom::Rect& clip,
                      FontId font, float scale) {
  return clip_line(line, rect, clip, text::measure_for(font), scale);
}

std::string clip_line(std::string_view line, const gfx::geom::Rect& rect, const gfx::geom::Rect& clip,
                      const Measure& m, float scale) {
  // Only the horizontal overlap of rect and clip counts; a negative one becomes zero room.
  const float extent = std::min(rect.x + rect.w, clip.x + clip.w) - std::max(rect.x, clip.x);
  const float avail = std::max(extent, 0.0f) * inverse(scale);
  // The small slack keeps rounding from cutting a line that just fits.
  if (m.width(line) <= avail + 0.001f) return std::string(line);
  const float ew = m.width(text::ELLIPSIS);
  // Too little room for the ellipsis and one more unit: cut plainly instead.
  if (avail < ew + 1) return std::string(line.substr(0, text::advance_cut(line, m, avail)));
  std::string out(line.substr(0, text::advance_cut(line, m, avail - ew)));
  out += text::ELLIPSIS;
  return out;
}

}  // namespace ui::runtime::lower

namespace ui::runtime::lower::widgets {

std::vector<float> prefix_widths(std::u32string_view chars, FontId font) {
  return prefix_widths(chars, layout::text::measure_for(font));
}

// Entry i is the width of the first i characters, so a range's width is the difference of two
// entries. An empty text still yields one entry, 0.
std::vector<float> prefix_widths(std::u32string_view chars, const Measure& m) {
  std::vector<float> widths;
  widths.reserve(chars.size() + 1);
  float sum = 0;
  widths.push_back(sum);
  for (char32_t ch : chars) widths.push_back(sum += m.char_width(ch));
  return widths;
}

CursorWindow cursor_window(std::span<const float> widths, std::size_t cursor, std::size_t n, FontId font,
                           float avail) {
  return cursor_window(widths, cursor, n, layout::text::measure_for(font), avail);
}

CursorWindow cursor_window(std::span<const float> widths, std::size_t cursor, std::size_t n,
                           const Measure& m, float avail) {
  // Must precede the size() - 1 below, which would wrap around on an empty span.
  if (widths.empty()) return {0, 0};
  n = std::min(n, widths.size() - 1);
  cursor = std::min(cursor, n);
  const float ew = m.width(layout::text::ELLIPSIS);
  std::size_t start = 0;
  // A text that fits whole is shown whole, wherever the cursor is; only a
  // longer one gives way to a left ellipsis.
  if (cursor > 0 && widths[n] - widths[0] > avail + 0.001f) {
    // Falls back to the cursor itself when nothing before it fits beside the ellipsis. Otherwise
    // the earliest fitting index wins: with unit widths, cursor 8, room 5 and an ellipsis of 1,
    // start is 4.
    start = cursor;
    for (std::size_t i = 0; i < cursor; ++i) {
      if (widths[cursor] - widths[i] <= avail - ew) {
        start = i;
        break;
      }
    }
  }
  // Growing from the cursor keeps it inside the window however small the room is.
  std::size_t end = std::max(start, cursor);
  while (end < n && widths[end + 1] - widths[start] <= avail + 0.001f) ++end;
  return {start, end};
}

}  // namespace ui::runtime::lower::widgets
