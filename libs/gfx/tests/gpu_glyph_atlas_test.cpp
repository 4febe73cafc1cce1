// The GPU glyph atlas bookkeeping: when it is rebuilt, which characters and
// proportional keys it holds, and the texture limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include <gfx/font/prop.hpp>
#include <gfx/font/shape.hpp>

#include "window/gpu/glyph_atlas.hpp"

namespace {

using namespace gfx::window::gpu::renderer;
using gfx::font::FontId;

constexpr std::uint32_t LIMIT = 16384;

std::vector<char32_t> range(char32_t first, std::size_t n) {
  std::vector<char32_t> v;
  for (std::size_t i = 0; i < n; ++i) v.push_back(first + static_cast<char32_t>(i));
  return v;
}

std::vector<char32_t> concat(std::vector<char32_t> a, const std::vector<char32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A registered proportional font, the same for every test of the process.
FontId dm_sans() {
  static const FontId id = [] {
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/assets/fonts/DMSans_400Regular.ttf",
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto r = gfx::font::shape::register_font(bytes);
    return r ? *r : FontId{0};
  }();
  return id;
}

std::vector<PropKey> keys_of(FontId font, char32_t first, std::size_t n) {
  std::vector<PropKey> v;
  for (char32_t c : range(first, n)) v.push_back({c, font, {}});
  return v;
}

// An atlas holding exactly these characters (at zoom 4, no pixels needed).
GlyphAtlas holding(std::vector<char32_t> chars) {
  GlyphAtlas a;
  a.cell_slots = gfx::font::atlas_slot_map(chars).slots;
  a.chars = std::move(chars);
  return a;
}

TEST(GlyphAtlas, InitialAtlasHoldsPrintableAscii) {
  const BuiltAtlas b = initial_atlas();
  EXPECT_EQ(b.atlas.chars.size(), 95u);
  EXPECT_EQ(b.atlas.chars.front(), U' ');
  EXPECT_EQ(b.atlas.chars.back(), U'~');
  EXPECT_EQ(b.atlas.cell_slots.at(U'A'), 34u);
  EXPECT_EQ(b.atlas.width, 256u);
  EXPECT_EQ(b.atlas.height, 192u);
  EXPECT_EQ(b.atlas.rows, 3u);
  EXPECT_EQ(b.atlas.cols, 32u);
  EXPECT_EQ(b.atlas.zoom, Zoom{4});
  ASSERT_EQ(b.pixels.size(), 256u * 192);
  EXPECT_EQ(b.pixels[0], 255);  // the solid slot that plain colour samples
  EXPECT_EQ(base_atlas_chars().size(), 95u);
}

TEST(GlyphAtlas, PlainAsciiAtZoom4NeedsNoRebuild) {
  const GlyphAtlas a = initial_atlas().atlas;
  const std::u32string text = U"Hello, world!";
  EXPECT_FALSE(update_atlas(a, Zoom{4}, std::vector<char32_t>(text.begin(), text.end()), {}, LIMIT));
  EXPECT_FALSE(update_atlas(a, Zoom{4}, {}, {}, LIMIT));
}

TEST(GlyphAtlas, NewCharactersAreAppended) {
  const GlyphAtlas a = initial_atlas().atlas;
  const std::vector<char32_t> frame = {U'A', U'\u00e9', U'\u2500'};
  auto b = update_atlas(a, Zoom{4}, frame, {}, LIMIT);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->atlas.chars.size(), 97u);
  EXPECT_EQ(b->atlas.chars[95], U'\u00e9');
  EXPECT_EQ(b->atlas.cell_slots.at(U'\u2500'), 97u);
  EXPECT_EQ(b->pixels.size(), std::size_t{b->atlas.width} * b->atlas.height);
  EXPECT_FALSE(update_atlas(b->atlas, Zoom{4}, frame, {}, LIMIT));
}

TEST(GlyphAtlas, ZoomChangeRebuildsTheSameContent) {
  const GlyphAtlas a = initial_atlas().atlas;
  auto b = update_atlas(a, Zoom{8}, {}, {}, LIMIT);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->atlas.chars, a.chars);
  EXPECT_EQ(b->atlas.zoom, Zoom{8});
  EXPECT_EQ(b->atlas.width, 512u);
  EXPECT_EQ(b->atlas.height, 384u);

  // The proportional keys come along, their glyphs made at the new zoom.
  const FontId f = dm_sans();
  ASSERT_NE(f, 0);
  const std::vector<PropKey> keys = {{U'H', f, {}}};
  auto with_keys = update_atlas(a, Zoom{4}, {}, keys, LIMIT);
  ASSERT_TRUE(with_keys);
  auto z8 = update_atlas(with_keys->atlas, Zoom{8}, {}, {}, LIMIT);
  ASSERT_TRUE(z8);
  EXPECT_EQ(z8->atlas.prop_keys, keys);
  ASSERT_TRUE(z8->atlas.prop_slot(keys[0], 0));
  EXPECT_GT(z8->atlas.prop_slot(keys[0], 0)->h, with_keys->atlas.prop_slot(keys[0], 0)->h);
  EXPECT_GE(z8->atlas.prop_slot(keys[0], 0)->y, 384u);
}

TEST(GlyphAtlas, MissingAndMissingProp) {
  GlyphAtlas a = initial_atlas().atlas;
  const PropKey k1{U'x', 1, {}}, k2{U'\u0001', 1, {}}, k3{U'y', 1, {true, false}};
  a.prop_slots[{k1, 0}] = {};
  a.prop_keys = {k1, k2};  // k2 has no glyph and so no slot, but is held
  const std::vector<char32_t> chars = {U'a', U'\u00e9', U'b', U'\u4e00'};
  EXPECT_EQ(a.missing(chars), (std::vector<char32_t>{U'\u00e9', U'\u4e00'}));
  const std::vector<PropKey> keys = {k3, k1, k2};
  EXPECT_EQ(a.missing_prop(keys), (std::vector<PropKey>{k3}));
  EXPECT_TRUE(a.prop_slot(k1, 0));
  EXPECT_FALSE(a.prop_slot(k1, 1));
}

TEST(GlyphAtlas, BeyondA1024ListStartsOverFromTheBaseAndTheFrame) {
  const GlyphAtlas a = holding(concat({base_atlas_chars().begin(), base_atlas_chars().end()},
                                      range(0x100, 1000 - 95)));
  // The frame uses 30 new characters and a few old ones, ASCII among them.
  const std::vector<char32_t> frame = concat({U'a', U'\u0105'}, range(0x3000 + 0x100, 30));
  auto l = atlas_lists(a, Zoom{4}, frame, {});
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->chars_reset);
  std::vector<char32_t> want(base_atlas_chars().begin(), base_atlas_chars().end());
  want.push_back(U'\u0105');
  want = concat(want, range(0x3100, 30));
  EXPECT_EQ(l->chars, want);
}

TEST(GlyphAtlas, AResetKeepsEveryCharacterOfTheFrame) {
  // More than 1024 characters in one frame: none is cut.
  const GlyphAtlas a = initial_atlas().atlas;
  const std::vector<char32_t> frame = range(0x100, 1100);
  auto l = atlas_lists(a, Zoom{4}, frame, {});
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->chars_reset);
  EXPECT_EQ(l->chars.size(), 95u + 1100);
  // Below the limit nothing is dropped.
  GlyphAtlas held = holding(l->chars);
  EXPECT_FALSE(atlas_lists(held, Zoom{4}, frame, {}));
}

TEST(GlyphAtlas, TheKeyListBeyond256StartsOverFromTheFramesKeys) {
  GlyphAtlas a;
  a.prop_keys = keys_of(1, 0x100, 256);
  for (const PropKey& k : a.prop_keys) a.prop_slots[{k, 0}] = {};
  // The 257th key, in a frame of 300 keys: all 300 stay.
  std::vector<PropKey> frame = keys_of(1, 0x100, 10);
  const auto more = keys_of(1, 0x1000, 290);
  frame.insert(frame.end(), more.begin(), more.end());
  auto l = atlas_lists(a, Zoom{4}, {}, frame);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->keys_reset);
  EXPECT_EQ(l->keys, frame);

  // At exactly 256 the list only grows.
  GlyphAtlas b;
  b.prop_keys = keys_of(1, 0x100, 255);
  for (const PropKey& k : b.prop_keys) b.prop_slots[{k, 0}] = {};
  const auto one = keys_of(1, 0x2000, 1);
  l = atlas_lists(b, Zoom{4}, {}, one);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->keys_reset);
  EXPECT_EQ(l->keys.size(), 256u);
  EXPECT_EQ(l->keys.back(), one[0]);
}

TEST(GlyphAtlas, TooTallTextureDropsTheFramesLastCharacters) {
  // At zoom 4 one slot row costs 4 bands × 16 pixels.
  const GlyphAtlas a = initial_atlas().atlas;
  const std::vector<char32_t> frame = concat({U'A'}, range(0x100, 500));
  const std::uint32_t limit = 1000;  // 15 slot rows: 480 slots, slot 0 reserved
  auto b = update_atlas(a, Zoom{4}, frame, {}, limit);
  ASSERT_TRUE(b);
  EXPECT_LE(b->atlas.height, limit);
  EXPECT_EQ(b->atlas.height, 15u * 64);
  EXPECT_EQ(b->atlas.chars.size(), 479u);  // 95 base characters and the first 384 others
  EXPECT_EQ(b->atlas.chars.back(), char32_t{0x100 + 383});
  EXPECT_EQ(b->atlas.dropped_chars.size(), 500u - 384);
  EXPECT_TRUE(b->atlas.dropped_chars.count(0x100 + 499));
  EXPECT_FALSE(b->atlas.dropped_chars.count(U'A'));
  EXPECT_EQ(b->pixels.size(), std::size_t{b->atlas.width} * b->atlas.height);

  // The dropped characters trigger no rebuild at the same zoom...
  EXPECT_FALSE(update_atlas(b->atlas, Zoom{4}, frame, {}, limit));
  // ...but a new character does, and the dropped ones stay dropped.
  const std::vector<char32_t> next = concat(frame, {U'\u2500'});
  auto c = update_atlas(b->atlas, Zoom{4}, next, {}, limit);
  ASSERT_TRUE(c);
  EXPECT_LE(c->atlas.height, limit);
  EXPECT_TRUE(c->atlas.dropped_chars.count(U'\u2500'));
  EXPECT_FALSE(update_atlas(c->atlas, Zoom{4}, next, {}, limit));
  // A zoom change tries them again.
  auto d = update_atlas(b->atlas, Zoom{5}, frame, {}, 2000);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->atlas.dropped_chars.empty());
  EXPECT_EQ(d->atlas.cell_slots.count(0x100 + 499), 1u);
}

TEST(GlyphAtlas, TooTallStartsOverBeforeDropping) {
  // An atlas full of characters the frame no longer uses gives way first.
  const GlyphAtlas a = holding(concat({base_atlas_chars().begin(), base_atlas_chars().end()},
                                      range(0x100, 300)));
  const std::vector<char32_t> frame = range(0x1000, 100);
  auto b = update_atlas(a, Zoom{4}, frame, {}, 600);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->atlas.chars.size(), 195u);
  EXPECT_TRUE(b->atlas.dropped_chars.empty());
  EXPECT_FALSE(b->atlas.cell_slots.count(0x100));
}

TEST(GlyphAtlas, TwoCellCharactersAtZoom24DropToTheDeviceLimit) {
  const GlyphAtlas a = initial_atlas().atlas;
  const std::vector<char32_t> frame = range(0x4E00, 1024);  // CJK: two cells each
  auto b = update_atlas(a, Zoom{24}, frame, {}, LIMIT);
  ASSERT_TRUE(b);
  EXPECT_LE(b->atlas.height, LIMIT);
  EXPECT_EQ(b->atlas.width, 1536u);
  // 42 slot rows of 32 slots hold slot 0, 95 base characters and 624 two-cell ones.
  EXPECT_EQ(b->atlas.rows, 42u);
  EXPECT_EQ(b->atlas.chars.size(), 95u + 624);
  EXPECT_EQ(b->atlas.dropped_chars.size(), 1024u - 624);
  EXPECT_FALSE(update_atlas(b->atlas, Zoom{24}, frame, {}, LIMIT));
}

TEST(GlyphAtlas, ProportionalGlyphsSitBelowTheCells) {
  const FontId f = dm_sans();
  ASSERT_NE(f, 0);
  const GlyphAtlas a = initial_atlas().atlas;
  const std::vector<PropKey> keys = {{U'H', f, {}}, {U'i', f, {true, true}}};
  auto b = update_atlas(a, Zoom{4}, {}, keys, LIMIT);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->atlas.prop_keys, keys);
  EXPECT_GT(b->atlas.height, 192u);
  for (std::uint32_t phase = 0; phase < 4; ++phase) {
    auto s = b->atlas.prop_slot(keys[0], phase);
    ASSERT_TRUE(s) << phase;
    EXPECT_GE(s->y, 192u);
    EXPECT_LE(s->y + s->h, b->atlas.height);
  }
  EXPECT_EQ(b->pixels.size(), std::size_t{b->atlas.width} * b->atlas.height);
  EXPECT_FALSE(update_atlas(b->atlas, Zoom{4}, {}, keys, LIMIT));
}

TEST(GlyphAtlas, TooTallDropsKeysOnlyWhenCharactersCannotHelp) {
  const FontId f = dm_sans();
  ASSERT_NE(f, 0);
  const GlyphAtlas a = initial_atlas().atlas;
  const std::vector<PropKey> keys = keys_of(f, U'!', 94);
  auto prop_height = [&](std::size_t n) {
    return gfx::font::prop::prop_atlas_for(std::span(keys).first(n), Zoom{4}, 256, 0).height;
  };
  ASSERT_LT(prop_height(47), prop_height(94));

  // Room for the base characters and the first half of the keys; the
  // texture is 256 pixels wide.
  const std::uint32_t limit = 192 + prop_height(47);
  ASSERT_GE(limit, 256u);
  const std::vector<char32_t> chars = range(0x100, 40);
  auto b = update_atlas(a, Zoom{4}, chars, keys, limit);
  ASSERT_TRUE(b);
  EXPECT_LE(b->atlas.height, limit);
  EXPECT_EQ(b->atlas.chars.size(), 95u);  // every frame character went first
  EXPECT_EQ(b->atlas.dropped_chars.size(), 40u);
  EXPECT_LT(b->atlas.prop_keys.size(), keys.size());
  EXPECT_GE(b->atlas.prop_keys.size(), 47u);
  // The kept keys are the frame's first ones.
  EXPECT_TRUE(std::equal(b->atlas.prop_keys.begin(), b->atlas.prop_keys.end(), keys.begin()));
  EXPECT_EQ(b->atlas.dropped_keys.size(), keys.size() - b->atlas.prop_keys.size());
  EXPECT_FALSE(update_atlas(b->atlas, Zoom{4}, chars, keys, limit));
}

}  // namespace
