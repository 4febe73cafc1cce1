// The cell writer and the diff, byte for byte.
#include <gfx/tui.hpp>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace gfx;
using cells::Cell;
using geom::Color;

namespace {

const Color WHITE{1, 1, 1, 1};
const Color BLACK{0, 0, 0, 1};
const std::string RESET = "\x1b[0m";
const std::string FG_WHITE = "\x1b[38;2;255;255;255m";
const std::string BG_BLACK = "\x1b[48;2;0;0;0m";

std::vector<Cell> blank(std::size_t n) { return std::vector<Cell>(n, Cell{U' ', {}, WHITE, BLACK}); }

std::string write(const std::vector<Cell>& old_grid, const std::vector<Cell>& new_grid,
                  std::uint32_t cols, bool color = true) {
  std::string out;
  tui::write_cells(out, new_grid, tui::diff_cells(old_grid, new_grid), cols, color);
  return out;
}

std::vector<bool> flags(std::initializer_list<int> v) {
  std::vector<bool> out;
  for (int b : v) out.push_back(b != 0);
  return out;
}

TEST(TuiWrite, UnchangedFrameWritesNothing) {
  const auto g = blank(12);
  EXPECT_EQ(tui::diff_cells(g, g), std::vector<bool>(12, false));
  EXPECT_EQ(write(g, g, 4), "");
}

TEST(TuiWrite, OneChangedBackground) {
  const auto old_grid = blank(12);
  auto g = old_grid;
  g[6].bg = Color{1, 0.5f, 0, 1};
  g[6].ch = U'x';
  EXPECT_EQ(write(old_grid, g, 4), RESET + "\x1b[2;3H" + FG_WHITE + "\x1b[48;2;255;127;0mx");
}

TEST(TuiWrite, RunsShareColoursAndCursorMoves) {
  const auto old_grid = blank(8);
  auto g = old_grid;
  g[1].ch = U'a';
  g[2].ch = U'b';
  g[4].ch = U'c';
  g[5].ch = U'd';
  g[5].fg = BLACK;
  g[6].ch = U'e';  // cell 3 stays clean, so cell 4 starts a new run
  EXPECT_EQ(write(old_grid, g, 4),
            RESET + "\x1b[1;2H" + FG_WHITE + BG_BLACK + "ab" + "\x1b[2;1Hc" +
                "\x1b[38;2;0;0;0md" + FG_WHITE + "e");
}

TEST(TuiWrite, StyleChangeResetsAndResendsColours) {
  const auto old_grid = blank(3);
  auto g = old_grid;
  g[0].ch = U'a';
  g[0].style.bold = 1;
  g[0].style.underline = 1;
  g[1].ch = U'b';
  g[1].style.bold = 1;
  g[1].style.underline = 1;
  g[1].style.italic = 1;
  g[2].ch = U'c';
  g[2].style = g[1].style;
  g[2].style.size = 2;  // size alone still resets and re-sends both colours
  EXPECT_EQ(write(old_grid, g, 3),
            RESET + "\x1b[1;1H" + RESET + "\x1b[1m\x1b[4m" + FG_WHITE + BG_BLACK + "a" + RESET +
                "\x1b[1m\x1b[3m\x1b[4m" + FG_WHITE + BG_BLACK + "b" + RESET +
                "\x1b[1m\x1b[3m\x1b[4m" + FG_WHITE + BG_BLACK + "c");
}

TEST(TuiWrite, NoColourWritesNoColourSequences) {
  const auto old_grid = blank(2);
  auto g = old_grid;
  g[0].ch = U'a';
  g[0].style.bold = 1;
  g[0].fg = Color{1, 0, 0, 1};
  g[1].ch = U'b';
  EXPECT_EQ(write(old_grid, g, 2, false), RESET + "\x1b[1;1H" + RESET + "\x1b[1ma" + RESET + "b");

  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(tui::color_enabled());
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(tui::color_enabled());
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(tui::color_enabled());
}

TEST(TuiWrite, WideCharacterAndItsRightHalf) {
  const auto old_grid = blank(4);
  auto g = old_grid;
  g[1].ch = U'漢';
  g[2].ch = 0;
  EXPECT_EQ(write(old_grid, g, 4), RESET + "\x1b[1;2H" + FG_WHITE + BG_BLACK + "漢");

  // Only the right half changed: the left cell is written with it.
  auto h = g;
  h[2].bg = Color{0, 0, 1, 1};
  EXPECT_EQ(tui::diff_cells(g, h), flags({0, 1, 1, 0}));
  EXPECT_EQ(write(g, h, 4), RESET + "\x1b[1;2H" + FG_WHITE + BG_BLACK + "漢\x1b[48;2;0;0;255m");

  // A right half with nothing two cells wide before it is a space.
  auto k = old_grid;
  k[0].ch = 0;
  EXPECT_EQ(write(old_grid, k, 4), RESET + "\x1b[1;1H" + FG_WHITE + BG_BLACK + " ");
}

TEST(TuiWrite, ControlCharactersNeverReachTheTerminal) {
  const auto old_grid = blank(5);
  auto g = old_grid;
  g[0].ch = 0x1B;
  g[1].ch = 0x07;
  g[2].ch = 0x7F;
  g[3].ch = 0x9B;  // C1 CSI
  g[4].ch = 0x85;
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(write(old_grid, g, 5),
            RESET + "\x1b[1;1H" + FG_WHITE + BG_BLACK + fffd + fffd + fffd + fffd + fffd);
  EXPECT_EQ(g[0].ch, 0x1Bu);  // the grid keeps the real character
}

TEST(TuiWrite, ShownCharacters) {
  auto g = blank(8);
  g[0].ch = 0x0301;  // combining acute accent: width 0
  g[1].ch = U'漢';   // right neighbour is no right half
  g[2].ch = U'b';
  g[3].ch = U'漢';  // last column of the first row
  g[4].ch = U'漢';
  g[5].ch = 0;
  g[6].ch = 0x200B;  // zero width space
  g[7].ch = U'é';
  EXPECT_EQ(tui::shown_char(g, 0, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 1, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 2, 4), U'b');
  EXPECT_EQ(tui::shown_char(g, 3, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 4, 4), U'漢');
  EXPECT_EQ(tui::shown_char(g, 5, 4), 0u);
  auto h = g;
  h[4].ch = U'b';  // a right half after a one-cell character is blank
  EXPECT_EQ(tui::shown_char(h, 5, 4), U' ');
  h[4].ch = 0;  // and so is one at the start of a row
  EXPECT_EQ(tui::shown_char(h, 4, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 6, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 7, 4), U'é');
}

TEST(TuiWrite, WideCharacterMarkedWithItsDirtyRightNeighbour) {
  auto old_grid = blank(4);
  old_grid[0].ch = U'漢';
  old_grid[1].ch = 0;
  auto g = old_grid;
  g[1].ch = U'x';  // overwrites the right half; the left cell must be rewritten as a space
  EXPECT_EQ(tui::diff_cells(old_grid, g), flags({1, 1, 0, 0}));
  EXPECT_EQ(write(old_grid, g, 4), RESET + "\x1b[1;1H" + FG_WHITE + BG_BLACK + " x");
}

TEST(TuiWrite, WideInLastColumnIsASpace) {
  const auto old_grid = blank(4);
  auto g = old_grid;
  g[1].ch = U'漢';
  EXPECT_EQ(write(old_grid, g, 2),
            RESET + "\x1b[1;2H" + FG_WHITE + BG_BLACK + " " + "\x1b[2;1H" + " ");
}

TEST(TuiWrite, DiffSizeMismatchMarksEverything) {
  EXPECT_EQ(tui::diff_cells(blank(2), blank(3)), std::vector<bool>(3, true));
}

TEST(TuiWrite, TerminalColour) {
  using A = std::array<std::uint8_t, 3>;
  EXPECT_EQ(tui::ct({0.5f, 1.5f, -1, 0}), (A{127, 255, 0}));
  EXPECT_EQ(tui::ct({NAN, 0.999f, 0.2f, 7}), (A{0, 254, 51}));
}

}  // namespace
