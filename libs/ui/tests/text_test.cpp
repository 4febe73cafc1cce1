// Text widths, cuts, bold faces, sizes and word wrapping, in whole cells and
// with proportional advances (an injected table and the real DM Sans).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <tarn/utf8.hpp>
#include <ui/layout/text.hpp>

#include "ui_fonts.hpp"

namespace {

namespace text = ui::layout::text;
using text::Measure;
using text::Mode;
using Lines = std::vector<std::string>;

// Binary fractions, so that sums are exact: 'i' and ' ' a quarter, 'm' three
// quarters, everything else a half.
float table_advance(char32_t ch, gfx::font::FontId) {
  if (ch == U'i' || ch == U' ') return 0.25f;
  if (ch == U'm') return 0.75f;
  return 0.5f;
}

const Measure CELLS{Mode::Cells, 0};
const Measure TABLE{Mode::Shaped, 1, &table_advance};
const float NaN = std::numeric_limits<float>::quiet_NaN();

Measure dm_sans() { return {Mode::Shaped, ui_test::dm_sans().regular}; }

TEST(TextSize, LinesAndScale) {
  struct Case {
    const char* text;
    Measure m;
    float scale;
    text::TextSize want;
  } cases[] = {
      {"", CELLS, 1, {0, 1}},
      {"ab\n", CELLS, 1, {2, 2}},
      {"ab\n", CELLS, 3, {6, 2}},
      {"a\nbcd", CELLS, 2, {6, 2}},
      {"\xE4\xB8\xAD", CELLS, 1, {2, 1}},  // a double-width character
      {"mi\ni\n\n", TABLE, 2, {2, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(text::text_size(c.text, c.m, c.scale), c.want) << c.text;
}

TEST(TextWidth, DoubleWidthInTheCellFontIsTwoCells) {
  // Font 0 measures cells whatever the process flag says.
  EXPECT_EQ(text::text_width("\xE4\xB8\xAD", 0), 2);
  EXPECT_EQ(text::text_width("\xE4\xB8\xAD", CELLS), 2);
}

TEST(TextWidth, InvalidBytesCountAsOneReplacementEach) {
  // Each byte of a truncated sequence is one U+FFFD, as the graphics library
  // draws it, so a measured width is the drawn width.
  const std::string bad = "a\xE2\x82" "b\xFF";
  EXPECT_EQ(text::text_width(bad, CELLS), 5);
  EXPECT_EQ(text::text_width(bad, CELLS), static_cast<float>(gfx::font::str_cells(bad)));
  EXPECT_EQ(text::text_width(bad, TABLE), 2.5);
  EXPECT_EQ(text::advance_cut(bad, CELLS, 1), 1u);
  EXPECT_EQ(text::advance_cut(bad, CELLS, 2), 2u);
  EXPECT_EQ(text::wrap_text(bad, CELLS, 1), (Lines{"a", "\xE2", "\x82", "b", "\xFF"}));
}

TEST(AdvanceCut, Limits) {
  struct Case {
    const char* text;
    Measure m;
    float width;
    std::size_t want;
  } cases[] = {
      {"abc", CELLS, 2.5f, 2},
      {"abc", CELLS, 3, 3},
      {"abc", CELLS, 100, 3},
      {"abc", CELLS, -1, 0},
      {"abc", CELLS, NaN, 0},
      {"", CELLS, 0, 0},
      {"a\xE4\xB8\xAD" "b", CELLS, 2, 1},  // the wide character passes 2
      {"a\xE4\xB8\xAD" "b", CELLS, 3, 4},
      {"abcd", TABLE, 2, 4},               // exactly the width
      {"abcd", TABLE, 1.9995f, 4},         // within 0.001
      {"abcd", TABLE, 1.998f, 3},
      {"abcd", TABLE, NaN, 0},
      {"abcd", TABLE, -1, 0},
      {"imi", TABLE, 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::advance_cut(c.text, c.m, c.width), c.want) << c.text << " at " << c.width;
  }
}

TEST(AdvanceCut, RealAdvancesThatAddUpToTheWidthAreNotCut) {
  const Measure m = dm_sans();
  const float w = text::text_width("Cancel", m);
  EXPECT_FLOAT_EQ(w, gfx::font::shape::measure("Cancel", m.font));
  EXPECT_EQ(text::advance_cut("Cancel", m, w), 6u);
  EXPECT_EQ(text::advance_cut("Cancel", m, w - 0.0009f), 6u);
  EXPECT_EQ(text::advance_cut("Cancel", m, w - 0.01f), 5u);
}

TEST(ResolveBold, Faces) {
  const auto& f = ui_test::dm_sans();
  const gfx::font::FontId unlinked = 7;
  for (Mode mode : {Mode::Cells, Mode::Shaped}) {
    EXPECT_EQ(text::resolve_bold(f.regular, false, mode), (text::BoldFace{f.regular, false}));
    EXPECT_EQ(text::resolve_bold(0, false, mode), (text::BoldFace{0, false}));
  }
  EXPECT_EQ(text::resolve_bold(f.regular, true, Mode::Cells), (text::BoldFace{f.regular, true}));
  EXPECT_EQ(text::resolve_bold(f.regular, true, Mode::Shaped), (text::BoldFace{f.medium, false}));
  EXPECT_EQ(text::resolve_bold(unlinked, true, Mode::Shaped), (text::BoldFace{unlinked, true}));
  EXPECT_EQ(text::resolve_bold(0, true), (text::BoldFace{0, true}));
}

TEST(WrapText, Cases) {
  struct Case {
    const char* text;
    Measure m;
    float width;
    Lines want;
  } cases[] = {
      {"aa bb cc", CELLS, 5, {"aa bb", "cc"}},
      {"abcdef", CELLS, 4, {"abcd", "ef"}},
      {"a\n\nb", CELLS, 10, {"a", "", "b"}},
      {"", CELLS, 10, {""}},
      {"a\n", CELLS, 10, {"a", ""}},
      {" a", CELLS, 10, {"a"}},
      {"a  b", CELLS, 10, {"a  b"}},
      {"aaaaa  b", CELLS, 5, {"aaaaa", "b"}},
      {"ab cd", CELLS, 0.5f, {"a", "b", "c", "d"}},
      {"ab cd", CELLS, NaN, {"a", "b", "c", "d"}},
      {"ab cd", CELLS, 2.9f, {"ab", "cd"}},
      // A word that begins with a double-width character overflows a line of
      // one cell whole; the next word starts a new line.
      {"\xE4\xB8\xAD" "a b", CELLS, 1, {"\xE4\xB8\xAD" "a", "b"}},
      {"a\xE4\xB8\xAD", CELLS, 1, {"a", "\xE4\xB8\xAD"}},
      // Shaped: "aa" is 1 wide and the space a quarter.
      {"aa bb", TABLE, 2.25f, {"aa bb"}},
      {"aa bb", TABLE, 2.2f, {"aa", "bb"}},
      {"iiii iiii", TABLE, 0.3f, {"iiii", "iiii"}},
      {"mmm", TABLE, 1, {"m", "m", "m"}},
      {"mm immm", TABLE, 2, {"mm", "imm", "m"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::wrap_text(c.text, c.m, c.width), c.want) << '"' << c.text << "\" at " << c.width;
  }
}

// Every line fits unless it is one word whose first character alone is too
// wide, and the lines hold every word of the text in order.
TEST(WrapText, RealAdvancesKeepEveryLineInsideTheWidth) {
  const Measure m = dm_sans();
  const std::string para = "The quick brown fox jumps over the lazy dog beside Tarnwell's mount";
  for (float width = 0.5f; width < 40; width += 0.75f) {
    const Lines lines = text::wrap_text(para, m, width);
    std::string joined;
    for (const std::string& line : lines) {
      const float lw = text::text_width(line, m);
      std::size_t first = 0;
      tarn::utf8::next(line, first);
      const bool one_char_word = line.find(' ') == std::string::npos &&
                                 m.width(line.substr(0, first)) > std::max(width, 1.0f) + 0.001f;
      EXPECT_TRUE(lw <= std::max(width, 1.0f) + 0.001f || one_char_word)
          << '"' << line << "\" is " << lw << " wide at " << width;
      joined += line;
    }
    std::string words;
    for (char ch : para) {
      if (ch != ' ') words += ch;
    }
    std::erase(joined, ' ');
    EXPECT_EQ(joined, words) << "at " << width;
  }
}

// Switches the process to whole cells and checks every public function.
bool cell_metrics_switch_whole_cells() {
  const auto& f = ui_test::dm_sans();
  const bool before = !text::CELL_METRICS && text::measure_for(f.regular).mode == Mode::Shaped;
  text::set_cell_metrics();
  return before && text::CELL_METRICS && text::measure_for(f.regular).mode == Mode::Cells &&
         text::text_width("Cancel", f.regular) == 6 && text::advance_cut("Cancel", f.regular, 2.5f) == 2 &&
         text::wrap_text("aa bb", f.regular, 2) == Lines{"aa", "bb"} &&
         text::resolve_bold(f.regular, true) == text::BoldFace{f.regular, true} &&
         text::text_size("ab\nc", f.regular, 2) == text::TextSize{4, 2};
}

// The flag is one-way for the whole process, so it is switched in a child.
TEST(CellMetricsDeathTest, SwitchesEveryFontToWholeCells) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(cell_metrics_switch_whole_cells() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(MeasureFor, ProcessMode) {
  const auto& f = ui_test::dm_sans();
  EXPECT_EQ(text::measure_for(0).mode, Mode::Cells);
  const Measure m = text::measure_for(f.regular);
  EXPECT_EQ(m.font, f.regular);
  EXPECT_EQ(m.mode, text::CELL_METRICS ? Mode::Cells : Mode::Shaped);
  EXPECT_EQ(text::text_width("Cancel", f.regular), text::text_width("Cancel", m));
}

}  // namespace
