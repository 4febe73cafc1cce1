// The cell writer and the diff, byte for byte.
#include <gfx/tui.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gfx/font.hpp>

#include <gtest/gtest.h>

using namespace gfx;
using cells::Cell;
using geom::Color;

namespace {

// Every test starts from white on black, so the expected colour bytes are known. Both colours are
// fully opaque, and a channel of 1 is written as 255.
const Color WHITE{1, 1, 1, 1};
const Color BLACK{0, 0, 0, 1};
// Each non-empty write expected below begins with this sequence. It clears colours and attributes
// left on the terminal, so the writer can't assume any and must send both colours for the first
// cell, even the one that didn't change.
const std::string RESET = "\x1b[0m";
const std::string FG_WHITE = "\x1b[38;2;255;255;255m";
const std::string BG_BLACK = "\x1b[48;2;0;0;0m";

std::vector<Cell> blank(std::size_t n) { return std::vector<Cell>(n, Cell{U' ', {}, WHITE, BLACK}); }

// Runs the two halves as a frame does: the diff picks the cells and the writer turns only those
// into bytes. `out` starts empty, so the result is exactly what the terminal would get.
std::string write(const std::vector<Cell>& old_grid, const std::vector<Cell>& new_grid,
                  std::uint32_t cols, bool color = true) {
  std::string out;
  tui::write_cells(out, new_grid, tui::diff_cells(old_grid, new_grid), cols, color);
  return out;
}

// Takes ints so that expected flags can be written as 0 and 1 and lined up with the cells.
std::vector<bool> flags(std::initializer_list<int> v) {
  std::vector<bool> out;
  for (int b : v) out.push_back(b != 0);
  return out;
}

TEST(TuiWrite, UnchangedFrameWritesNothing) {
  const auto g = blank(12);
  EXPECT_EQ(tui::diff_cells(g, g).flags(), std::vector<bool>(12, false));
  // With no dirty cell even the leading reset is left out.
  EXPECT_EQ(write(g, g, 4), "");
}

TEST(TuiWrite, OneChangedBackground) {
  const auto old_grid = blank(12);
  auto g = old_grid;
  g[6].bg = Color{1, 0.5f, 0, 1};
  g[6].ch = U'x';
  // Index 6 in a grid of 4 columns is row 6 / 4 = 1, column 6 % 4 = 2, and cursor positions count
  // from one, hence 2;3. The channel 0.5 becomes 127.5 and is cut to 127, not rounded.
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
  // Cells 1 and 2 need one cursor move and one pair of colours. The move to cell 4 doesn't clear
  // colours, so "c" goes out bare; "d" sends only the foreground, and "e" has to switch it back to
  // white.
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
  // The first cell gets a second reset because its style differs from the plain one the write
  // starts with. A style change always goes through a full reset, which also drops the colours, so
  // attributes and both colours follow again. Attributes come in the order bold, italic,
  // underline.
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
  // Styles still work without colour: bold is switched on after a reset, and the plain "b" needs a
  // reset to switch it off. The red foreground leaves no trace in the bytes.
  EXPECT_EQ(write(old_grid, g, 2, false), RESET + "\x1b[1;1H" + RESET + "\x1b[1ma" + RESET + "b");

  ::setenv("NO_COLOR", "", 1);
  // An empty NO_COLOR counts as not set. The three different answers in one process also show that
  // the variable is read on each call, so the result must not be cached.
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
  // A character of 0 marks the right half of the two-cell character before it. It writes nothing,
  // since the terminal has already filled both columns; a space there would cut the character in
  // two.
  EXPECT_EQ(write(old_grid, g, 4), RESET + "\x1b[1;2H" + FG_WHITE + BG_BLACK + "漢");

  // Only the right half changed: the left cell is written with it.
  auto h = g;
  h[2].bg = Color{0, 0, 1, 1};
  EXPECT_EQ(tui::diff_cells(g, h).flags(), flags({0, 1, 1, 0}));
  // The right half draws nothing, but its own background is still sent after the character, so the
  // writer's idea of the current colour and the terminal's stay the same.
  EXPECT_EQ(write(g, h, 4), RESET + "\x1b[1;2H" + FG_WHITE + BG_BLACK + "漢\x1b[48;2;0;0;255m");

  // A right half with nothing two cells wide before it is a space.
  auto k = old_grid;
  k[0].ch = 0;
  EXPECT_EQ(write(old_grid, k, 4), RESET + "\x1b[1;1H" + FG_WHITE + BG_BLACK + " ");
}

TEST(TuiWrite, ControlCharactersNeverReachTheTerminal) {
  const auto old_grid = blank(5);
  auto g = old_grid;
  // One sample from each control range: C0 (0x1B, 0x07), DEL, and C1 (0x9B, 0x85). Each must come
  // out as U+FFFD, whose UTF-8 bytes are in `fffd`, and each still takes one cell, so the run
  // needs no new cursor move.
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
  // Read as two rows of four columns. Cells 3 and 4 are neighbours in the vector but lie on
  // different rows, which several checks below depend on.
  auto g = blank(8);
  g[0].ch = 0x0301;  // combining acute accent: width 0
  g[1].ch = U'漢';   // right neighbour is no right half
  g[2].ch = U'b';
  g[3].ch = U'漢';  // last column of the first row
  g[4].ch = U'漢';
  g[5].ch = 0;
  g[6].ch = 0x200B;  // zero width space
  g[7].ch = U'é';
  // A character of width 0 wouldn't advance the cursor, and everything after it in the run would
  // land one column too far left, so a space takes its place.
  EXPECT_EQ(tui::shown_char(g, 0, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 1, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 2, 4), U'b');
  EXPECT_EQ(tui::shown_char(g, 3, 4), U' ');
  EXPECT_EQ(tui::shown_char(g, 4, 4), U'漢');
  // 0 means that nothing is to be written here, because the wide character in cell 4 covers this
  // column.
  EXPECT_EQ(tui::shown_char(g, 5, 4), 0u);
  auto h = g;
  h[4].ch = U'b';  // a right half after a one-cell character is blank
  EXPECT_EQ(tui::shown_char(h, 5, 4), U' ');
  h[4].ch = 0;  // and so is one at the start of a row
  // Cell 3 still holds a wide character, so a look at the previous index alone would accept this
  // right half. The column has to be checked as well: 4 % 4 is 0.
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
  // Cell 0 is equal in both grids and is flagged only through its neighbour.
  EXPECT_EQ(tui::diff_cells(old_grid, g).flags(), flags({1, 1, 0, 0}));
  EXPECT_EQ(write(old_grid, g, 4), RESET + "\x1b[1;1H" + FG_WHITE + BG_BLACK + " x");
}

TEST(TuiWrite, WideInLastColumnIsASpace) {
  const auto old_grid = blank(4);
  auto g = old_grid;
  g[1].ch = U'漢';
  // The diff isn't told the column count, so it flags index 2 as the right neighbour of the wide
  // character, although that cell is on the next row. The writer knows the columns and writes both
  // as spaces, with a cursor move between the rows.
  EXPECT_EQ(write(old_grid, g, 2),
            RESET + "\x1b[1;2H" + FG_WHITE + BG_BLACK + " " + "\x1b[2;1H" + " ");
}

TEST(TuiWrite, DiffSizeMismatchMarksEverything) {
  // The result takes the size of the new grid, and no cell is compared with one that isn't there.
  EXPECT_EQ(tui::diff_cells(blank(2), blank(3)).flags(), std::vector<bool>(3, true));
}

// The diff compares vectors of cells at a time; it must still mean Cell's
// ==: floats by value, integers by their bits, the padding not at all. Each
// case sits at several places of a grid of 21 cells, so blocks of eight
// cells and the tail are both crossed.
TEST(TuiWrite, DiffComparesValuesNotBytes) {
  struct Case {
    const char* what;
    void (*old_cell)(Cell&);
    void (*new_cell)(Cell&);
    bool dirty;
  };
  // NaN never equals itself, so such a cell is dirty in every frame even with the same bits. The
  // two odd characters catch a comparison of `ch` as a float: 0x80000000 would equal 0, and
  // 0x7FC00000 would differ from itself. The padding case writes at byte offset 14 and so depends
  // on Cell's present layout.
  const Case cases[] = {
      {"equal", [](Cell&) {}, [](Cell&) {}, false},
      {"-0 and +0 foreground", [](Cell& c) { c.fg.r = -0.0f; }, [](Cell& c) { c.fg.r = 0.0f; }, false},
      {"-0 and +0 background alpha", [](Cell& c) { c.bg.a = 0.0f; }, [](Cell& c) { c.bg.a = -0.0f; }, false},
      {"-0 and +0 size", [](Cell& c) { c.style.size = 0.0f; }, [](Cell& c) { c.style.size = -0.0f; }, false},
      {"NaN background, same bits", [](Cell& c) { c.bg.g = NAN; }, [](Cell& c) { c.bg.g = NAN; }, true},
      {"NaN foreground alpha", [](Cell& c) { c.fg.a = NAN; }, [](Cell& c) { c.fg.a = NAN; }, true},
      {"NaN size", [](Cell& c) { c.style.size = NAN; }, [](Cell& c) { c.style.size = NAN; }, true},
      {"character with the bits of -0", [](Cell& c) { c.ch = 0; }, [](Cell& c) { c.ch = 0x80000000u; }, true},
      {"character with the bits of a NaN", [](Cell& c) { c.ch = 0x7FC00000u; },
       [](Cell& c) { c.ch = 0x7FC00000u; }, false},
      {"padding", [](Cell& c) { std::memset(reinterpret_cast<unsigned char*>(&c) + 14, 0xA5, 2); },
       [](Cell& c) { std::memset(reinterpret_cast<unsigned char*>(&c) + 14, 0x5A, 2); }, false},
      {"character", [](Cell&) {}, [](Cell& c) { c.ch = U'y'; }, true},
      {"size", [](Cell&) {}, [](Cell& c) { c.style.size = 1.5f; }, true},
      {"font", [](Cell&) {}, [](Cell& c) { c.style.font = 256; }, true},
      {"bold", [](Cell&) {}, [](Cell& c) { c.style.bold = 1; }, true},
      {"italic", [](Cell&) {}, [](Cell& c) { c.style.italic = 1; }, true},
      {"underline", [](Cell&) {}, [](Cell& c) { c.style.underline = 1; }, true},
      {"dim", [](Cell&) {}, [](Cell& c) { c.style.dim = 1; }, true},
      {"foreground alpha", [](Cell&) {}, [](Cell& c) { c.fg.a = 0.5f; }, true},
      {"background blue", [](Cell&) {}, [](Cell& c) { c.bg.b = 0.25f; }, true},
  };
  for (const Case& k : cases) {
    // 0, 7, 8 and 15 are the edges of the two blocks of eight, 5 lies inside one, and 16 and 20
    // are the ends of the tail.
    for (std::size_t at : {0, 5, 7, 8, 15, 16, 20}) {
      auto old_grid = blank(21), g = blank(21);
      k.old_cell(old_grid[at]);
      k.new_cell(g[at]);
      std::vector<bool> want(21, false);
      want[at] = k.dirty;
      EXPECT_EQ(tui::diff_cells(old_grid, g).flags(), want) << k.what << " at " << at;
      // Ties the table to Cell's own ==, so a wrong `dirty` entry can't pass just because the diff
      // agrees with it.
      EXPECT_EQ(tui::diff_cells(old_grid, g).flags()[at], !(old_grid[at] == g[at])) << k.what;
    }
  }
}

// The diff written plainly: Cell's == per cell, then the forward pass over
// two-cell characters.
std::vector<bool> plain_diff(const std::vector<Cell>& a, const std::vector<Cell>& b) {
  const std::size_t n = b.size();
  // A right half is ruled out before the font is asked for a width.
  auto wide = [](char32_t ch) { return ch != 0 && font::char_cells(ch) == 2; };
  std::vector<bool> d(n);
  for (std::size_t i = 0; i < n; ++i) d[i] = !(a[i] == b[i]);
  for (std::size_t i = 0; i < n; ++i) {
    if (!d[i]) continue;
    // The old character counts too: when a wide one is replaced, its right half goes from the
    // screen and must be drawn again. The flag is set ahead of the loop, so the next step visits
    // that cell and can carry the mark further.
    if (i + 1 < n && (wide(b[i].ch) || wide(a[i].ch))) d[i + 1] = true;
    // Walks left while the cell is a right half or follows a wide character, and stops at a cell
    // already dirty. With 漢 and 0 in cells 0 and 1 and only cell 1 changed, j = 1 marks cell 0 and
    // j = 0 ends the walk.
    for (std::size_t j = i; j > 0 && !d[j - 1] && (b[j].ch == 0 || wide(b[j - 1].ch)); --j) d[j - 1] = true;
  }
  return d;
}

TEST(TuiWrite, DiffMatchesPlainComparisonOnRandomGrids) {
  const float values[] = {0.0f, -0.0f, 1.0f, 0.5f, NAN, -NAN, INFINITY};
  const char32_t chars[] = {U' ', U'a', 0, U'漢', U'界', 0x7FC00000u};
  for (unsigned seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    // Plain remainders instead of a standard distribution: the generator's sequence is fixed by
    // the standard, a distribution's isn't, so a seed named in a failure gives the same grids with
    // any library.
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    auto random_cell = [&] {
      Cell c{chars[pick(std::size(chars))], {}, WHITE, BLACK};
      if (pick(4) == 0) c.fg.r = values[pick(std::size(values))];
      if (pick(4) == 0) c.bg.a = values[pick(std::size(values))];
      if (pick(8) == 0) c.style.size = values[pick(std::size(values))];
      if (pick(8) == 0) c.style.bold = 1;
      return c;
    };
    const std::size_t n = 1 + pick(300);
    std::vector<Cell> a(n), b;
    for (Cell& c : a) c = random_cell();
    // Copied cells aren't all clean: those holding a NaN must still be flagged.
    b = a;
    // Mostly unchanged, as frames are, with changes in runs and alone.
    for (std::size_t k = pick(6); k > 0; --k) {
      // `k` counts down, so only the last change may be a long run of up to 20 cells; the others
      // cover one or two. The loop below clips a run at the end of the grid.
      const std::size_t at = pick(n), len = 1 + pick(k == 1 ? 20 : 2);
      for (std::size_t i = at; i < std::min(n, at + len); ++i) b[i] = random_cell();
    }
    EXPECT_EQ(tui::diff_cells(a, b).flags(), plain_diff(a, b)) << "seed " << seed;
  }
}

TEST(TuiWrite, DirtyFlagsAcrossWords) {
  // Sizes at and beside a multiple of 64, plus the empty set, where a last partial word could give
  // too many flags or too few.
  for (std::size_t n : {0, 1, 63, 64, 65, 200}) {
    EXPECT_EQ(tui::DirtyFlags(n, true).flags(), std::vector<bool>(n, true)) << n;
    // `next` answers with the size when no flag is left, and below it also accepts the size as its
    // start. The loop further down needs both, since i + 1 may be the size after the last cell.
    EXPECT_EQ(tui::DirtyFlags(n).next(0), n) << n;
    EXPECT_EQ(tui::DirtyFlags(n, true).next(n), n) << n;
  }
  tui::DirtyFlags d(200);
  for (std::size_t i : {3, 63, 64, 130}) d.set(i);
  std::vector<std::size_t> seen;
  for (std::size_t i = d.next(0); i < d.size(); i = d.next(i + 1)) seen.push_back(i);
  EXPECT_EQ(seen, (std::vector<std::size_t>{3, 63, 64, 130}));
  EXPECT_TRUE(d[64]);
  EXPECT_FALSE(d[65]);
}

TEST(TuiWrite, TerminalColour) {
  using A = std::array<std::uint8_t, 3>;
  // Channels are clamped and then cut: 0.5 gives 127, 1.5 gives 255 and -1 gives 0. The fourth
  // component has no effect.
  EXPECT_EQ(tui::ct({0.5f, 1.5f, -1, 0}), (A{127, 255, 0}));
  // NaN becomes 0, since converting it to an integer directly would be undefined. 0.999 * 255 is
  // 254.7 and gives 254.
  EXPECT_EQ(tui::ct({NAN, 0.999f, 0.2f, 7}), (A{0, 254, 51}));
}

}  // namespace
