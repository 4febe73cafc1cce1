// The GPU image atlas: incremental placement, repacking, the renderer's
// image bookkeeping and the growth of the vertex and index buffers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "window/gpu/atlas.hpp"
#include "window/gpu/images.hpp"
#include "window/gpu/resources.hpp"

namespace {

using namespace gfx::window::gpu;
using atlas::ImageAtlasAlloc;
using atlas::Slot;
using atlas::Wanted;
using gfx::bitmap::Bitmap;

using Placements = std::vector<std::pair<std::uint64_t, Slot>>;

// A bitmap whose texel (x, y) holds (x, y, id, 255).
Bitmap make_bitmap(std::uint64_t id, std::uint32_t w, std::uint32_t h) {
  // Widening w first makes the byte count, four per texel, be computed in size_t rather than wrap
  // in 32 bits for large images.
  auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = px->data() + (std::size_t{y} * w + x) * 4;
      // The casts keep the low eight bits, so coordinates repeat every 256 texels: x = 300 is
      // stored as 44. Checks that read texels therefore stay at small coordinates.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(id);
      p[3] = 255;
    }
  Bitmap b;
  b.pixels = px;
  b.id = id;
  b.width = w;
  b.height = h;
  return b;
}

// The pointers refer to the elements of bs itself, so the caller must keep that vector alive and
// unresized while they are in use. Passing a temporary would leave them dangling once the full
// expression ends.
std::vector<const Bitmap*> ptrs(const std::vector<Bitmap>& bs) {
  std::vector<const Bitmap*> out;
  for (const Bitmap& b : bs) out.push_back(&b);
  return out;
}

// The first sync takes the atlas from no size to 1024 × 1024. Images on a shelf are two texels
// apart: the second starts at 100 + 2 = 102 and leaves the cursor at 102 + 40 + 2 = 144. Being
// taller, it raises the shelf from 50 to 80 without moving the first.
TEST(ImageAtlasAlloc, FirstImagesSizeTheAtlasAndShareAShelf) {
  ImageAtlasAlloc a;
  Wanted first[] = {{1, 100, 50}};
  auto r = a.sync(first);
  EXPECT_TRUE(r.grew);
  EXPECT_EQ(r.width, 1024u);
  EXPECT_EQ(r.height, 1024u);
  EXPECT_FALSE(r.overflow);
  EXPECT_EQ(r.placements, (Placements{{1, {0, 0, 100, 50}}}));

  Wanted both[] = {{1, 100, 50}, {2, 40, 80}};
  r = a.sync(both);
  EXPECT_FALSE(r.grew);
  EXPECT_EQ(r.placements, (Placements{{2, {102, 0, 40, 80}}}));
  EXPECT_EQ(a.shelf_height, 80u);
  EXPECT_EQ(a.cursor_x, 144u);

  // The same images again: nothing to place.
  r = a.sync(both);
  EXPECT_TRUE(r.placements.empty());
  EXPECT_FALSE(r.grew);
}

// After the first image the cursor is at 1002, and 1002 + 30 = 1032 passes the width of 1024. The
// next shelf starts at the old shelf's height plus the two-texel gap, 30 + 2 = 32.
TEST(ImageAtlasAlloc, APassedRightEdgeStartsANewShelf) {
  ImageAtlasAlloc a;
  Wanted w[] = {{1, 1000, 30}, {2, 30, 10}};
  auto r = a.sync(w);
  EXPECT_EQ(r.placements, (Placements{{1, {0, 0, 1000, 30}}, {2, {0, 32, 30, 10}}}));
  EXPECT_EQ(a.shelf_y, 32u);
  EXPECT_EQ(a.shelf_height, 10u);
}

// Each sync takes the full list of wanted images, so leaving an id out is what releases its place.
// Free places are keyed by exact width and height: one more texel of height sends image 4 to the
// cursor at 144 instead of the freed place at 0.
TEST(ImageAtlasAlloc, ReleasedPlacesServeOnlyTheSameSize) {
  ImageAtlasAlloc a;
  Wanted w1[] = {{1, 100, 50}, {2, 40, 80}};
  a.sync(w1);
  // 1 goes; 3 has its size, 4 does not.
  Wanted w2[] = {{2, 40, 80}, {3, 100, 50}, {4, 100, 51}};
  auto r = a.sync(w2);
  EXPECT_EQ(r.placements, (Placements{{3, {0, 0, 100, 50}}, {4, {144, 0, 100, 51}}}));
  EXPECT_FALSE(a.slots.count(1));
  ASSERT_TRUE(a.free.count({100, 50}));
  EXPECT_TRUE(a.free.at({100, 50}).empty());  // an emptied list stays
}

TEST(ImageAtlasAlloc, ReuseTakesTheLatestReleasedPlace) {
  ImageAtlasAlloc a;
  Wanted w1[] = {{1, 10, 10}, {2, 10, 10}, {3, 10, 10}};
  a.sync(w1);
  Wanted w2[] = {{3, 10, 10}};
  a.sync(w2);  // releases 1 at x 0, then 2 at x 12 (ascending ids)
  // Images 1 and 2 both left a 10 × 10 place. The list is used last in, first out, so image 4 gets
  // x 12 and x 0 stays free.
  Wanted w3[] = {{3, 10, 10}, {4, 10, 10}};
  auto r = a.sync(w3);
  EXPECT_EQ(r.placements, (Placements{{4, {12, 0, 10, 10}}}));
}

// At 1024 the second image fits neither beside the first (1002 + 1000) nor below it. Doubling to
// 2048 makes room on the same shelf, because growth extends the area and leaves existing slots and
// the cursor where they are.
TEST(ImageAtlasAlloc, GrowsTwiceKeepingPlacesThenOverflows) {
  ImageAtlasAlloc a;
  Wanted w1[] = {{1, 1000, 1000}};
  a.sync(w1);
  Wanted w2[] = {{1, 1000, 1000}, {2, 1000, 1000}};
  auto r = a.sync(w2);
  EXPECT_TRUE(r.grew);
  EXPECT_EQ(r.width, 2048u);
  EXPECT_EQ(a.slots.at(1), (Slot{0, 0, 1000, 1000}));
  EXPECT_EQ(r.placements, (Placements{{2, {1002, 0, 1000, 1000}}}));

  // Too high for a second shelf at 2048.
  Wanted w3[] = {{1, 1000, 1000}, {2, 1000, 1000}, {3, 1000, 1100}};
  r = a.sync(w3);
  EXPECT_TRUE(r.grew);
  EXPECT_EQ(r.width, 4096u);
  EXPECT_EQ(r.height, 4096u);
  EXPECT_EQ(a.slots.at(2), (Slot{1002, 0, 1000, 1000}));
  EXPECT_EQ(r.placements, (Placements{{3, {2004, 0, 1000, 1100}}}));

  // Straight from nothing to the largest size, and past it.
  ImageAtlasAlloc b;
  Wanted big[] = {{7, 4000, 4000}};
  r = b.sync(big);
  EXPECT_TRUE(r.grew);
  EXPECT_EQ(r.width, 4096u);
  EXPECT_EQ(r.placements, (Placements{{7, {0, 0, 4000, 4000}}}));
  // Image 8 would end at 4002 + 200 = 4202 in either direction, and 4096 is the largest size.
  // Overflow is reported with no placements and no slot for the image, which leaves the caller to
  // repack.
  Wanted more[] = {{7, 4000, 4000}, {8, 200, 200}};
  r = b.sync(more);
  EXPECT_TRUE(r.overflow);
  EXPECT_FALSE(r.grew);
  EXPECT_TRUE(r.placements.empty());
  EXPECT_FALSE(b.slots.count(8));
  EXPECT_EQ(b.cursor_x, 4002u);  // the failed attempt left the cursor alone
}

TEST(ImageAtlasAlloc, GrowthForgetsReleasedPlaces) {
  ImageAtlasAlloc a;
  Wanted w1[] = {{1, 10, 10}, {2, 1000, 1000}};
  a.sync(w1);
  // Image 1 is released and image 3 forces the growth in the same sync. The place just freed is
  // gone afterwards, so the free lists are cleared after the release, not before it.
  Wanted w2[] = {{2, 1000, 1000}, {3, 1000, 1000}};
  auto r = a.sync(w2);
  EXPECT_TRUE(r.grew);
  EXPECT_TRUE(a.free.empty());
}

TEST(ImageAtlasAlloc, FreeListLimits) {
  ImageAtlasAlloc a;
  // 128 sizes already started.
  for (std::uint32_t i = 0; i < 128; ++i) a.free[{i + 1, 1}] = {};
  a.slots[1] = {0, 0, 500, 7};  // a new size: its place is dropped
  a.slots[2] = {0, 10, 1, 1};   // a known size: kept
  a.width = a.height = 1024;
  // An empty wanted list releases every slot.
  a.sync({});
  EXPECT_EQ(a.free.size(), 128u);
  EXPECT_FALSE(a.free.count({500, 7}));
  EXPECT_EQ(a.free.at({1, 1}), (std::vector<atlas::Position>{{0, 10}}));

  // A list of 32 positions takes no more.
  ImageAtlasAlloc b;
  b.free[{5, 5}] = std::vector<atlas::Position>(32, {0, 0});
  b.slots[9] = {100, 100, 5, 5};
  b.width = b.height = 1024;
  // The slot is removed even though the full list cannot take its position; that space is simply
  // not reused until the layout is replaced or grows.
  b.sync({});
  EXPECT_EQ(b.free.at({5, 5}).size(), 32u);
  EXPECT_TRUE(b.slots.empty());
}

// Slots are recovered from the packed texture coordinates, which are inset by half a texel: 0.5 to
// 9.5 means x 0 and width 10. The shelf is then set to the atlas's full height with the cursor at
// 0, so the space the packer left open is not handed out.
TEST(ImageAtlasAlloc, TakesOverAPackedLayout) {
  const std::vector<Bitmap> bs = {make_bitmap(1, 10, 30), make_bitmap(2, 20, 10), make_bitmap(3, 5, 30)};
  const auto p = images::pack(ptrs(bs));
  ImageAtlasAlloc a;
  a.free[{1, 1}] = {{0, 0}};
  a.take_packed(p.uvs, p.width, p.height);
  EXPECT_EQ(a.slots.at(1), (Slot{0, 0, 10, 30}));
  EXPECT_EQ(a.slots.at(3), (Slot{12, 0, 5, 30}));
  EXPECT_EQ(a.slots.at(2), (Slot{19, 0, 20, 10}));
  EXPECT_TRUE(a.free.empty());
  EXPECT_EQ(a.width, 64u);
  EXPECT_EQ(a.height, 32u);
  EXPECT_EQ(a.cursor_x, 0u);
  EXPECT_EQ(a.shelf_y, 32u);
  EXPECT_EQ(a.shelf_height, 0u);
  // Any later image grows the atlas, each side doubling.
  Wanted w[] = {{1, 10, 30}, {2, 20, 10}, {3, 5, 30}, {4, 4, 4}};
  // No 4 × 4 image fits below y 32 in an atlas 32 high, so both sides double and the image opens
  // the new lower half at (0, 32).
  auto r = a.sync(w);
  EXPECT_TRUE(r.grew);
  EXPECT_EQ(r.width, 128u);
  EXPECT_EQ(r.height, 64u);
  EXPECT_EQ(r.placements, (Placements{{4, {0, 32, 4, 4}}}));
}

// Taller images come first and equal heights keep their order here, giving 1, 3, 2 at x 0, 12 and
// 19. The row ends at 39 and is 30 high, which round up to powers of two as 64 × 32.
TEST(ImagePack, SortsByHeightOnOneShelf) {
  const std::vector<Bitmap> bs = {make_bitmap(1, 10, 30), make_bitmap(2, 20, 10), make_bitmap(3, 5, 30)};
  const auto p = images::pack(ptrs(bs));
  EXPECT_EQ(p.width, 64u);
  EXPECT_EQ(p.height, 32u);
  ASSERT_EQ(p.pixels.size(), 64u * 32 * 4);
  // Coordinates run from the centre of the first texel to the centre of the last, so filtered
  // sampling inside an image does not blend in its neighbours.
  EXPECT_EQ(p.uvs.at(1), (atlas::UvRect{0.5f / 64, 0.5f / 32, 9.5f / 64, 29.5f / 32}));
  EXPECT_EQ(p.uvs.at(3), (atlas::UvRect{12.5f / 64, 0.5f / 32, 16.5f / 64, 29.5f / 32}));
  EXPECT_EQ(p.uvs.at(2), (atlas::UvRect{19.5f / 64, 0.5f / 32, 38.5f / 64, 9.5f / 32}));
  // Rows copied unchanged; the gap stays transparent black.
  auto texel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* q = p.pixels.data() + (std::size_t{y} * p.width + x) * 4;
    return std::vector<int>{q[0], q[1], q[2], q[3]};
  };
  EXPECT_EQ(texel(0, 0), (std::vector<int>{0, 0, 1, 255}));
  EXPECT_EQ(texel(9, 29), (std::vector<int>{9, 29, 1, 255}));
  EXPECT_EQ(texel(10, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(texel(19 + 3, 4), (std::vector<int>{3, 4, 2, 255}));
  EXPECT_EQ(texel(19, 10), (std::vector<int>{0, 0, 0, 0}));
}

// A width of 5000 exceeds the 4096 area, so the image is halved to 2500 × 50. The texture then
// takes the next powers of two, 4096 × 64.
TEST(ImagePack, HalvesUntilItFits) {
  const std::vector<Bitmap> bs = {make_bitmap(1, 5000, 100)};
  const auto p = images::pack(ptrs(bs));
  EXPECT_EQ(p.width, 4096u);
  EXPECT_EQ(p.height, 64u);
  EXPECT_EQ(p.uvs.at(1), (atlas::UvRect{0.5f / 4096, 0.5f / 64, 2499.5f / 4096, 49.5f / 64}));
  // Texel (i, j) samples the bitmap at the texel's centre.
  const std::uint8_t* q = p.pixels.data() + (std::size_t{7} * 4096 + 3) * 4;
  const std::uint32_t want = bs[0].sample(3.5f / 2500, 7.5f / 50);
  EXPECT_EQ(q[0], want & 0xFF);
  EXPECT_EQ(q[1], (want >> 8) & 0xFF);
  // The centre of texel (3, 7) maps to 3.5 / 2500 × 5000 = 7 and 7.5 / 50 × 100 = 15. Both lie
  // exactly on a source texel boundary, so float rounding may pick the neighbour, hence the
  // tolerance of one.
  EXPECT_NEAR(q[0], 7, 1);
  EXPECT_NEAR(q[1], 15, 1);
}

// With no images the result is still a 1 × 1 transparent texture, not an empty one. A single texel
// also gives 1 × 1, so the gap after the last image does not count towards the size, and its
// coordinates collapse to one centre point.
TEST(ImagePack, EmptyAndTinyAtlases) {
  const auto none = images::pack({});
  EXPECT_EQ(none.width, 1u);
  EXPECT_EQ(none.height, 1u);
  EXPECT_EQ(none.pixels, (std::vector<std::uint8_t>{0, 0, 0, 0}));
  const std::vector<Bitmap> one = {make_bitmap(4, 1, 1)};
  const auto p = images::pack(ptrs(one));
  EXPECT_EQ(p.width, 1u);
  EXPECT_EQ(p.height, 1u);
  EXPECT_EQ(p.uvs.at(4), (atlas::UvRect{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST(ImagePack, ShelfPackLeavesOutWhatCannotFitAtOneTexel) {
  // 1365 single texels per shelf and 1365 shelves fill a 4096 area.
  const std::size_t capacity = 1365u * 1365u;
  std::vector<atlas::Size> sizes(capacity + 5, {1, 1});
  auto strict = images::shelf_pack(sizes);
  EXPECT_FALSE(strict.fits);
  // The second argument asks for a partial result: whatever fits is placed and flagged, yet fits
  // stays false because five sizes were left out.
  auto partial = images::shelf_pack(sizes, true);
  EXPECT_FALSE(partial.fits);
  std::size_t placed = 0;
  for (const auto& pl : partial.places) placed += pl.placed;
  EXPECT_EQ(placed, capacity);
  EXPECT_FALSE(partial.places.back().placed);
  EXPECT_EQ(partial.places[capacity - 1].x, 4092u);
  EXPECT_EQ(partial.places[capacity - 1].y, 4092u);

  std::vector<atlas::Size> fit(capacity, {1, 1});
  EXPECT_TRUE(images::shelf_pack(fit).fits);
}

TEST(ImagePack, ASideAbove4092NeverFitsAtThatScale) {
  // The limit for one side is four texels below the 4096 of the area, and it holds for width and
  // height alike.
  const std::vector<atlas::Size> ok = {{4092, 10}}, wide = {{4093, 10}}, tall = {{10, 4093}};
  EXPECT_TRUE(images::shelf_pack(ok).fits);
  EXPECT_FALSE(images::shelf_pack(wide).fits);
  EXPECT_FALSE(images::shelf_pack(tall).fits);
}

TEST(WriteScaled, CopiesOrSamplesAndSurvivesShortBuffers) {
  const Bitmap b = make_bitmap(9, 4, 2);
  // Two texels of four bytes give a row stride of 8. Because the target size differs from the
  // bitmap's, each output texel is sampled rather than copied.
  std::vector<std::uint8_t> out(2 * 1 * 4);
  images::write_scaled(b, 2, 1, out.data(), 8);
  // Centres (0.25, 0.5) and (0.75, 0.5) of the 4 × 2 image: texels (1, 1) and (3, 1).
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 1, 9, 255, 3, 1, 9, 255}));

  Bitmap shorty = b;
  // Eight bytes hold two of the eight texels that the size claims. The output is prefilled with 1,
  // so a 0 at the start of the second row shows that it was written and not skipped.
  shorty.pixels = std::make_shared<std::vector<std::uint8_t>>(8, 7);
  std::vector<std::uint8_t> all(4 * 2 * 4, 1);
  images::write_scaled(shorty, 4, 2, all.data(), 16);
  EXPECT_EQ(all[0], 7);
  EXPECT_EQ(all[4 * 4 + 3], 0);  // a texel the buffer lacks reads as 0
}

// The renderer's image bookkeeping.
class Book : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the book starts out empty every time.
  renderer::ImageBook book;
  // Frames hold pointers into this vector, so it must not be resized during a test.
  std::vector<Bitmap> bs = {make_bitmap(10, 10, 20), make_bitmap(11, 30, 30), make_bitmap(12, 5, 5)};
};

TEST_F(Book, FirstImagesGrowTheAtlasAndUploadEverything) {
  std::vector<const Bitmap*> frame = {&bs[0], &bs[1]};
  auto u = book.update(frame);
  EXPECT_EQ(u.action, renderer::ImageUpdate::Action::Grow);
  EXPECT_EQ(u.width, 1024u);
  EXPECT_EQ(u.height, 1024u);
  ASSERT_EQ(u.regions.size(), 2u);
  EXPECT_EQ(u.regions[0].bitmap, &bs[0]);
  EXPECT_EQ(u.regions[1].slot, (Slot{12, 0, 30, 30}));
  EXPECT_EQ(book.image_ids, (std::vector<std::uint64_t>{10, 11}));
  EXPECT_EQ(book.image_uvs.at(10), (atlas::UvRect{0.5f / 1024, 0.5f / 1024, 9.5f / 1024, 19.5f / 1024}));
}

// A frame is compared as a set of ids: neither order nor the repeated bitmap counts as a change.
TEST_F(Book, SameImagesInAnotherOrderNeedNoWork) {
  std::vector<const Bitmap*> frame = {&bs[0], &bs[1]};
  book.update(frame);
  std::vector<const Bitmap*> swapped = {&bs[1], &bs[0], &bs[1]};
  auto u = book.update(swapped);
  EXPECT_EQ(u.action, renderer::ImageUpdate::Action::None);
  EXPECT_TRUE(u.regions.empty());
}

TEST_F(Book, NewImageIsUploadedAloneAndAGoneOneLeavesTheTable) {
  std::vector<const Bitmap*> frame = {&bs[0], &bs[1]};
  book.update(frame);
  std::vector<const Bitmap*> next = {&bs[0], &bs[1], &bs[2]};
  auto u = book.update(next);
  EXPECT_EQ(u.action, renderer::ImageUpdate::Action::Upload);
  ASSERT_EQ(u.regions.size(), 1u);
  EXPECT_EQ(u.regions[0].bitmap, &bs[2]);
  // The images before it end at 12 + 30 = 42, and the gap puts this one at 44.
  EXPECT_EQ(u.regions[0].slot, (Slot{44, 0, 5, 5}));

  std::vector<const Bitmap*> fewer = {&bs[0], &bs[2]};
  u = book.update(fewer);
  // None means only that the texture needs no work. The id list, coordinate table and allocator
  // are still brought up to date, and the place of image 11 goes to the free list.
  EXPECT_EQ(u.action, renderer::ImageUpdate::Action::None);
  EXPECT_FALSE(book.image_uvs.count(11));
  EXPECT_EQ(book.image_uvs.size(), 2u);
  EXPECT_FALSE(book.image_alloc.slots.count(11));
  EXPECT_EQ(book.image_alloc.free.at({30, 30}).size(), 1u);
}

TEST_F(Book, NoImagesEmptyTheTables) {
  std::vector<const Bitmap*> frame = {&bs[0]};
  book.update(frame);
  auto u = book.update({});
  EXPECT_EQ(u.action, renderer::ImageUpdate::Action::None);
  EXPECT_TRUE(book.image_ids.empty());
  EXPECT_TRUE(book.image_uvs.empty());
  EXPECT_TRUE(book.image_alloc.slots.empty());
  EXPECT_EQ(book.image_alloc.free.at({10, 20}).size(), 1u);
}

TEST_F(Book, TableEntryOfAPlacedImage) {
  // A preset size and cursor stand for an atlas already in use, so the image needs no growth and
  // the action is Upload. It lands at (100, 40), and its coordinates show the offset and the
  // half-texel inset.
  book.image_alloc.width = book.image_alloc.height = 1024;
  book.image_alloc.cursor_x = 100;
  book.image_alloc.shelf_y = 40;
  std::vector<const Bitmap*> frame = {&bs[0]};
  auto u = book.update(frame);
  EXPECT_EQ(u.action, renderer::ImageUpdate::Action::Upload);
  EXPECT_EQ(book.image_uvs.at(10),
            (atlas::UvRect{100.5f / 1024, 40.5f / 1024, 109.5f / 1024, 59.5f / 1024}));
}

// After the first image the cursor is at 4002, so the second overflows the allocator and the book
// falls back to a full pack. Its scale is shared: halved, the row is 2000 + 2 + 150 = 2152 wide
// and 2000 high, giving 4096 × 2048. The allocator then takes over the halved sizes, not those of
// the bitmaps.
TEST_F(Book, OverflowRepacksEverything) {
  std::vector<Bitmap> big = {make_bitmap(1, 4000, 4000), make_bitmap(2, 300, 300)};
  std::vector<const Bitmap*> first = {&big[0]};
  book.update(first);
  std::vector<const Bitmap*> both = {&big[0], &big[1]};
  auto u = book.update(both);
  ASSERT_EQ(u.action, renderer::ImageUpdate::Action::Repack);
  // Neither fits beside the other at full size: both are halved.
  EXPECT_EQ(u.packed.width, 4096u);
  EXPECT_EQ(u.packed.height, 2048u);
  EXPECT_EQ(book.image_uvs, u.packed.uvs);
  EXPECT_EQ(book.image_ids, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(book.image_alloc.slots.at(1), (Slot{0, 0, 2000, 2000}));
  EXPECT_EQ(book.image_alloc.slots.at(2), (Slot{2002, 0, 150, 150}));
  EXPECT_EQ(book.image_alloc.shelf_y, 2048u);
}

TEST(BufferGrowth, PowersOfTwoAboveTheMinimumNeverShrinking) {
  using renderer::grown_capacity;
  using renderer::INDEX_MIN_CAPACITY;
  using renderer::VERTEX_MIN_CAPACITY;
  struct Case {
    std::uint64_t capacity, needed, minimum, want;
  } cases[] = {
      {VERTEX_MIN_CAPACITY, 1945 * 36, VERTEX_MIN_CAPACITY, 131072},  // 70,020 bytes
      {INDEX_MIN_CAPACITY, 32769 * 4, INDEX_MIN_CAPACITY, 262144},    // 131,076 bytes
      {131072, 36, VERTEX_MIN_CAPACITY, 131072},                      // a smaller frame keeps it
      {VERTEX_MIN_CAPACITY, 65536, VERTEX_MIN_CAPACITY, 65536},       // exactly full
      {0, 10, VERTEX_MIN_CAPACITY, 65536},                            // the minimum
      {65536, (std::uint64_t{1} << 63) + 1, 65536, ~std::uint64_t{0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(grown_capacity(c.capacity, c.needed, c.minimum), c.want) << c.needed;
}

}  // namespace
