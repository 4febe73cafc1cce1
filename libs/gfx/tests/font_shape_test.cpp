// The proportional font registry, bold links, advances and measuring.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gfx/font/fallback.hpp>
#include <gfx/font/shape.hpp>

#include "font_test_util.hpp"

namespace {

namespace font = gfx::font;
namespace shape = gfx::font::shape;
using font::FontId;

class Shape : public ::testing::Test {
 protected:
  font_test::ResetFonts reset;
  font_test::TempDir bin;
  font_test::EnvVar path{"PATH", bin.path()};  // no fc-match
  font_test::EnvVar env_font{"GFX_FALLBACK_FONT", std::nullopt};
  const std::vector<std::uint8_t> dm_sans = font_test::asset_bytes("DMSans_400Regular.ttf");

  FontId register_dm_sans() {
    auto id = shape::register_font(dm_sans);
    if (!id) ADD_FAILURE() << id.error().to_string();
    return id ? *id : 0;
  }
};

std::string error_text(const gfx::error::Result<FontId>& r) {
  return r ? std::string("no error") : r.error().to_string();
}

TEST_F(Shape, RegistrationNumbersFontsUpTo16) {
  for (FontId want = 1; want <= 16; ++want) {
    auto id = shape::register_font(dm_sans);
    ASSERT_TRUE(id) << error_text(id);
    EXPECT_EQ(*id, want);
  }
  auto seventeenth = shape::register_font(dm_sans);
  ASSERT_FALSE(seventeenth);
  EXPECT_EQ(seventeenth.error().kind, gfx::error::Error::Kind::InvalidInput);
  EXPECT_EQ(seventeenth.error().message, "at most 16 proportional fonts can be registered");
  EXPECT_EQ(seventeenth.error().to_string(),
            "invalid input: at most 16 proportional fonts can be registered");
}

TEST_F(Shape, RegistrationRefusesBadFilesAndKeepsTheRegistry) {
  {
    std::vector<std::uint8_t> big(67108865, 0);
    EXPECT_EQ(error_text(shape::register_font(big)),
              "invalid input: font file exceeds 67108864 bytes");
    big.pop_back();  // exactly the limit: parsed, and not a font
    const std::string text = error_text(shape::register_font(big));
    EXPECT_EQ(text.rfind("invalid input: font parse: ", 0), 0u) << text;
  }
  const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  const std::string text = error_text(shape::register_font(junk));
  EXPECT_EQ(text.rfind("invalid input: font parse: ", 0), 0u) << text;
  EXPECT_GT(text.size(), std::string("invalid input: font parse: ").size());
  EXPECT_EQ(error_text(shape::register_font({})).rfind("invalid input: font parse: ", 0), 0u);
  EXPECT_EQ(register_dm_sans(), 1);  // none of the failures took a number
}

// Advances in cell widths are FreeType's own unhinted advances, scaled so that
// the line (ascender to descender) is one cell high and a cell is half as wide.
// A character map may name codes far beyond Unicode; reading it must not walk
// billions of them.
TEST_F(Shape, CharacterMapBeyondUnicode) {
  const auto bytes = font_test::with_range_cmap(dm_sans, 0x41, 0xFFFFFFFF, 5);
  const auto id = shape::register_font(bytes);
  ASSERT_TRUE(id) << error_text(id);
  const font::Face face = shape::glyph_source(U'A', *id);
  ASSERT_NE(face.parsed(), nullptr);
  EXPECT_TRUE(face.has_glyph(U'A'));
  EXPECT_TRUE(face.has_glyph(0x10FFFF));
  EXPECT_FALSE(face.has_glyph(U'@'));
}

TEST_F(Shape, AdvancesMatchFreeType) {
  const FontId id = register_dm_sans();
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Memory_Face(lib, dm_sans.data(), static_cast<FT_Long>(dm_sans.size()), 0, &face), 0);
  ASSERT_EQ(FT_Set_Char_Size(face, 0, 100 * 64, 72, 72), 0);  // 100 pixels per em
  const float line = static_cast<float>(face->ascender - face->descender) * 100.0f /
                     static_cast<float>(face->units_per_EM);
  for (char32_t ch : std::u32string(U"Hamburgefonstiv AVWaw.,!?0123")) {
    ASSERT_EQ(FT_Load_Char(face, ch, FT_LOAD_NO_HINTING), 0);
    const float adv = static_cast<float>(face->glyph->linearHoriAdvance) / 65536.0f;
    const float want = 2.0f * (adv / 100.0f) / (line / 100.0f);
    EXPECT_NEAR(shape::advance(ch, id), want, 1e-4f) << static_cast<char>(ch);
    EXPECT_EQ(shape::advance(ch, id), shape::prop_advance(ch, id));
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

TEST_F(Shape, AdvanceRules) {
  const FontId id = register_dm_sans();
  EXPECT_EQ(shape::advance(0x4E00, 0), 2.0f);  // the cell font counts cells
  EXPECT_EQ(shape::advance(U'a', 0), 1.0f);
  for (char32_t ch : {char32_t{0}, char32_t{U'\t'}, char32_t{0x1F}, char32_t{0x7F}, char32_t{0x9F}}) {
    EXPECT_EQ(shape::advance(ch, id), 1.0f) << std::uint32_t{ch};
  }
  EXPECT_LT(shape::advance(U'i', id), shape::advance(U'W', id));
  // An unregistered id measures the cell font as a proportional font:
  // "M" is 1200 of 2000 units, the line 1932 + 572.
  EXPECT_NEAR(shape::advance(U'M', 9), 2.0f * 0.6f / 1.252f, 1e-5f);
}

TEST_F(Shape, MeasureSumsAdvances) {
  const FontId id = register_dm_sans();
  EXPECT_EQ(shape::measure("", id), 0.0f);
  EXPECT_EQ(shape::measure("", 0), 0.0f);
  EXPECT_EQ(shape::measure("\t", id), 1.0f);
  EXPECT_EQ(shape::measure("\xE4\xB8\x80", 0), 2.0f);
  EXPECT_EQ(shape::measure("ab\xE4\xB8\x80", 0), 4.0f);
  const std::string text = "Hello,\tworld";
  float sum = 0;
  for (char c : text) sum += shape::advance(static_cast<unsigned char>(c), id);
  EXPECT_EQ(shape::measure(text, id), sum);
  EXPECT_GT(sum, 5.0f);
  EXPECT_LT(sum, 12.0f);
}

TEST_F(Shape, AdvanceCacheStopsGrowingAt16384) {
  // Unregistered ids stand for the cell font, so every key here is a distinct
  // cache entry that needs no fallback search.
  for (FontId f = 100; font::testing::advance_cache_size() < 16384; ++f) {
    for (char32_t ch = U'!'; ch <= U'~' && font::testing::advance_cache_size() < 16384; ++ch) {
      shape::advance(ch, f);
    }
  }
  EXPECT_EQ(font::testing::advance_cache_size(), 16384u);
  EXPECT_NEAR(shape::advance(U'M', 60000), 2.0f * 0.6f / 1.252f, 1e-5f);
  EXPECT_EQ(font::testing::advance_cache_size(), 16384u);
}

TEST_F(Shape, BoldLinks) {
  shape::link_bold(1, 0);
  shape::link_bold(0, 2);
  shape::link_bold(3, 3);
  EXPECT_EQ(shape::bold_face(1), std::nullopt);
  EXPECT_EQ(shape::bold_face(0), std::nullopt);
  EXPECT_EQ(shape::bold_face(3), std::nullopt);
  shape::link_bold(1, 2);
  EXPECT_EQ(shape::bold_face(1), std::optional<FontId>(2));
  EXPECT_EQ(shape::bold_face(2), std::nullopt);
  shape::link_bold(1, 5);
  EXPECT_EQ(shape::bold_face(1), std::optional<FontId>(5));
}

TEST_F(Shape, GlyphSource) {
  const FontId id = register_dm_sans();
  ASSERT_EQ(register_dm_sans(), 2);
  const font::Face cell(font::font());
  EXPECT_EQ(shape::glyph_source(U'a', 9), cell);
  EXPECT_EQ(shape::glyph_source(U'a', 0), cell);
  const font::Face dm = shape::glyph_source(U'a', id);
  EXPECT_NE(dm, cell);
  ASSERT_NE(dm.parsed(), nullptr);
  // Nothing has U+F0000: the font itself draws its missing-glyph shape.
  EXPECT_EQ(shape::glyph_source(0xF0000, id), dm);
  // A character the font lacks comes from a fallback font that has it.
  ASSERT_TRUE(gfx::font::fallback::register_fallback(font_test::asset_bytes("NotoEmoji_400Regular.ttf")));
  const font::Face emoji = shape::glyph_source(0x1F600, id);
  ASSERT_NE(emoji.lazy(), nullptr);
  EXPECT_NE(emoji.lazy()->glyph_id(0x1F600), 0);
  EXPECT_GT(shape::advance(0x1F600, id), 0.5f);
}

}  // namespace
