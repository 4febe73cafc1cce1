/*
 * Checks how bitmaps are sampled, nearest and bilinear, and how their ids are handed out. Small
 * bitmaps are built with known red values and fixed other channels, so one packed word per sample
 * shows both the chosen texel and the channel order. The cases concentrate on the edges:
 * coordinates outside 0 to 1, NaN, and buffers smaller than their stated size.
 */
#include <gfx/bitmap.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <thread>

using gfx::bitmap::Bitmap;

namespace {

// Each texel's red channel holds the given value; g, b and a are fixed.
Bitmap gray(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> reds) {
  // The reds run row by row from the top. Their number is not checked against w * h.
  std::vector<std::uint8_t> px;
  for (auto r : reds) px.insert(px.end(), {r, 1, 2, 255});
  Bitmap b;
  b.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(px));
  b.id = gfx::bitmap::next_id();
  b.width = w;
  b.height = h;
  return b;
}

// Red is in the lowest byte and alpha in the highest: packed(10) is 0xFF02010A.
std::uint32_t packed(std::uint8_t r) { return r | 1u << 8 | 2u << 16 | 255u << 24; }

}  // namespace

TEST(Bitmap, NearestSample) {
  const Bitmap b = gray(2, 2, {10, 20, 30, 40});
  const Bitmap wide = gray(2, 1, {10, 20});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const Bitmap* bmp;
    float u, v;
    std::uint8_t red;
  };
  // The texel is the coordinate times the size, rounded down and clamped: 0.49 * 2 = 0.98 is
  // column 0, and 0.5 * 2 = 1 is column 1. A NaN u reads column 0, so with v = 1 it finds 30.
  const Case cases[] = {
      {&b, 0, 0, 10},         {&b, 1, 1, 40},    {&b, 5, 7, 40},       {&b, -1, -3, 10},
      {&b, 0.75f, 0.25f, 20}, {&b, nan, 1, 30},  {&wide, 0.49f, 0, 10}, {&wide, 0.5f, 0, 20},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bmp->sample(c.u, c.v), packed(c.red)) << c.u << "," << c.v;
}

TEST(Bitmap, BilinearSample) {
  const Bitmap row = gray(2, 1, {0, 255});
  const Bitmap b = gray(2, 2, {10, 20, 30, 40});
  struct Case {
    const Bitmap* bmp;
    float u, v;
    std::uint8_t red;
  };
  // Texel centres lie at 0.25 and 0.75 for a size of 2, where a sample is exact. Halfway, 0 and
  // 255 mix to 127.5 and round to 128, and the four texels of b average 25.
  const Case cases[] = {
      {&row, 0.25f, 0.5f, 0},   {&row, 0.75f, 0.5f, 255}, {&row, 0.5f, 0.5f, 128},
      {&b, 0.25f, 0.75f, 30},   {&b, 0.5f, 0.5f, 25},     {&b, -1, -1, 10},
      {&b, 2, 2, 40},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.bmp->sample_bilinear(c.u, c.v), packed(c.red)) << c.u << "," << c.v;
  }
  // A NaN coordinate carries through the mix: every channel rounds to 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(b.sample_bilinear(nan, 0.25f), 0u);
  EXPECT_EQ(b.sample_bilinear(0.25f, nan), 0u);
}

TEST(Bitmap, SingleTexelEverywhere) {
  const Bitmap one = gray(1, 1, {77});
  for (float u : {-1.0f, 0.0f, 0.3f, 1.0f, 9.0f}) {
    EXPECT_EQ(one.sample(u, u), packed(77));
    EXPECT_EQ(one.sample_bilinear(u, 1 - u), packed(77));
  }
}

TEST(Bitmap, MalformedBitmapsReadZero) {
  Bitmap empty;
  EXPECT_EQ(empty.sample(0.5f, 0.5f), 0u);
  EXPECT_EQ(empty.sample_bilinear(0.5f, 0.5f), 0u);
  Bitmap short_buffer = gray(1, 1, {5});
  short_buffer.width = 4;  // claims more texels than it holds
  // 0.9 * 4 picks texel 3, at bytes 12 to 15 of a 4-byte buffer, and reads as 0. Texel 0 is still
  // there and keeps its colour.
  EXPECT_EQ(short_buffer.sample(0.9f, 0), 0u);
  EXPECT_EQ(short_buffer.sample(0, 0), packed(5));
}

TEST(Bitmap, IdsAreUniqueAcrossThreads) {
  std::vector<std::uint64_t> ids(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own 1000 slots, so the vector needs no lock; the joins come before
      // it is read.
      for (int i = 0; i < 1000; ++i) ids[t * 1000 + i] = gfx::bitmap::next_id();
    });
  }
  for (auto& t : threads) t.join();
  const std::set<std::uint64_t> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  EXPECT_EQ(unique.count(0), 0u);
}
