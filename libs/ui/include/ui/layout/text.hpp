#pragma once
// Text in cells for layout and drawing: widths, the byte at which a text
// passes a width, the face that draws bold text, the size of a multi-line
// text and word-wrapped paragraphs.
//
// Text is measured in one of two modes. In cell mode every character is as
// wide as its whole cells (gfx::font::char_cells); that is the mode of the
// built-in cell font always, and of every font once set_cell_metrics has
// run, because the terminal can only show whole cells. Otherwise a font's
// proportional advances count, in fractions of a cell.
//
// Each function comes twice: with a font, measuring as the process does, and
// with a Measure in the font's place, which names the mode and the advance
// source, so that callers and tests can use either mode whatever the process
// flag says.
//
// Texts are UTF-8 and decoded with tarn::utf8 by the rule the graphics library
// draws with: each invalid byte is one U+FFFD, so what is measured is what is
// drawn. Byte indices always fall on character boundaries.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/font.hpp>
#include <tarn/utf8.hpp>
#include <gfx/font/shape.hpp>

namespace ui::layout::text {

using gfx::font::FontId;

// How every UI text walker reads invalid UTF-8: one U+FFFD per byte, as gfx.
inline constexpr tarn::utf8::Invalid INVALID_UTF8 = tarn::utf8::Invalid::Byte;

// Stands for text cut off at either end.
inline constexpr std::string_view ELLIPSIS = "\u2026";

// True once set_cell_metrics has run; nothing clears it. Written once on the
// main thread before the backend's loop starts.
extern const bool& CELL_METRICS;

// Switches all measuring to whole cells for the rest of the process.
void set_cell_metrics();

enum class Mode : std::uint8_t { Cells, Shaped };

// The advance of a character in a font, in cell widths.
using AdvanceFn = float (*)(char32_t ch, FontId font);

// How the text of one font is measured: the mode, the font, and in shaped
// mode where the advances come from (a null source means the registry's).
struct Measure {
  Mode mode = Mode::Cells;
  FontId font = 0;
  AdvanceFn advance = &gfx::font::shape::advance;

  bool cells() const { return mode == Mode::Cells; }
  // The character's cells in cell mode, its advance in shaped mode.
  float char_width(char32_t ch) const;
  // The sum of char_width over the text's characters.
  float width(std::string_view text) const;
};

// The process's measure for a font: cell mode for font 0 or after
// set_cell_metrics, else the registry's advances.
Measure measure_for(FontId font);

struct TextSize {
  float w = 0;
  float h = 0;
  bool operator==(const TextSize&) const = default;
};

// The face that draws bold text, and whether bold must be synthesised from
// the regular face.
struct BoldFace {
  FontId font = 0;
  bool synthetic = false;
  bool operator==(const BoldFace&) const = default;
};

float text_width(std::string_view text, FontId font);
float text_width(std::string_view text, const Measure& m);

// The byte index of the first character at which the running width passes
// `width`, or text.size() when the whole text fits. Cell mode compares with
// the width truncated to whole cells; shaped mode allows 0.001 more. A
// negative or NaN width counts as 0.
std::size_t advance_cut(std::string_view text, FontId font, float width);
std::size_t advance_cut(std::string_view text, const Measure& m, float width);

// Bold false: (font, false). In cell mode bold is always synthesised;
// otherwise the linked bold face draws it when there is one.
BoldFace resolve_bold(FontId font, bool bold);
BoldFace resolve_bold(FontId font, bool bold, Mode mode);

// The widest line (lines end at '\n') times the scale, and the number of
// lines, at least 1. The height is not scaled: a line is one cell high.
TextSize text_size(std::string_view text, FontId font, float scale);
TextSize text_size(std::string_view text, const Measure& m, float scale);

// The word-wrapped lines of the text. Paragraphs end at '\n' and each gives
// at least one line; words are split at single spaces, so runs of spaces
// stay inside a line. A word wider than the line is split between
// characters; a first character that alone is too wide overflows the line.
// Widths below one cell count as one.
std::vector<std::string> wrap_text(std::string_view text, FontId font, float width);
std::vector<std::string> wrap_text(std::string_view text, const Measure& m, float width);

}  // namespace ui::layout::text
