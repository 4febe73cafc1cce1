// Proportional glyphs: phases, synthetic styles, the cache and the atlas.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include <gfx/font/fallback.hpp>
#include <gfx/font/prop.hpp>
#include <gfx/font/shape.hpp>

#include "font_test_util.hpp"
#include "window/gpu/font_atlas.hpp"

namespace {

namespace font = gfx::font;
namespace prop = gfx::font::prop;
using font::FontId;
using font::Zoom;

// Fixture that starts each test from reset registries, with DM Sans registered as font 1. Members
// are built in declaration order, so the reset and the emptied PATH take effect before the
// registration, and they are undone in reverse order when the test ends.
class Prop : public ::testing::Test {
 protected:
  font_test::ResetFonts reset;
  font_test::TempDir bin;
  font_test::EnvVar path{"PATH", bin.path()};  // no fc-match
  // A failed registration yields 0, which is the cell font's id. SetUp turns that into a fatal
  // failure, so no test goes on to draw with the wrong font.
  FontId dm = [] {
    auto id = font::shape::register_font(font_test::asset_bytes("DMSans_400Regular.ttf"));
    return id ? *id : FontId{0};
  }();

  void SetUp() override { ASSERT_EQ(dm, 1); }

  // The source glyph as the face draws it with the line one cell high.
  font::GlyphRaster source(char32_t ch, Zoom z) const {
    const font::Face face = font::shape::glyph_source(ch, dm);
    // Descent is negative below the baseline, so ascent minus descent is the line height. Measured
    // at 100 pixels and divided by 100 it becomes a factor per em: with 1.25, a 20-pixel cell
    // gives a size of 16.
    const float h = (face.ascent(100) - face.descent(100)) / 100;
    return face.rasterize(ch, static_cast<float>(z.cell_height()) / h);
  }
};

// Mean column of the ink, weighted by coverage: equal amounts in columns 2 and 3 give 2.5. The
// glyph must have ink, since a blank one divides 0 by 0 and returns NaN.
float column_mean(const prop::PropGlyph& g) {
  double sum = 0, weighted = 0;
  for (std::uint32_t y = 0; y < g.height; ++y) {
    for (std::uint32_t x = 0; x < g.width; ++x) {
      const double v = (*g.coverage)[y * g.width + x];
      sum += v;
      weighted += v * x;
    }
  }
  return static_cast<float>(weighted / sum);
}

TEST_F(Prop, BlankAndControlCharactersAreEmpty) {
  for (char32_t ch : {char32_t{U' '}, char32_t{0x85}, char32_t{0x7F}, char32_t{U'\n'}}) {
    // Bold, italic and a phase are switched on together because they change the width or pixels of
    // a drawn glyph; a blank one must keep its zero size. Its coverage is an empty vector behind a
    // non-null pointer, so it can be read like any other.
    const auto g = prop::rasterize_prop(ch, dm, Zoom(4), true, true, 2);
    ASSERT_NE(g.coverage, nullptr);
    EXPECT_TRUE(g.coverage->empty());
    EXPECT_EQ(g.width, 0u);
    EXPECT_EQ(g.height, 0u);
    EXPECT_EQ(g.left, 0);
    EXPECT_EQ(g.top, 0);
  }
}

TEST_F(Prop, WidthsOfStyles) {
  for (char32_t ch : {U'a', U'W', U'g'}) {
    const auto src = source(ch, Zoom(4));
    const auto plain = prop::rasterize_prop(ch, dm, Zoom(4), false, false, 0);
    // The extra column is room for the sub-pixel phases, which push ink right by less than a
    // pixel. At phase 0 it stays zero and the other columns equal the source.
    EXPECT_EQ(plain.width, src.width + 1);
    EXPECT_EQ(plain.height, src.height);
    EXPECT_EQ(plain.left, src.xmin);
    for (std::uint32_t y = 0; y < plain.height; ++y) {
      EXPECT_EQ((*plain.coverage)[y * plain.width + plain.width - 1], 0) << "row " << y;
      for (std::uint32_t x = 0; x < src.width; ++x) {
        ASSERT_EQ((*plain.coverage)[y * plain.width + x], src.coverage[y * src.width + x]);
      }
    }
    // Synthetic bold widens the glyph on top of the spare column: by 1 at zoom 4, which makes 2,
    // and by 6 at zoom 24, which makes 7.
    EXPECT_EQ(prop::rasterize_prop(ch, dm, Zoom(4), true, false, 0).width, src.width + 2);
    EXPECT_EQ(prop::rasterize_prop(ch, dm, Zoom(24), true, false, 0).width,
              source(ch, Zoom(24)).width + 7);
  }
}

// The line box is centred in the cell: the baseline sits where the cell
// font's rule puts it, and `top` counts from the cell's top row.
TEST_F(Prop, VerticalPlacement) {
  const Zoom z(6);
  const font::Face face = font::shape::glyph_source(U'x', dm);
  const float H = 24;
  const float size = H / ((face.ascent(100) - face.descent(100)) / 100);
  // At this size ascent minus descent equals H, so the rule comes down to the rounded ascent:
  // ascent 18 and descent -6 give (18 + 24 - 6) / 2 = 18.
  const int baseline = static_cast<int>(std::round((face.ascent(size) + H + face.descent(size)) * 0.5f));
  const auto src = source(U'x', z);
  const auto g = prop::rasterize_prop(U'x', dm, z, false, false, 0);
  // ymin counts upwards from the baseline and `top` downwards from the cell's top row. With
  // baseline 18, ymin 0 and height 10, the glyph starts at row 8.
  EXPECT_EQ(g.top, baseline - (src.ymin + static_cast<int>(src.height)));
  EXPECT_EQ(g.top + static_cast<int>(g.height), baseline);  // "x" sits on the baseline
}

TEST_F(Prop, FourSubPixelPhases) {
  for (char32_t ch : {U'l', U'o', U'W'}) {
    const auto p0 = prop::rasterize_prop(ch, dm, Zoom(5), false, false, 0);
    const float mean0 = column_mean(p0);
    for (std::uint32_t phase = 1; phase < 4; ++phase) {
      const auto p = prop::rasterize_prop(ch, dm, Zoom(5), false, false, phase);
      ASSERT_EQ(p.width, p0.width);
      ASSERT_EQ(p.height, p0.height);
      EXPECT_EQ(p.left, p0.left);
      EXPECT_EQ(p.top, p0.top);
      const float f = static_cast<float>(phase) * 0.25f;
      for (std::uint32_t y = 0; y < p.height; ++y) {
        for (std::uint32_t x = 0; x < p.width; ++x) {
          // Column 0 has no left neighbour and blends with zero.
          const float prev = x > 0 ? (*p0.coverage)[y * p0.width + x - 1] : 0;
          const float cur = (*p0.coverage)[y * p0.width + x];
          // The cast truncates, and the comparison is exact: phase 1 with prev 200 and cur 101
          // gives 50 + 75.75, stored as 125.
          ASSERT_EQ((*p.coverage)[y * p.width + x], static_cast<std::uint8_t>(f * prev + (1 - f) * cur))
              << "phase " << phase << " at " << x << "," << y;
        }
      }
      // Handing the share f of every pixel to the next column moves the mean by f. Truncation
      // loses a little coverage, hence the tolerance.
      EXPECT_NEAR(column_mean(p) - mean0, f, 0.05f) << static_cast<char>(ch) << " phase " << phase;
    }
    // Phases beyond 3 draw as 3.
    const auto p9 = prop::rasterize_prop(ch, dm, Zoom(5), false, false, 9);
    EXPECT_EQ(*p9.coverage, *prop::rasterize_prop(ch, dm, Zoom(5), false, false, 3).coverage);
  }
}

TEST_F(Prop, ItalicShearsRowsByTheirPlaceInTheCell) {
  const Zoom z(4);
  const auto plain = prop::rasterize_prop(U'l', dm, z, false, false, 0);
  const auto it = prop::rasterize_prop(U'l', dm, z, false, true, 0);
  ASSERT_EQ(it.height, plain.height);
  // The cell has 16 rows at zoom 4. Row 15 does not move, row 5 moves by round(1.8) = 2 and row 0
  // by round(2.7) = 3; rows outside the cell take the shift of the nearest edge.
  const auto shift = [](int row) {
    return static_cast<std::uint32_t>(std::round((15 - std::clamp(row, 0, 15)) * 0.18f));
  };
  // Higher rows move further, so the glyph's first row decides how much width is added.
  EXPECT_EQ(it.width, plain.width + shift(plain.top));
  for (std::uint32_t y = 0; y < it.height; ++y) {
    const std::uint32_t s = shift(plain.top + static_cast<int>(y));
    for (std::uint32_t x = 0; x < plain.width; ++x) {
      ASSERT_EQ((*it.coverage)[y * it.width + s + x], (*plain.coverage)[y * plain.width + x]);
    }
  }
}

// A registered font without line height draws at one cell's em size and
// measures in whole cells.
TEST_F(Prop, FontWithoutLineHeight) {
  const auto flat = font_test::with_line_metrics(font_test::asset_bytes("DMSans_400Regular.ttf"), 0, 0);
  const auto id = font::shape::register_font(flat);
  ASSERT_TRUE(id);
  EXPECT_EQ(font::shape::advance(U'W', *id), 1.0f);
  const auto g = prop::rasterize_prop(U'H', *id, Zoom(4), true, true, 1);
  // The em is 16 pixels here. The lower bound catches a size that collapsed with the zero line
  // height, the upper one a glyph taller than the cell.
  EXPECT_GT(g.height, 8u);
  EXPECT_LE(g.height, 16u);
}

TEST_F(Prop, CacheSharesCoverage) {
  const auto a = prop::prop_coverage(U'q', dm, Zoom(7), {true, true}, 1);
  const auto b = prop::prop_coverage(U'q', dm, Zoom(7), {true, true}, 1);
  EXPECT_EQ(a.coverage.get(), b.coverage.get());
  EXPECT_EQ(*a.coverage, *prop::rasterize_prop(U'q', dm, Zoom(7), true, true, 1).coverage);
  // `a` still holds its buffer, so that address cannot be reused: a different pointer means that
  // another phase, or another font below, has coverage of its own.
  EXPECT_NE(prop::prop_coverage(U'q', dm, Zoom(7), {true, true}, 2).coverage.get(), a.coverage.get());
  EXPECT_NE(prop::prop_coverage(U'q', 0, Zoom(7), {true, true}, 1).coverage.get(), a.coverage.get());
}

TEST_F(Prop, AtlasOfNoKeysIsEmpty) {
  const auto a = prop::prop_atlas_for({}, Zoom(4), 256, 192);
  EXPECT_EQ(a.height, 0u);
  EXPECT_TRUE(a.pixels.empty());
  EXPECT_TRUE(a.slots.empty());
  // A space has no pixels, so it must not open a shelf or leave a gap row.
  const prop::PropKey blank[] = {{U' ', dm, {}}};
  EXPECT_EQ(prop::prop_atlas_for(blank, Zoom(4), 256, 0).height, 0u);
}

TEST_F(Prop, AtlasShelves) {
  const Zoom z(4);
  const prop::PropKey key{U'W', dm, {}};
  const auto g = prop::prop_coverage(U'W', dm, z, {}, 0);
  const std::uint32_t w = g.width, h = g.height;
  // Two glyphs and their gaps fit a row of 2w + 2; the next shelf starts one
  // row below the tallest glyph.
  const auto a = prop::prop_atlas_for({&key, 1}, z, 2 * w + 2, 100);
  // One key brings four slots, one for each phase.
  ASSERT_EQ(a.slots.size(), 4u);
  EXPECT_EQ(a.height, 2 * h + 2);
  ASSERT_EQ(a.pixels.size(), (2 * w + 2) * a.height);
  // With w = 10 and h = 12 the atlas is 22 wide and 26 high, and phases 0 to 3 land at (0,0),
  // (11,0), (0,13) and (11,13).
  const std::pair<std::uint32_t, std::uint32_t> where[] = {{0, 0}, {w + 1, 0}, {0, h + 1}, {w + 1, h + 1}};
  for (std::uint32_t phase = 0; phase < 4; ++phase) {
    const auto& s = a.slots.at({key, phase});
    EXPECT_EQ(s.x, where[phase].first);
    // The last argument, 100, is a starting row added to each slot's y. The pixels hold just the
    // new rows, so the index below subtracts it again.
    EXPECT_EQ(s.y, where[phase].second + 100);
    EXPECT_EQ(s.w, w);
    EXPECT_EQ(s.h, h);
    EXPECT_EQ(s.left, g.left);
    EXPECT_EQ(s.top, g.top);
    const auto cov = prop::prop_coverage(U'W', dm, z, {}, phase).coverage;
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        ASSERT_EQ(a.pixels[(s.y - 100 + y) * (2 * w + 2) + s.x + x], (*cov)[y * w + x]);
      }
    }
  }
  // One pixel narrower and every glyph takes a shelf of its own.
  const auto narrow = prop::prop_atlas_for({&key, 1}, z, 2 * w + 1, 0);
  for (std::uint32_t phase = 0; phase < 4; ++phase) {
    EXPECT_EQ(narrow.slots.at({key, phase}).y, phase * (h + 1));
  }
  // A glyph wider than the atlas is skipped.
  const auto tiny = prop::prop_atlas_for({&key, 1}, z, w, 0);
  EXPECT_TRUE(tiny.slots.empty());
  EXPECT_EQ(tiny.height, 0u);
}

// Band threads rasterize at the same time, each with its own FreeType faces
// over the shared font bytes, and all draw the same pixels.
TEST_F(Prop, ThreadsDrawTheSameGlyphs) {
  ASSERT_TRUE(font::fallback::register_fallback(font_test::asset_bytes("NotoEmoji_400Regular.ttf")));
  const std::u32string text = U"Wag\u00e9\U0001F600\u2500#";
  std::vector<std::vector<std::uint8_t>> want;
  // Two images are stored per character, proportional then cell. The threads step through them
  // with i++ in the same order, so both loops must change together.
  for (char32_t ch : text) {
    want.push_back(*prop::rasterize_prop(ch, dm, Zoom(9), true, true, 1).coverage);
    want.push_back(font::rasterize_cell(ch, Zoom(9)));
  }
  // Each thread writes to its own element, which needs no lock, and the assertions wait for the
  // main thread.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it; the captured references stay valid since
    // the threads are joined before the locals go away.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        std::size_t i = 0;
        for (char32_t ch : text) {
          if (*prop::prop_coverage(ch, dm, Zoom(9), {true, true}, 1).coverage != want[i++]) ++mismatches[t];
          if (font::rasterize_cell(ch, Zoom(9)) != want[i++]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
