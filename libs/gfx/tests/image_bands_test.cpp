// Band scheduling of the software framebuffer.
#include <algorithm>
#include <cmath>
#include <random>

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

// A few whole cells redrawn over their background, as a partial frame does,
// draw what the whole frame drew there: the primitives left out as wholly
// outside them had nothing to paint inside. Beside the scene's own there are
// outlines, a fill and polygons on whole cells or just past them, with the
// cells around each of them redrawn: an outline reaches out of its rectangle
// by half its line (a one-pixel one narrower than a pixel a pixel before
// it), a fill paints the pixel centres in it, a polygon part of each pixel
// it touches.
// The clip path goes, as a clip mask is made for the area drawn and a partial
// frame redraws everything for it.
TEST(ImageBands, SmallRegionsRedrawnMatchTheWholeFrame) {
  const std::uint32_t z = 4, w = 1200, h = 700;  // 150 × 43.75 cells
  const Rect whole{0, 0, 150, 43.75f};
  gfx::scene::Scene scene = image_scene::every_kind(whole.w, whole.h);
  auto& cmds = scene.cmds;
  const auto clip = std::find_if(cmds.begin(), cmds.end(),
                                 [](const auto& c) { return c.template get<gfx::scene::DrawCmd::PushClipPath>(); });
  ASSERT_NE(clip, cmds.end());
  const auto pop = std::find_if(clip, cmds.end(), [](const auto& c) { return c.template get<gfx::scene::DrawCmd::PopClip>(); });
  ASSERT_NE(pop, cmds.end());
  cmds.erase(clip, pop + 1);
  const gfx::geom::Color ink{0.8f, 0.7f, 0.3f, 1}, glass{0.2f, 0.9f, 0.5f, 0.5f};
  const Rect on_cells[] = {{60, 32, 6, 3}, {70, 32, 0.05f, 3}, {75, 32, 4, 0.03f}, {85, 32, 5, 2}, {95, 32, 4, 3}, {105, 32, 3, 2},
                           {100.5f, 36, 9.55f, 2}, {100.5f, 39, 9.575f, 2}};
  scene.border_rounded(on_cells[0], ink, 0.5f);
  scene.border_rounded(on_cells[1], ink, 0);
  scene.border_rounded(on_cells[2], glass, 0);
  scene.fill(on_cells[3], glass);
  scene.fill_path(gfx::geom::Path::rect(on_cells[4]), ink);
  scene.fill_path(*gfx::geom::Path::svg("M105 32L108 34L105 34z"), glass);
  scene.fill_path(gfx::geom::Path::rect(on_cells[6]), ink);
  scene.fill(on_cells[7], ink);
  std::vector<Rect> regions;
  for (const Rect& r : on_cells) {
    const float x0 = std::floor(r.x), y0 = std::floor(r.y), x1 = std::ceil(r.x + r.w), y1 = std::ceil(r.y + r.h);
    for (float y = y0 - 1; y <= y1; ++y) {
      for (float x = x0 - 1; x <= x1; ++x) regions.push_back({x, y, 1, 1});
    }
  }
  std::mt19937 rng(7);
  for (int n = 0; n < 300; ++n) {
    const float x = static_cast<float>(rng() % 150), y = static_cast<float>(rng() % 43);
    regions.push_back({x, y, std::fmin(1.0f + static_cast<float>(rng() % 4), 150 - x),
                       std::fmin(1.0f + static_cast<float>(rng() % 3), 43.75f - y)});
  }
  const std::uint32_t bg = 0x141619;
  std::vector<std::uint32_t> one(std::size_t{w} * h, bg);
  gfx::image::draw::Framebuffer fb{one, w, 0, static_cast<std::int32_t>(h), {}};
  bands::raster_region(scene, fb, z, whole, bg);
  std::vector<std::uint32_t> redrawn = one;
  for (const Rect& cells : regions) {
    gfx::image::draw::Framebuffer part{redrawn, w, 0, static_cast<std::int32_t>(h), {}};
    bands::raster_region(scene, part, z, cells, bg);
    ASSERT_TRUE(redrawn == one) << "cells " << cells.x << "," << cells.y << " " << cells.w << "x" << cells.h;
  }
}

}  // namespace
