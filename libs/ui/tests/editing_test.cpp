// Line and word movement and the character under a pointer, on texts as
// characters, in whole cells and with proportional advances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ui/runtime/editing.hpp>

namespace {

namespace editing = ui::runtime::editing;
namespace text = ui::layout::text;
using editing::LineCol;

// Every character half a cell wide, so that halves are exact.
float half_advance(char32_t, gfx::font::FontId) { return 0.5f; }

const text::Measure CELLS{text::Mode::Cells, 0};
const text::Measure HALVES{text::Mode::Shaped, 1, &half_advance};

TEST(Lines, StartEndAndColumn) {
  const std::u32string t = U"ab\ncde\n\nf";  // lines start at 0, 3, 7, 8
  struct Case {
    std::size_t i, start, end;
    LineCol lc;
  } cases[] = {
      {0, 0, 2, {0, 0}}, {2, 0, 2, {0, 2}}, {3, 3, 6, {1, 0}}, {5, 3, 6, {1, 2}},
      {7, 7, 7, {2, 0}}, {8, 8, 9, {3, 0}}, {9, 8, 9, {3, 1}}, {99, 8, 9, {3, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editing::line_start(t, c.i), c.start) << c.i;
    EXPECT_EQ(editing::line_end(t, c.i), c.end) << c.i;
    EXPECT_EQ(editing::line_col(t, c.i), c.lc) << c.i;
  }
  EXPECT_EQ(editing::line_start(U"", 0), 0u);
  EXPECT_EQ(editing::line_end(U"", 0), 0u);
  EXPECT_EQ(editing::line_col(U"", 0), (LineCol{0, 0}));
}

TEST(Lines, Step) {
  const std::u32string t = U"abcdefgh\nxy\nabcdefghijklm";  // lines start at 0, 9, 12
  struct Case {
    std::size_t c;
    int dir;
    std::size_t want;
  } cases[] = {
      {3, -1, 3},    // up from the first line
      {20, 1, 20},   // down from the last line
      {5, 1, 11},    // down from column 5 onto a 2-character line: its end
      {10, 1, 13},   // column 1 keeps its column
      {22, -1, 11},  // up from column 10 onto the short line
      {11, -1, 2},   // the column is not remembered: 2, not 10
      {9, -1, 0},
      {8, 1, 11},
  };
  for (const auto& c : cases) EXPECT_EQ(editing::line_step(t, c.c, c.dir), c.want) << c.c << " " << c.dir;
  EXPECT_EQ(editing::line_step(U"", 0, -1), 0u);
  EXPECT_EQ(editing::line_step(U"", 0, 1), 0u);
  EXPECT_EQ(editing::line_step(U"a\n", 2, -1), 0u);
}

TEST(Words, RepeatedMovesOverPunctuation) {
  const std::u32string t = U"foo.bar baz";
  std::vector<std::size_t> starts, ends;
  for (std::size_t i = t.size(); i > 0;) starts.push_back(i = editing::word_start(t, i));
  for (std::size_t i = 0; i < t.size();) ends.push_back(i = editing::word_end(t, i));
  EXPECT_EQ(starts, (std::vector<std::size_t>{8, 4, 3, 0}));
  EXPECT_EQ(ends, (std::vector<std::size_t>{3, 4, 7, 11}));
}

TEST(Words, Cases) {
  struct Case {
    std::u32string text;
    std::size_t from;
    std::size_t start;  // word_start(from)
    std::size_t end;    // word_end(from)
  } cases[] = {
      {U"abc   ", 6, 0, 6},      // back over three spaces to the word's start
      {U"a,,,", 4, 1, 4},       // three commas are a word of their own
      {U"   ", 0, 0, 3},        // spaces only
      {U"   ", 3, 0, 3},
      {U"", 0, 0, 0},
      {U"snake_case x", 0, 0, 10},   // '_' joins
      {U"kebab-case", 10, 6, 10},    // '-' does not
      {U"kebab-case", 0, 0, 5},
      {U"caf\u00e9 x", 0, 0, 4},      // accented Latin
      {U"cafe\u0301 x", 0, 0, 5},     // with a combining accent
      {U"\u0928\u092E\u0938\u094D\u0924\u0947 x", 0, 0, 6},  // Devanagari with virama and vowel sign
      {U"x 42\u00bd\u2167", 6, 2, 6},  // Nd, No and Nl numbers
      {U"a\u3000\u00a0\u2029b", 4, 0, 5},  // wide, no-break and paragraph separators are spaces
      {U"a\u200bb", 3, 2, 3},         // a zero-width space is not White_Space
      {U"\u2192\u2192a", 2, 0, 3},   // symbols
  };
  for (const auto& c : cases) {
    const std::string shown = testing::PrintToString(c.text);
    EXPECT_EQ(editing::word_start(c.text, c.from), c.start) << shown << " from " << c.from;
    EXPECT_EQ(editing::word_end(c.text, c.from), c.end) << shown << " from " << c.from;
  }
}

TEST(Words, TheWhiteSpaceCharacters) {
  const std::u32string spaces =
      U"\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
      U"\u2028\u2029\u202f\u205f\u3000";
  for (char32_t ch : spaces) EXPECT_EQ(editing::char_class(ch), editing::CharClass::Space) << +ch;
  for (char32_t ch : {U'\0', U'\x1f', U'\x7f', char32_t(0x180E), char32_t(0x200B), char32_t(0xFEFF)}) {
    EXPECT_NE(editing::char_class(ch), editing::CharClass::Space) << +ch;
  }
  for (char32_t ch : {U'-', U'.', U'+', char32_t(0x2192), char32_t(0xFFFD), char32_t(0x110000)}) {
    EXPECT_EQ(editing::char_class(ch), editing::CharClass::Other) << +ch;
  }
}

TEST(XToChar, NearestBoundary) {
  const std::u32string line = U"abcdef";
  const std::u32string wide = U"a\u4e2db";  // the middle character is two cells
  struct Case {
    const std::u32string* chars;
    std::size_t s;
    text::Measure m;
    float x;
    std::size_t want;
  } cases[] = {
      {&line, 0, CELLS, 0.4f, 0},
      {&line, 0, CELLS, 0.6f, 1},
      {&line, 0, CELLS, -3, 0},
      {&line, 0, CELLS, 5.4f, 5},
      {&line, 0, CELLS, 5.5f, 6},
      {&line, 0, CELLS, 50, 6},
      {&wide, 0, CELLS, 1.9f, 1},
      {&wide, 0, CELLS, 2.1f, 2},
      {&line, 2, CELLS, 0.9f, 2},  // on the ellipsis: the window start
      {&line, 2, CELLS, 1.4f, 3},  // the ellipsis stands for chars[2]
      {&line, 2, CELLS, 1.6f, 4},
      {&line, 6, CELLS, 3, 6},
      {&line, 0, HALVES, 0.2f, 0},
      {&line, 0, HALVES, 0.3f, 1},
      {&line, 0, HALVES, 1.26f, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(editing::x_to_char(*c.chars, c.s, c.m, c.x), c.want)
        << testing::PrintToString(*c.chars) << " from " << c.s << " at " << c.x;
  }
  EXPECT_EQ(editing::x_to_char(U"", 0, CELLS, 3), 0u);
  EXPECT_EQ(editing::x_to_char(U"ab", 0, gfx::font::FontId{0}, 0.6f), 1u);
}

}  // namespace
