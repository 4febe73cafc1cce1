// Band scheduling of the software framebuffer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gfx/image.hpp>

#include "image_scene.hpp"

namespace {

using gfx::geom::Rect;
namespace bands = gfx::image::bands;

TEST(ImageBands, OneBandPerWholeHalfMegapixelWithinTheThreads) {
  struct Case {
    std::uint32_t rows, width, threads, expected;
  };
  for (const Case& c : {Case{1000, 1000, 8, 1}, {1000, 2000, 3, 3}, {1000, 2000, 16, 3},
                        {1000, 2000, 2, 2}, {1000, 2000, 1, 1}, {0, 2000, 8, 1},
                        {1080, 1920, 16, 3}, {2160, 3840, 16, 15}, {4320, 7680, 16, 16}}) {
    EXPECT_EQ(bands::band_count(c.rows, c.width, c.threads), c.expected)
        << c.rows << "x" << c.width << " on " << c.threads;
  }
  EXPECT_GE(bands::thread_limit(), 1u);
  EXPECT_LE(bands::thread_limit(), 16u);
}

TEST(ImageBands, PlanCutsTheDamagedRows) {
  // 2000 × 1000 pixels at zoom 4: cells of 8 × 16, the grid 250 × 62.5.
  const Rect whole{0, 0, 250, 62.5f};
  EXPECT_THAT(bands::plan(1000, 1000, 4, whole, 8), testing::ElementsAre(bands::Band{0, 1000, whole}));
  EXPECT_THAT(bands::plan(2000, 1000, 4, whole, 3),
              testing::ElementsAre(bands::Band{0, 334, {0, 0, 250, 335.0f / 16}},
                                   bands::Band{334, 668, {0, 333.0f / 16, 250, 669.0f / 16 - 333.0f / 16}},
                                   bands::Band{668, 1000, {0, 667.0f / 16, 250, 62.5f - 667.0f / 16}}));
  // Damaged rows 160 to 900 of 2000 × 1000: 1,480,000 pixels, two bands.
  const Rect part{10, 10, 20, 46.25f};
  EXPECT_THAT(bands::plan(2000, 1000, 4, part, 8),
              testing::ElementsAre(bands::Band{160, 530, {10, 10, 20, 531.0f / 16 - 10}},
                                   bands::Band{530, 900, {10, 529.0f / 16, 20, 56.25f - 529.0f / 16}}));
  // Five rows in four bands of two rows each: only three bands remain.
  EXPECT_EQ(bands::plan(420000, 5, 4, {0, 0, 52500, 5.0f / 16}, 4).size(), 3u);
  // A damage of zero height: one band that draws nothing.
  EXPECT_EQ(bands::plan(2000, 1000, 4, {0, 10, 250, 0}, 8).size(), 1u);
}

TEST(ImageBands, ZeroHeightDamageDrawsNothing) {
  gfx::scene::Scene s;
  s.fill({0, 0, 10, 10}, {1, 1, 1, 1});
  std::vector<std::uint32_t> px(80 * 64, 7);
  bands::raster_into(s, px, 80, 64, 4, {0, 1, 10, 0});
  EXPECT_EQ(std::count(px.begin(), px.end(), 7u), static_cast<long>(px.size()));
}

TEST(ImageBands, BandedOutputEqualsOneBand) {
  const std::uint32_t z = 8, w = 2400, h = 1400;  // 150 × 43.75 cells
  const Rect whole{0, 0, 150, 43.75f};
  const gfx::scene::Scene scene = image_scene::every_kind(whole.w, whole.h);
  const std::uint32_t bg = 0x141619;

  std::vector<std::uint32_t> one(std::size_t{w} * h, bg);
  gfx::image::draw::Framebuffer fb{one, w, 0, static_cast<std::int32_t>(h), {}};
  bands::raster_region(scene, fb, z, whole);
  EXPECT_GT(std::count_if(one.begin(), one.end(), [&](std::uint32_t p) { return p != bg; }), 500000);

  // The bands of a 16-thread machine, drawn one after the other here.
  const std::vector<bands::Band> plan = bands::plan(w, h, z, whole, 16);
  ASSERT_EQ(plan.size(), 6u);
  std::vector<std::uint32_t> banded(std::size_t{w} * h, bg);
  for (const bands::Band& b : plan) {
    gfx::image::draw::Framebuffer part{
        std::span(banded).subspan(std::size_t(b.first_row) * w, std::size_t(b.end_row - b.first_row) * w), w,
        b.first_row, b.end_row, {}};
    bands::raster_region(scene, part, z, b.region);
  }
  EXPECT_TRUE(one == banded);

  // And through the threads of this machine, twice (the workers' caches are warm the second time).
  for (int round = 0; round < 2; ++round) {
    std::vector<std::uint32_t> threaded(std::size_t{w} * h, bg);
    bands::raster_into(scene, threaded, w, h, z, whole);
    EXPECT_TRUE(one == threaded) << "round " << round;
  }

  // A damaged part only: rows outside it stay untouched.
  std::vector<std::uint32_t> part(std::size_t{w} * h, bg);
  bands::raster_into(scene, part, w, h, z, {10, 5, 100, 30});
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; x += 7) {
      const std::size_t i = std::size_t{y} * w + x;
      const bool inside = x >= 160 && x < 1760 && y >= 160 && y < 1120;
      ASSERT_EQ(part[i], inside ? one[i] : bg) << x << "," << y;
    }
  }
}

}  // namespace
