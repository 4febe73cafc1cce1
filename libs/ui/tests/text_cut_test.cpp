// Trimmed spans, clipped lines, prefix widths and input windows, in whole
// cells and with proportional advances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarn/utf8.hpp>
#include <ui/runtime/lower/text_cut.hpp>

#include "ui_fonts.hpp"

namespace {

namespace lower = ui::runtime::lower;
namespace widgets = ui::runtime::lower::widgets;
namespace text = ui::layout::text;
using gfx::geom::Rect;
using lower::TrimmedRun;
using widgets::CursorWindow;

// Every character half a cell wide, so that sums are exact.
float half_advance(char32_t, gfx::font::FontId) { return 0.5f; }

const text::Measure CELLS{text::Mode::Cells, 0};
// The table ignores both character and font, so even WIDE is half a cell here, while CELLS counts
// it as two.
const text::Measure HALVES{text::Mode::Shaped, 1, &half_advance};
const std::string WIDE = "\xE4\xB8\xAD";  // two cells

// A character is kept only if it lies whole between left and right, and the result carries the pen
// of the first one kept. At scale 2 each letter of "abcdef" takes 2: 'b' spans 2 to 4 and
// straddles left 3, 'e' spans 8 to 10 and passes right 9, so "cd" remains at pen 4. When nothing
// is kept, the pen stays as it was given.
TEST(TrimRun, Cases) {
  struct Case {
    std::string text;
    text::Measure m;
    float pen, left, right, scale;
    TrimmedRun want;
  } cases[] = {
      {"abcdef", CELLS, 0, 2.5f, 10, 1, {"def", 3}},  // 'c' straddles the left edge
      {"abcdef", CELLS, 0, 2, 10, 1, {"cdef", 2}},
      {"abcdef", CELLS, 5, 0, 7, 1, {"ab", 5}},
      {"abcdef", CELLS, 0, 3, 9, 2, {"cd", 4}},
      {"a" + WIDE + "b", CELLS, 0, 2, 10, 1, {"b", 3}},  // the wide character goes whole
      {"abcdef", CELLS, 7, 0, 7, 1, {"", 7}},            // starts at the right edge
      {"abc", CELLS, 0, 3, 10, 1, {"", 0}},              // ends at the left edge
      {"", CELLS, 0, 0, 10, 1, {"", 0}},
      {"abcd", HALVES, 0, 0.75f, 10, 1, {"cd", 1}},
      {"abcd", HALVES, 0, 0.5f, 1.4f, 1, {"b", 0.5f}},
  };
  // Exact comparison of the pen works because every expected position is a sum of whole or half
  // cells.
  for (const auto& c : cases) {
    EXPECT_EQ(lower::trim_run(c.text, c.m, c.pen, c.left, c.right, c.scale), c.want)
        << c.text << " at " << c.pen << " in " << c.left << ".." << c.right << " scale " << c.scale;
  }
}

// The room is the width that rect and clip share, divided by the scale: 10 cells at scale 2 hold
// five characters, four and the ellipsis. A line that fits comes back unchanged. Very narrow rooms
// get a plain cut: 1.2 cells of half-cell letters give "ab", not "a" and an ellipsis.
TEST(ClipLine, Cases) {
  const std::string forty(40, 'x');
  // Reaches past every rect in the table, so that only the rect limits the line.
  const Rect open{-100, -100, 1000, 1000};
  struct Case {
    std::string line;
    Rect rect, clip;
    text::Measure m;
    float scale;
    std::string want;
  } cases[] = {
      {forty, {0, 0, 30, 1}, open, CELLS, 1, std::string(29, 'x') + "\u2026"},
      {forty, {0, 0, 1.5f, 1}, open, CELLS, 1, "x"},  // no room for an ellipsis
      {forty, {0, 0, 40, 1}, open, CELLS, 1, forty},
      {forty, {0, 0, 30, 1}, {10, 0, 10, 1}, CELLS, 1, std::string(9, 'x') + "\u2026"},
      {forty, {0, 0, 30, 1}, {50, 0, 10, 1}, CELLS, 1, ""},  // outside the clip
      {forty, {0, 0, 10, 1}, open, CELLS, 2, "xxxx\u2026"},
      {"abcdefgh", {0, 0, 3, 1}, open, HALVES, 1, "abcde\u2026"},
      {"abcdefgh", {0, 0, 1.2f, 1}, open, HALVES, 1, "ab"},
      {"abcdef", {0, 0, 3, 1}, open, HALVES, 1, "abcdef"},  // exactly fits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lower::clip_line(c.line, c.rect, c.clip, c.m, c.scale), c.want)
        << c.line << " in " << c.rect.w << " scale " << c.scale;
  }
}

// The clip reaches past the rect at every width tried, so w alone is the limit; 0.001 allows for
// rounding in the summed advances.
TEST(ClipLine, RealAdvancesStayInsideTheExtent) {
  const text::Measure m{text::Mode::Shaped, ui_test::dm_sans().regular};
  const std::string line = "Tarnwell mirrors a remote storage service into a local mount";
  for (float w = 0.5f; w < 40; w += 0.5f) {
    const std::string cut = lower::clip_line(line, {3, 0, w, 1}, {0, 0, 100, 1}, m, 1);
    EXPECT_LE(text::text_width(cut, m), w + 0.001f) << '"' << cut << "\" in " << w;
    // Sizes are bytes and the ellipsis takes three in UTF-8, so a line cut with one passes only if
    // at least four bytes were dropped.
    EXPECT_TRUE(cut == line || cut.size() < line.size()) << w;
  }
}

// Entry i is the width of the first i characters, so there is one entry more than characters and
// empty text still gives a single 0.
TEST(PrefixWidths, RunningSums) {
  // Decoded first because the entries count characters, not bytes: these five bytes are three
  // characters.
  const std::u32string chars = tarn::utf8::decode_all("a" + WIDE + "b");
  EXPECT_EQ(widgets::prefix_widths(chars, CELLS), (std::vector<float>{0, 1, 3, 4}));
  EXPECT_EQ(widgets::prefix_widths(chars, HALVES), (std::vector<float>{0, 0.5f, 1, 1.5f}));
  EXPECT_EQ(widgets::prefix_widths(U"", CELLS), (std::vector<float>{0}));
  // Given a font id instead of a Measure, font 0 yields whole cells.
  EXPECT_EQ(widgets::prefix_widths(chars, gfx::font::FontId{0}), (std::vector<float>{0, 1, 3, 4}));
}

// Windows are half-open character ranges. If the text is too wide, the part before the cursor gets
// avail less one ellipsis, and the end is then as far as the whole avail reaches from the start.
// With ten letters, cursor 5 and avail 5, four cells before the cursor put the start at 1, and
// five cells from there put the end at 6.
TEST(CursorWindow, Cases) {
  const std::vector<float> ten = widgets::prefix_widths(U"abcdefghij", CELLS);
  const std::vector<float> five = widgets::prefix_widths(U"abcde", CELLS);
  const std::vector<float> wide = widgets::prefix_widths(U"\u4e2d\u4e2d\u4e2d\u4e2d", CELLS);
  const std::vector<float> halves = widgets::prefix_widths(U"abcdefghij", HALVES);
  struct Case {
    const std::vector<float>* widths;
    // Counts the characters before the cursor; a value past the end acts as the end.
    std::size_t cursor;
    text::Measure m;
    float avail;
    CursorWindow want;
  } cases[] = {
      {&ten, 10, CELLS, 5, {6, 10}},  // "…hij": ends with the last character
      {&ten, 0, CELLS, 5, {0, 5}},    // "abcd…": the fifth place gives way
      {&ten, 5, CELLS, 5, {1, 6}},
      {&ten, 5, CELLS, 1, {5, 6}},    // no room beside the ellipsis
      {&five, 5, CELLS, 5, {0, 5}},   // fits whole: no ellipsis wherever the cursor is
      {&five, 4, CELLS, 5, {0, 5}},
      {&five, 5, CELLS, 4.5f, {2, 5}},
      {&five, 99, CELLS, 9, {0, 5}},
      {&wide, 4, CELLS, 5, {2, 4}},
      {&halves, 10, HALVES, 2, {7, 10}},  // the ellipsis is half a cell
  };
  for (const auto& c : cases) {
    // The table has one entry more than the text has characters.
    const std::size_t n = c.widths->size() - 1;
    EXPECT_EQ(widgets::cursor_window(*c.widths, c.cursor, n, c.m, c.avail), c.want)
        << n << " characters, cursor " << c.cursor << ", " << c.avail << " wide";
  }
  EXPECT_EQ(widgets::cursor_window(std::vector<float>{0}, 0, 0, CELLS, 5), (CursorWindow{0, 0}));
  // Without even the leading 0 there is nothing to index, so the window is empty whatever cursor
  // and n say.
  EXPECT_EQ(widgets::cursor_window({}, 3, 3, CELLS, 5), (CursorWindow{0, 0}));
  EXPECT_EQ(widgets::cursor_window(ten, 3, 99, CELLS, 20), (CursorWindow{0, 10}));  // n past the widths
}

}  // namespace
