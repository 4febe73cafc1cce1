// Spelling the screen selection from a frame's cells: the ends in reading
// order, the container's clip, two-cell characters, blanks and the highlight.
#include <ui/runtime/selection.hpp>

#include <gtest/gtest.h>

using namespace ui::runtime;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using selection::Extracted;

namespace {

// A scene that writes each line at column 0 of its row.
Scene lines(std::initializer_list<const char*> rows) {
  Scene s;
  float y = 0;
  for (const char* text : rows) {
    s.cmds.push_back(DrawCmd::Text{text, {0, y}, {1, 1, 1, 1}, {}});
    ++y;
  }
  return s;
}

ScreenSelection sel(CellPos a, CellPos h, std::optional<Rect> clip = std::nullopt) { return {a, h, clip}; }

}  // namespace

TEST(Selection, ExtractsCellsInReadingOrder) {
  const Scene s = lines({"alpha beta gamma", "  indented line  ", "", "last row here"});
  struct Case {
    const char* name;
    ScreenSelection sel;
    std::string text;
    std::vector<Rect> rects;
  };
  const Case cases[] = {
      {"one row", sel({2, 0}, {7, 0}), "pha be", {{2, 0, 6, 1}}},
      {"backwards over three rows is the same as forwards", sel({10, 2}, {3, 0}),
       "ha beta gamma\n  indented line\n", {{3, 0, 13, 1}, {0, 1, 15, 1}}},
      {"forwards", sel({3, 0}, {10, 2}), "ha beta gamma\n  indented line\n", {{3, 0, 13, 1}, {0, 1, 15, 1}}},
      // A blank row between selected rows stays as an empty line.
      {"over the blank row", sel({0, 1}, {3, 3}), "  indented line\n\nlast", {{0, 1, 15, 1}, {0, 3, 4, 1}}},
      // Trailing blanks go; the highlight ends at the last drawn cell.
      {"trailing blanks", sel({0, 1}, {20, 1}), "  indented line", {{0, 1, 15, 1}}},
      {"only blanks", sel({0, 2}, {10, 2}), "", {}},
      {"only blanks after a line's end", sel({15, 1}, {19, 1}), "", {}},
      {"past the last row", sel({0, 9}, {3, 9}), "", {}},
      // Ends past the right edge stop at the last column.
      {"past the right edge", sel({30, 0}, {40, 0}), "", {}},
  };
  for (const Case& c : cases) {
    const Extracted got = selection::extract(s, 20, 4, c.sel);
    EXPECT_EQ(got.text, c.text) << c.name;
    EXPECT_EQ(got.rects, c.rects) << c.name;
  }
}

TEST(Selection, StaysInsideTheScrollContainer) {
  Scene s;
  for (int r = 0; r < 3; ++r) s.cmds.push_back(DrawCmd::Text{"0123456789abcdefghijklmnopqrstuvwxyz", {0, float(r)}, {1, 1, 1, 1}, {}});
  // A container 20 columns wide from column 5: columns 5 to 24 at most.
  const Rect clip{5, 1, 20, 1.5f};
  const Extracted got = selection::extract(s, 40, 3, sel({0, 0}, {39, 2}, clip));
  EXPECT_EQ(got.text, "56789abcdefghijklmno\n56789abcdefghijklmno");
  EXPECT_EQ(got.rects, (std::vector<Rect>{{5, 1, 20, 1}, {5, 2, 20, 1}}));
  // A clip outside the grid selects nothing.
  EXPECT_EQ(selection::extract(s, 40, 3, sel({0, 0}, {39, 2}, Rect{50, 0, 5, 3})), Extracted{});
  EXPECT_EQ(selection::extract(s, 40, 3, sel({0, 0}, {39, 0}, Rect{0, 1, 40, 2})), Extracted{});
  EXPECT_EQ(selection::extract(s, 0, 3, sel({0, 0}, {39, 0})), Extracted{});
}

TEST(Selection, TwoCellCharactersAreCopiedOnce) {
  const Scene s = lines({"a漢字b", "😀 x"});
  const Extracted got = selection::extract(s, 10, 2, sel({0, 0}, {9, 1}));
  EXPECT_EQ(got.text, "a漢字b\n😀 x");
  // The right half of a two-cell character counts as drawn.
  EXPECT_EQ(got.rects, (std::vector<Rect>{{0, 0, 6, 1}, {0, 1, 4, 1}}));
  // Starting on a character's right half leaves it out of the text.
  EXPECT_EQ(selection::extract(s, 10, 2, sel({2, 0}, {5, 0})).text, "字b");
}
