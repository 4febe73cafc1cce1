#pragma once
// Cursor arithmetic of text inputs: lines, words and the character under a
// pointer. Texts are lists of characters (tarn::utf8::decode_all gives them),
// and every index is a character index from 0 to the count n inclusive.
// Indices beyond n are read as n. Nothing here keeps state.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <ui/layout/text.hpp>

namespace ui::runtime::editing {

using Chars = std::u32string_view;
using gfx::font::FontId;

// How word movement sees a character: White_Space; letters, marks and
// numbers (and '_'); everything else.
enum class CharClass : std::uint8_t { Space, Word, Other };
CharClass char_class(char32_t ch);

struct LineCol {
  std::size_t row = 0;
  std::size_t col = 0;
  bool operator==(const LineCol&) const = default;
};

// The start of the line holding i: one past the nearest '\n' before i, or 0.
std::size_t line_start(Chars chars, std::size_t i);
// The first '\n' at or after i, or n.
std::size_t line_end(Chars chars, std::size_t i);
// The number of '\n' before i, and the characters between the last of them
// (or the start) and i.
LineCol line_col(Chars chars, std::size_t i);
// The cursor on the line above (dir < 0) or below at the same column,
// clamped to that line's end; c itself when there is no such line.
std::size_t line_step(Chars chars, std::size_t c, int dir);
// The start of the word before i, skipping spaces first; a run of other
// characters (punctuation, symbols) counts as a word of its own.
std::size_t word_start(Chars chars, std::size_t i);
// The end of the word after i, skipping spaces first.
std::size_t word_end(Chars chars, std::size_t i);
// The character boundary nearest to x on a line drawn from character s,
// where s > 0 means the line starts with an ellipsis standing for chars[s].
// A click on a character's left half puts the cursor before it.
std::size_t x_to_char(Chars chars, std::size_t s, FontId font, float x);
std::size_t x_to_char(Chars chars, std::size_t s, const layout::text::Measure& m, float x);

}  // namespace ui::runtime::editing
