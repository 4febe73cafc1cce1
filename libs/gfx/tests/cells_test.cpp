/*
 * Turns small scenes of draw commands into grids of character cells and compares the result with
 * expected rows. Each entry of CASES supplies a grid size, a function that fills a Scene, the
 * wanted characters and, for some, a check of colours or styles. The parameterised test sets the
 * background, builds the scene, rasterizes it once and then compares. The final test works on a
 * bare grid through masked_span, without a scene.
 */
#include <gfx/cells.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace gfx;
using cells::Cell;
using geom::Color;
using geom::Rect;
using scene::DrawCmd;
using scene::Scene;

namespace {

const Color RED{1, 0, 0, 1};
const Color GREEN{0, 1, 0, 1};
const Color BLACK{0, 0, 0, 1};
const Color WHITE{1, 1, 1, 1};
const Color BG{0.1f, 0.2f, 0.3f, 1};

void text(Scene& s, float x, float y, std::string t, Color c = WHITE, scene::TextStyle st = {}) {
  s.cmds.push_back(DrawCmd::Text{std::move(t), {x, y}, c, st});
}

// The grid's characters, one string per row; a right half (0) shows as "~".
std::vector<std::u32string> chars(const std::vector<Cell>& g, std::uint32_t cols) {
  std::vector<std::u32string> out;
  for (std::size_t i = 0; i < g.size(); ++i) {
    // A new string starts at each multiple of cols. An empty grid never enters the loop, so
    // zero_rows expects no strings at all, not empty ones.
    if (i % cols == 0) out.emplace_back();
    out.back() += g[i].ch == 0 ? U'~' : g[i].ch;
  }
  return out;
}

// Needs 16 bytes, four per pixel, top row first. The bitmap is marked opaque whatever the bytes
// hold, so callers pass 255 for every alpha.
bitmap::Bitmap bitmap2x2(std::vector<std::uint8_t> rgba) {
  bitmap::Bitmap b;
  b.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
  b.id = bitmap::next_id();
  b.width = 2;
  b.height = 2;
  b.opaque = 1;
  return b;
}

struct Case {
  const char* name;
  std::uint32_t cols, rows;
  std::function<void(Scene&)> build;
  std::vector<std::u32string> want;
  // Entries that leave this null compare characters only.
  std::function<void(const std::vector<Cell>&)> check = nullptr;
};

class Rasterize : public ::testing::TestWithParam<Case> {};

TEST_P(Rasterize, Cells) {
  const Case& c = GetParam();
  Scene s;
  // Set before build runs, so a case can replace it, as the blending cases do with BLACK.
  s.background = BG;
  c.build(s);
  const auto g = cells::rasterize(s, c.cols, c.rows);
  // Stops here on a wrong size, because the checks below index the grid without testing bounds.
  ASSERT_EQ(g.size(), std::size_t{c.cols} * c.rows);
  EXPECT_EQ(chars(g, c.cols), c.want);
  if (c.check) c.check(g);
}

Color mid(Color a, Color b) { return {(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, 1}; }

// Checks index cells as row * cols + column: in a grid 5 wide, g[8] is row 1, column 3.
const Case CASES[] = {
    {"empty", 3, 2, [](Scene&) {}, {U"   ", U"   "},
     [](const auto& g) {
       for (const Cell& c : g) EXPECT_EQ(c, (Cell{U' ', {}, WHITE, BG}));
     }},
    {"thin_fill_on_blank", 5, 2, [](Scene& s) { s.fill({3.2f, 1.0f, 0.1f, 1.0f}, RED); },
     {U"     ", U"   ▏ "}, [](const auto& g) { EXPECT_EQ(g[8].fg, RED); EXPECT_EQ(g[8].bg, BG); }},
    {"thin_fill_over_letter", 5, 2,
     [](Scene& s) {
       // The cell already holds a letter, so the thin fill must not replace it with the bar that
       // the same fill draws on a blank cell.
       text(s, 3, 1, "x");
       s.fill({3.2f, 1.0f, 0.1f, 1.0f}, RED);
     },
     {U"     ", U"   x "}, [](const auto& g) { EXPECT_EQ(g[8].fg, WHITE); }},
    {"sliver_fill_and_opaque_over_text", 4, 3,
     [](Scene& s) {
       text(s, 0, 2, "abcd");
       // The fill is only a tenth of a cell high, from 2.45 to 2.55, yet it takes whole cells of
       // row 2 and erases a, b and c. It ends at x = 3, where d begins, so d stays.
       s.fill({0, 2.45f, 3, 0.1f}, RED);
     },
     {U"    ", U"    ", U"   d"},
     [](const auto& g) {
       for (int c = 0; c < 3; ++c) EXPECT_EQ(g[8 + c].bg, RED);
       EXPECT_EQ(g[11].bg, BG);
       EXPECT_EQ(g[0].bg, BG);
     }},
    {"translucent_fill_tints", 2, 1,
     [](Scene& s) {
       s.background = BLACK;
       text(s, 0, 0, "ab", WHITE);
       // A translucent fill keeps the letter and blends into both of its colours: black becomes
       // 0.5 in red, while white keeps 1 in red and falls to 0.5 in green and blue.
       s.fill({0, 0, 1, 1}, {1, 0, 0, 0.5f});
     },
     {U"ab"},
     [](const auto& g) {
       EXPECT_EQ(g[0].bg, (Color{0.5f, 0, 0, 1}));
       EXPECT_EQ(g[0].fg, (Color{1, 0.5f, 0.5f, 1}));
       EXPECT_EQ(g[1].bg, BLACK);
     }},
    {"border_too_narrow", 4, 6, [](Scene& s) { s.border_rounded({0, 0, 1, 5}, RED, 0); },
     {U"    ", U"    ", U"    ", U"    ", U"    ", U"    "}},
    {"border_2x2_corners_only", 3, 3, [](Scene& s) { s.border_rounded({0, 0, 2, 2}, RED, 0); },
     {U"┌┐ ", U"└┘ ", U"   "}},
    {"border_square", 4, 3, [](Scene& s) { s.border_rounded({0, 0, 4, 3}, RED, 0); },
     {U"┌──┐", U"│  │", U"└──┘"},
     [](const auto& g) {
       EXPECT_EQ(g[1].fg, RED);
       EXPECT_EQ(g[1].bg, BG);
     }},
    {"border_rounded", 4, 3, [](Scene& s) { s.border_rounded({0, 0, 4, 3}, RED, 0.5f); },
     {U"╭──╮", U"│  │", U"╰──╯"}},
    {"border_clipped", 4, 3,
     [](Scene& s) {
       s.push_clip({0, 0, 2, 3});
       // The clip hides columns 2 and 3 but does not shrink the border, so the top edge runs on
       // through column 1 with no corner there.
       s.border_rounded({0, 0, 4, 3}, RED, 0);
       s.pop_clip();
     },
     {U"┌─  ", U"│   ", U"└─  "}},
    // A border reaching far beyond the grid draws only its visible edge and
    // costs nothing for the rest (this would never finish otherwise).
    {"border_huge", 4, 3, [](Scene& s) { s.border_rounded({-1e9f, 1, 2e9f, 1e9f}, RED, 0); },
     {U"    ", U"────", U"    "}},
    {"border_far_away", 4, 3, [](Scene& s) { s.border_rounded({-3e38f, -3e38f, 3e38f, 3e38f}, RED, 0); },
     {U"    ", U"    ", U"    "}},
    {"text_styles", 5, 1,
     [](Scene& s) {
       scene::TextStyle st;
       st.bold = 1;
       st.underline = 1;
       text(s, 1, 0, "hi", GREEN, st);
     },
     {U" hi  "},
     [](const auto& g) {
       EXPECT_EQ(g[1].fg, GREEN);
       EXPECT_EQ(g[1].style.bold, 1);
       EXPECT_EQ(g[2].style.underline, 1);
       EXPECT_EQ(g[2].bg, BG);
       EXPECT_EQ(g[3].style.bold, 0);
     }},
    {"text_negative_x", 4, 1, [](Scene& s) { text(s, -1.5f, 0, "abcd"); }, {U"cd  "}},
    {"text_fraction_floors", 4, 2, [](Scene& s) { text(s, 1.9f, 1.7f, "ab"); }, {U"    ", U" ab "}},
    {"wide_at_col_3", 6, 1, [](Scene& s) { text(s, 3, 0, "漢x"); }, {U"   漢~x"}},
    {"wide_in_last_col", 4, 1, [](Scene& s) { text(s, 3, 0, "漢"); }, {U"   漢"}},
    {"wide_first_half_clipped", 4, 1,
     [](Scene& s) {
       // The wide character covers columns 1 and 2, and only column 2 is inside the clip. Its
       // right half is still written, without the left half beside it.
       s.push_clip({2, 0, 2, 1});
       text(s, 1, 0, "漢");
       s.pop_clip();
     },
     {U"  ~ "}},
    {"text_clipped", 5, 2,
     [](Scene& s) {
       s.push_clip({1, 0, 2, 1});
       text(s, 0, 0, "abcd");
       text(s, 0, 1, "zz");
       s.pop_clip();
     },
     {U" bc  ", U"     "}},
    {"translucent_text", 1, 1,
     [](Scene& s) {
       s.background = BLACK;
       // The alpha is blended into the stored colour: 0.5 of (1, 0.5, 0) over black gives (0.5,
       // 0.25, 0) with alpha 1.
       text(s, 0, 0, "a", {1, 0.5f, 0, 0.5f});
     },
     {U"a"}, [](const auto& g) { EXPECT_EQ(g[0].fg, (Color{0.5f, 0.25f, 0, 1})); }},
    {"later_text_over_fill", 3, 1,
     [](Scene& s) {
       text(s, 0, 0, "abc");
       // Order matters: this opaque fill erases the earlier abc, and the X drawn afterwards keeps
       // the red behind it.
       s.fill({0, 0, 3, 1}, RED);
       text(s, 1, 0, "X");
     },
     {U" X "}, [](const auto& g) { EXPECT_EQ(g[1].bg, RED); }},
    {"mask_triangle", 4, 4,
     [](Scene& s) {
       // The slanted side is x + y = 3.8. In row 1 the centres lie at y = 1.5, where the triangle
       // reaches x = 2.3, so the centres 0.5 and 1.5 are inside and only a and b appear.
       s.cmds.push_back(DrawCmd::PushClipPath{geom::Path::polygon({{0, 0}, {3.8f, 0}, {0, 3.8f}})});
       s.fill({0, 0, 4, 4}, RED);
       text(s, 0, 1, "abcd");
       s.pop_clip();
     },
     {U"    ", U"ab  ", U"    ", U"    "},
     [](const auto& g) {
       for (int r = 0; r < 4; ++r)
         // A fill takes every cell its masked span touches; text needs the
         // cell centre inside.
         for (int c = 0; c < 4; ++c) EXPECT_EQ(g[r * 4 + c].bg == RED, c + r <= 3) << c << "," << r;
     }},
    {"fill_outside_clip_draws_nothing", 12, 1,
     [](Scene& s) {
       s.push_clip({0, 0, 5, 1});
       // The fill starts at 10.5, beyond the clip's right edge at 5, so the overlap would end
       // before it starts and must count as empty.
       s.fill({10.5f, 0, 1, 1}, RED);
       s.pop_clip();
     },
     {U"            "},
     [](const auto& g) {
       for (const Cell& c : g) EXPECT_EQ(c.bg, BG);
     }},
    {"polygon_half_cell_tints_whole", 3, 1,
     [](Scene& s) {
       text(s, 0, 0, "ab");
       // The polygon covers cell 1 only up to its middle, but the cell turns fully red, with no
       // blending by coverage.
       s.fill_path(geom::Path::polygon({{0, 0}, {1.5f, 0}, {1.5f, 1}, {0, 1}}), RED);
     },
     {U"ab "},
     [](const auto& g) {
       EXPECT_EQ(g[0].bg, RED);
       EXPECT_EQ(g[1].bg, RED);
       EXPECT_EQ(g[2].bg, BG);
       EXPECT_EQ(g[0].fg, WHITE);  // polygons only tint backgrounds
     }},
    {"image_half_blocks", 2, 1,
     [](Scene& s) {
       // Two pixel rows share one row of cells: the upper pixel becomes the foreground of the half
       // block and the lower one its background.
       s.image({0, 0, 2, 1}, bitmap2x2({255, 0, 0, 255, 0, 255, 0, 255,  // top: red, green
                                        0, 0, 255, 255, 255, 255, 255, 255}));  // blue, white
     },
     {U"▀▀"},
     [](const auto& g) {
       EXPECT_EQ(g[0].fg, RED);
       EXPECT_EQ(g[0].bg, (Color{0, 0, 1, 1}));
       EXPECT_EQ(g[1].fg, GREEN);
       EXPECT_EQ(g[1].bg, WHITE);
     }},
    {"image_half_opacity", 1, 1,
     [](Scene& s) {
       s.background = BLACK;
       s.push_alpha(0.5f);
       // All four pixels are white, so the result does not depend on which of them the single cell
       // samples.
       s.image({0, 0, 1, 1}, bitmap2x2(std::vector<std::uint8_t>(16, 255)));
       s.pop_alpha();
     },
     {U"▀"},
     [](const auto& g) {
       EXPECT_EQ(g[0].fg, mid(BLACK, WHITE));
       EXPECT_EQ(g[0].bg, mid(BLACK, WHITE));
     }},
    {"image_outside_draws_nothing", 2, 1,
     [](Scene& s) { s.image({5, 0, 2, 1}, bitmap2x2(std::vector<std::uint8_t>(16, 255))); },
     {U"  "}},
    {"zero_rows", 3, 0, [](Scene& s) { text(s, 0, 0, "abc"); }, {}},
};

// The entry's name becomes part of the test name, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Rasterize, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cells, MaskedSpanIgnoresRowsOutsideTheGrid) {
  std::vector<Cell> g(4);
  // Four cells at 4 columns make a single row, so rows 1 and -1 both lie outside and must leave
  // the cells untouched.
  cells::masked_span(nullptr, 1, {g, 4, RED}, 0, 4);
  cells::masked_span(nullptr, -1, {g, 4, RED}, 0, 4);
  for (const Cell& c : g) EXPECT_EQ(c.bg, Color{});
  // The span from 0.5 to 2.2 takes cells it only partly covers at both ends, 0 and 2, but not cell
  // 3.
  cells::masked_span(nullptr, 0, {g, 4, RED}, 0.5f, 2.2f);
  EXPECT_EQ(g[0].bg, RED);
  EXPECT_EQ(g[2].bg, RED);
  EXPECT_EQ(g[3].bg, Color{});
}

}  // namespace
