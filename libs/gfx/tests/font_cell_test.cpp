// Cell widths, cell glyphs, synthetic styles, the glyph cache and the atlas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include <gfx/font.hpp>

#include "font_test_util.hpp"
#include "window/gpu/font_atlas.hpp"

namespace {

using gfx::font::Zoom;
namespace font = gfx::font;

// The fallback chain stays predictable: no fc-match on PATH.
class CellFont : public ::testing::Test {
 protected:
  font_test::ResetFonts reset;
  // Must be declared before path, which takes this directory as its value; members are built in
  // order of declaration.
  font_test::TempDir bin;
  font_test::EnvVar path{"PATH", bin.path()};
  font_test::EnvVar env_font{"GFX_FALLBACK_FONT", std::nullopt};
};

struct Ink {
  // The bounds start inverted so that the first lit pixel sets all four. A blank buffer leaves
  // them that way with sum 0, so test sum before relying on them.
  int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;  // inclusive
  std::uint64_t sum = 0;
};

Ink ink(const std::vector<std::uint8_t>& px, int width) {
  Ink k;
  for (std::size_t i = 0; i < px.size(); ++i) {
    if (px[i] == 0) continue;
    const int x = static_cast<int>(i) % width, y = static_cast<int>(i) / width;
    k.left = std::min(k.left, x);
    k.right = std::max(k.right, x);
    k.top = std::min(k.top, y);
    k.bottom = std::max(k.bottom, y);
    k.sum += px[i];
  }
  return k;
}

TEST(Zoom, FromFactorAndSteps) {
  // The level is four times the factor, rounded and held between 4 and 24: 1.125 gives 4.5 and
  // becomes 5, while 9 gives 36 and becomes 24. Negative factors and NaN end at the lower limit.
  const std::pair<float, std::uint32_t> cases[] = {
      {1.0f, 4}, {0.5f, 4}, {1.125f, 5}, {1.5f, 6}, {2.0f, 8}, {6.0f, 24}, {9.0f, 24},
      {-1.0f, 4}, {NAN, 4}, {INFINITY, 24}};
  for (auto [factor, level] : cases) EXPECT_EQ(Zoom::from_factor(factor).level(), level) << factor;
  // Steps stop at the limits instead of passing them or wrapping round.
  EXPECT_EQ(Zoom(24).zoom_in().level(), 24u);
  EXPECT_EQ(Zoom(4).zoom_out().level(), 4u);
  EXPECT_EQ(Zoom(7).zoom_in().level(), 8u);
  EXPECT_EQ(Zoom(7).zoom_out().level(), 6u);
  // A narrow cell is twice the level wide and four times the level high.
  EXPECT_EQ(Zoom(4).cell_width(), 8u);
  EXPECT_EQ(Zoom(4).cell_height(), 16u);
}

TEST(CharCells, Table) {
  // Control characters, a combining accent, a zero-width space and a value past the end of Unicode
  // all take one cell, never zero.
  const std::pair<char32_t, std::uint32_t> cases[] = {
      {U'a', 1},     {U'\t', 1},    {0x7F, 1},     {0x85, 1},  {0x9F, 1},
      {0xA0, 1},     {0x301, 1},    {0x200B, 1},   {0x4E00, 2}, {0xFF21, 2},
      {0x1F600, 2},  {0x17D8, 1},   {0xE9, 1},     {0x2500, 1}, {0x110000, 1}};
  for (auto [ch, cells] : cases) EXPECT_EQ(font::char_cells(ch), cells) << std::hex << std::uint32_t{ch};
}

TEST(StrCells, Table) {
  // Widths add up per code point, with no joining of accents to their letter. The tab counts as
  // one cell and does not jump to a stop: 3 + 1 + 4 = 8.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"", 0},
      {"ab\xE4\xB8\x80", 4},            // two letters and U+4E00
      {"e\xCC\x81", 2},                 // e and a combining acute
      {"\xF0\x9F\x98\x80!", 3},         // U+1F600 and !
      {"\xFF", 1},                      // an invalid byte counts as U+FFFD
      {"\xE4\xB8", 2},                  // a cut sequence: two invalid bytes
      {"tab\there", 8}};
  for (auto [text, cells] : cases) EXPECT_EQ(font::str_cells(text), cells) << text;
}

TEST_F(CellFont, BlankCharactersAreEmpty) {
  for (char32_t ch : {U' ', char32_t{0x1F}, char32_t{0}}) {
    for (std::uint32_t z : {4u, 24u}) {
      const auto px = font::rasterize_cell(ch, Zoom(z));
      // Blank characters still give a full buffer of zeros, 8 x 16 = 128 bytes at zoom 4, so
      // callers can index it like any other cell.
      EXPECT_EQ(px.size(), std::size_t{2 * z} * 4 * z);
      EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](auto v) { return v == 0; }));
    }
  }
}

// The cell font is sized so that "M" fits one cell: all of its glyph lands in
// the cell, centred, and it spans most of the cell's width.
TEST_F(CellFont, MFillsOneCell) {
  const font::Face face(font::font());
  for (std::uint32_t z : {4u, 24u}) {
    const Zoom zoom(z);
    const float W = static_cast<float>(zoom.cell_width()), H = static_cast<float>(zoom.cell_height());
    // Works out the font size independently of rasterize_cell. Metrics taken at size 100 are
    // divided down to size 1, and the smaller of the sizes that fit the width and the height wins,
    // so neither overflows.
    const float size = std::fmin(W / (face.advance(U'M', 100) / 100),
                                 H / ((face.ascent(100) - face.descent(100)) / 100));
    const auto g = face.rasterize(U'M', size);
    EXPECT_LE(g.advance, W + 1e-4f);
    const auto px = font::rasterize_cell(U'M', zoom);
    ASSERT_EQ(px.size(), std::size_t{zoom.cell_width()} * zoom.cell_height());
    const Ink k = ink(px, static_cast<int>(zoom.cell_width()));
    const Ink whole = ink(g.coverage, static_cast<int>(g.width));
    // Bounds alone cannot show a cut glyph, since they always lie within the cell. Equal coverage
    // totals show that no ink was lost.
    EXPECT_EQ(k.sum, whole.sum) << "part of the glyph fell outside the cell at zoom " << z;
    // The right bound is inclusive, hence the extra 1. The margins may differ by one pixel because
    // an odd remainder cannot be split evenly.
    const int margin_l = k.left, margin_r = static_cast<int>(W) - 1 - k.right;
    EXPECT_LE(std::abs(margin_l - margin_r), 1) << z;
    EXPECT_GE(k.right - k.left + 1, static_cast<int>(W * 0.75f)) << z;
    EXPECT_GE(k.bottom - k.top + 1, static_cast<int>(H * 0.5f)) << z;
  }
}

TEST_F(CellFont, WideAndMissingCharacters) {
  // A wide character gets a buffer two cells across, 16 x 16 at zoom 4.
  const auto wide = font::rasterize_cell(0x4E00, Zoom(4));
  EXPECT_EQ(wide.size(), std::size_t{16} * 16);
  // No font has U+F0000: the cell font's missing-glyph shape, centred.
  const auto missing = font::rasterize_cell(0xF0000, Zoom(6));
  const Ink k = ink(missing, 12);
  // Without ink the bounds would still hold their starting values and the centring test would mean
  // nothing.
  ASSERT_GT(k.sum, 0u);
  EXPECT_LE(std::abs(k.left - (12 - 1 - k.right)), 1);
}

TEST(Synthesize, ItalicShearAtZoom4) {
  // One lit pixel at the left of every row shows each row's shift.
  std::vector<std::uint8_t> px(8 * 16, 0);
  for (int y = 0; y < 16; ++y) px[y * 8] = 255;
  const auto out = font::synthesize(px, Zoom(4), false, true);
  ASSERT_EQ(out.size(), px.size());
  // The shift grows with the height above the bottom row: the lowest three rows stay put and the
  // top two move by 3.
  const int want[16] = {3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 0, 0, 0};
  for (int y = 0; y < 16; ++y) {
    const auto row = out.begin() + y * 8;
    EXPECT_EQ(std::find(row, row + 8, 255) - row, want[y]) << "row " << y;
    // Exactly one lit pixel per row means the shear moves ink without copying or smearing it.
    EXPECT_EQ(std::count(row, row + 8, 255), 1) << "row " << y;
  }
}

TEST(Synthesize, ItalicDropsWhatPassesTheEdge) {
  std::vector<std::uint8_t> px(48 * 96, 0);
  px[47] = 255;  // top row, last column
  px[95 * 48 + 47] = 255;  // bottom row, last column
  const auto out = font::synthesize(px, Zoom(24), false, true);
  EXPECT_EQ(std::count(out.begin(), out.begin() + 48, 255), 0);  // shifted 17 and dropped
  EXPECT_EQ(out[95 * 48 + 47], 255);                              // the bottom row stays
  std::vector<std::uint8_t> top(48 * 96, 0);
  top[0] = 255;
  // With the pixel at column 0 the shift itself can be read off: it lands in column 17. From
  // column 47 it would reach 64, past the 48 columns.
  EXPECT_EQ(font::synthesize(top, Zoom(24), false, true)[17], 255);
}

TEST(Synthesize, BoldPassCount) {
  for (std::uint32_t z = 4; z <= 24; ++z) {
    // The same as (z + 2) / 4 in whole numbers: level 5 gives 1, level 6 gives 2 and level 24
    // gives 6.
    const std::uint32_t passes = z <= 5 ? 1 : z <= 9 ? 2 : z <= 13 ? 3 : z <= 17 ? 4 : z <= 21 ? 5 : 6;
    const std::size_t width = 2 * z, rows = 4 * z;
    std::vector<std::uint8_t> px(width * rows, 0);
    // Ink starts in column 1 so that column 0 can show that bold spreads only to the right.
    for (std::size_t y = 0; y < rows; ++y) px[y * width + 1] = 200;
    const auto out = font::synthesize(px, Zoom(z), true, false);
    for (std::size_t y = 0; y < rows; ++y) {
      const auto row = out.begin() + static_cast<std::ptrdiff_t>(y * width);
      ASSERT_EQ(row[0], 0) << z;
      // One lit column and its passes make passes + 1 columns, all still exactly 200: overlapping
      // passes do not add up to a brighter value.
      ASSERT_EQ(std::count(row, row + static_cast<std::ptrdiff_t>(width), 200),
                static_cast<std::ptrdiff_t>(passes + 1))
          << "zoom " << z;
    }
  }
}

TEST(Synthesize, BoldSkipsNarrowRows) {
  // synthesize receives no width, so it has to follow from the buffer size and the zoom's 16 rows.
  // One pixel per row leaves no neighbour to thicken, and the buffer comes back unchanged.
  std::vector<std::uint8_t> px(16, 9);  // 1 pixel wide at zoom 4
  EXPECT_EQ(font::synthesize(px, Zoom(4), true, false), px);
  EXPECT_TRUE(font::synthesize({}, Zoom(4), true, true).empty());
}

TEST_F(CellFont, CacheHitSharesTheBuffer) {
  const Zoom z(5);
  const auto a = font::cell_coverage_styled(U'g', z, {true, false});
  const auto b = font::cell_coverage_styled(U'g', z, {true, false});
  // Equal pointers prove a cache hit, where equal contents would not. The style is part of the
  // key, so the italic request below gets another buffer.
  EXPECT_EQ(a.get(), b.get());
  const auto c = font::cell_coverage_styled(U'g', z, {false, true});
  EXPECT_NE(a.get(), c.get());
  // Cached coverage is the plain cell with the style already applied, so users must not style it
  // again.
  EXPECT_EQ(*a, font::synthesize(font::rasterize_cell(U'g', z), z, true, false));
  EXPECT_EQ(*c, font::synthesize(font::rasterize_cell(U'g', z), z, false, true));
}

TEST_F(CellFont, CacheClearsAfter8192Entries) {
  // Entries left by earlier tests in the same process would upset the exact counts below.
  font::testing::clear_cell_cache();
  const font::GlyphVariant variants[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  // 127 characters (the blank ones rasterize at once) times 21 zooms times 4
  // variants give more than enough distinct keys.
  for (char32_t ch = 0; ch < 0x7F && font::testing::cell_cache_size() < 8192; ++ch) {
    for (std::uint32_t z = 4; z <= 24; ++z) {
      for (auto v : variants) {
        // One character can add 84 entries, so the size is tested before each insertion too.
        // Testing it only in the outer loop could overshoot 8192 and trigger the clearing early.
        if (font::testing::cell_cache_size() < 8192) font::cell_coverage_styled(ch, Zoom(z), v);
      }
    }
  }
  EXPECT_EQ(font::testing::cell_cache_size(), 8192u);  // the 8192nd entry did not clear
  font::cell_coverage_styled(U' ', Zoom(4), {});       // a hit, but the cache is full
  // The full cache is emptied before the lookup, even for a key it holds, and then keeps just the
  // entry asked for.
  EXPECT_EQ(font::testing::cell_cache_size(), 1u);
}

TEST_F(CellFont, AtlasOfPrintableAscii) {
  std::vector<char32_t> chars;
  for (char32_t c = 0x20; c <= 0x7E; ++c) chars.push_back(c);
  const auto map = font::atlas_slot_map(chars);
  // Slot 0 is reserved, so the 95 printable characters take slots 1 to 95.
  EXPECT_EQ(map.next, 96u);
  for (std::size_t i = 0; i < chars.size(); ++i) EXPECT_EQ(map.slots.at(chars[i]), i + 1);

  const Zoom z(4);
  const auto atlas = font::atlas_for(chars, z);
  EXPECT_EQ(atlas.cols, 32u);
  EXPECT_EQ(atlas.rows, 3u);
  EXPECT_EQ(atlas.width, 256u);
  // Four style bands of 3 rows, each row 16 pixels high: 4 x 3 x 16 = 192.
  EXPECT_EQ(atlas.height, 192u);
  ASSERT_EQ(atlas.pixels.size(), 256u * 192u);
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return atlas.pixels[y * 256 + x]; };
  // Slot 0 of the first band is a solid cell, checked at two opposite corners.
  EXPECT_EQ(at(0, 0), 255);
  EXPECT_EQ(at(7, 15), 255);
  EXPECT_EQ(at(8, 0), 0);        // slot 1 is the space
  EXPECT_EQ(at(0, 48), 0);       // slot 0 of the bold band is empty
  // Every glyph of every band sits at its slot.
  for (std::uint32_t band = 0; band < 4; ++band) {
    // Bit 0 of the band selects bold and bit 1 italic: plain, bold, italic, then both.
    const font::GlyphVariant v{(band & 1) != 0, band > 1};
    for (char32_t c : {U'A', U'g', U'~', U'!'}) {
      const std::uint32_t slot = map.slots.at(c);
      const auto cov = font::cell_coverage_styled(c, z, v);
      // For example, A has slot 34, which is column 2 of row 1, so it starts at x = 16 and y = 16.
      // In the bold band, 3 rows further down, y is 64.
      const std::uint32_t x0 = slot % 32 * 8, y0 = (band * 3 + slot / 32) * 16;
      for (std::uint32_t r = 0; r < 16; ++r) {
        for (std::uint32_t x = 0; x < 8; ++x) {
          ASSERT_EQ(at(x0 + x, y0 + r), (*cov)[r * 8 + x]) << "band " << band << " char " << static_cast<char>(c);
        }
      }
    }
  }
}

TEST(AtlasSlots, WideCharacterNeverStartsInTheLastColumn) {
  std::vector<char32_t> chars;
  for (char32_t c = U'a'; chars.size() < 30; ++c) chars.push_back(c);  // slots 1..30
  chars.push_back(0x4E00);
  chars.push_back(U'#');
  const auto m = font::atlas_slot_map(chars);
  // The next free slot is 31, the last column, where a glyph two slots wide would be split across
  // rows. It moves to 32 and 33, which puts # at 34.
  EXPECT_EQ(m.slots.at(0x4E00), 32u);  // column 31 stays empty
  EXPECT_EQ(m.slots.at(U'#'), 34u);
  EXPECT_EQ(m.next, 35u);

  const char32_t fits[] = {U'a', 0x4E00, 0x4E01};  // slots 1, 2-3, 4-5
  EXPECT_EQ(font::atlas_slot_map(fits).slots.at(0x4E01), 4u);
  const char32_t twice[] = {U'a', U'b', U'a'};
  const auto t = font::atlas_slot_map(twice);
  // Repeats are not merged: the second a takes a new slot and replaces the first in the map,
  // leaving slot 1 unused.
  EXPECT_EQ(t.slots.at(U'a'), 3u);
  EXPECT_EQ(t.next, 4u);
  // An empty list still leaves slot 0 reserved.
  EXPECT_EQ(font::atlas_slot_map({}).next, 1u);
}

TEST_F(CellFont, WideGlyphInTheAtlas) {
  std::vector<char32_t> chars;
  for (char32_t c = U'a'; chars.size() < 30; ++c) chars.push_back(c);
  chars.push_back(0x4E00);
  const Zoom z(4);
  const auto atlas = font::atlas_for(chars, z);
  EXPECT_EQ(atlas.rows, 2u);  // next is 34
  const auto cov = font::cell_coverage_styled(0x4E00, z, {});
  ASSERT_EQ(cov->size(), 16u * 16u);
  for (std::uint32_t r = 0; r < 16; ++r) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      // The wide glyph has slot 32, the start of the second atlas row, hence the offset of 16
      // pixel rows and none in x.
      ASSERT_EQ(atlas.pixels[(16 + r) * atlas.width + x], (*cov)[r * 16 + x]);
    }
  }
}

}  // namespace
