// Occlusion in the software framebuffer: what a later opaque fill covers is
// left undrawn beneath it, and no pixel of a frame may change for that.
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <gfx/geom.hpp>
#include <gfx/image.hpp>
#include <gfx/raster.hpp>

#include "image/occlusion.hpp"
#include "image_scene.hpp"

namespace {

using gfx::geom::Affine2;
using gfx::geom::Color;
using gfx::geom::Path;
using gfx::geom::Rect;
using gfx::image::draw::Framebuffer;
using gfx::image::draw::PixelBox;
using gfx::scene::Scene;
namespace bands = gfx::image::bands;

float uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

std::uint32_t byte_of(float v) {
  return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f), 255);
}
std::uint32_t pack(const Color& c) { return byte_of(c.r) << 16 | byte_of(c.g) << 8 | byte_of(c.b); }

// Rows [first, end) of a w-wide buffer as a band.
Framebuffer band_of(std::vector<std::uint32_t>& px, std::uint32_t w, std::int32_t first, std::int32_t end) {
  return {std::span(px).subspan(std::size_t(first) * w, std::size_t(end - first) * w), w, first, end, {}};
}

// Noise and stretches of one colour: no solid colour is there by chance.
std::vector<std::uint32_t> noise(std::size_t n, std::mt19937& rng) {
  std::vector<std::uint32_t> px(n);
  std::uint32_t v = rng() & 0xFFFFFF;
  for (auto& p : px) {
    if (rng() % 8 == 0) v = rng() & 0xFFFFFF;
    p = rng() % 3 == 0 ? rng() & 0xFFFFFF : v;
  }
  return px;
}

// The boxes an opaque fill reports are set to its colour on any background,
// in any band, and stay inside the band.
TEST(ImageOcclusion, SolidBoxesAreWrittenSolidOnAnyBackground) {
  const std::uint32_t w = 120, h = 90;
  const float radii[] = {0, 0.1f, 0.3f, 0.5f, 0.7f, 1, 1.5f, 2.5f, 6, 13, 80};
  for (std::uint32_t seed = 1; seed <= 600; ++seed) {
    std::mt19937 rng(seed);
    Rect r{uniform(rng, -30, 110), uniform(rng, -30, 80), uniform(rng, 0, 100), uniform(rng, 0, 80)};
    if (seed % 3 == 0) r = {std::round(r.x), std::round(r.y), std::round(r.w), std::round(r.h)};
    if (seed % 5 == 0) r = {std::round(r.x * 2) / 2, std::round(r.y * 2) / 2, std::round(r.w * 2) / 2, 0.5f + std::round(r.h)};
    const Rect clip = seed % 4 ? Rect{0, 0, float(w), float(h)}
                               : Rect{uniform(rng, -5, 60), uniform(rng, -5, 50), uniform(rng, 0, 80), uniform(rng, 0, 60)};
    const float radius = seed % 2 ? radii[seed / 2 % std::size(radii)] : uniform(rng, 0, 30);
    const Color c{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), seed % 9 ? 1.0f : 1.5f};
    const std::int32_t first = seed % 7 ? 0 : static_cast<std::int32_t>(rng() % 40);
    const std::int32_t end = seed % 7 ? static_cast<std::int32_t>(h) : first + 1 + static_cast<std::int32_t>(rng() % 50);
    for (const bool rounded : {false, true}) {
      std::vector<std::uint32_t> px = noise(std::size_t{w} * h, rng);
      std::vector<std::uint32_t> px2(px.size());
      std::transform(px.begin(), px.end(), px2.begin(), [](std::uint32_t p) { return ~p & 0xFFFFFF; });
      Framebuffer fb = band_of(px, w, first, end), fb2 = band_of(px2, w, first, end);
      const auto msg = [&] {
        return "seed " + std::to_string(seed) + (rounded ? " rounded r " : " plain r ") + std::to_string(r.x) + "," +
               std::to_string(r.y) + " " + std::to_string(r.w) + "x" + std::to_string(r.h) + " radius " +
               std::to_string(radius);
      };
      PixelBox boxes[2];
      std::size_t n = 0;
      if (rounded) {
        n = fb.solid_rounded(r, clip, c, radius, boxes);
        fb.fill_rounded(r, clip, c, nullptr, radius);
        fb2.fill_rounded(r, clip, c, nullptr, radius);
      } else {
        const Rect vis{std::fmax(r.x, clip.x), std::fmax(r.y, clip.y), 0, 0};
        const Rect cut{vis.x, vis.y, std::fmax(std::fmin(r.x + r.w, clip.x + clip.w) - vis.x, 0.0f),
                       std::fmax(std::fmin(r.y + r.h, clip.y + clip.h) - vis.y, 0.0f)};
        if (const auto b = fb.solid_fill(cut, c)) boxes[n++] = *b;
        fb.fill(cut, c, nullptr);
        fb2.fill(cut, c, nullptr);
      }
      for (std::size_t k = 0; k < n; ++k) {
        const PixelBox& b = boxes[k];
        ASSERT_TRUE(b.x0 >= 0 && b.x1 <= w && b.y0 >= first && b.y1 <= end && b.x0 < b.x1 && b.y0 < b.y1) << msg();
        for (std::int64_t y = b.y0; y < b.y1; ++y) {
          for (std::int64_t x = b.x0; x < b.x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
            ASSERT_EQ(px[i], pack(c)) << msg() << " at " << x << "," << y;
            ASSERT_EQ(px2[i], pack(c)) << msg() << " at " << x << "," << y;
          }
        }
      }
    }
  }
  // A translucent fill covers nothing, nor does an absurd one.
  std::vector<std::uint32_t> px(std::size_t{w} * h);
  Framebuffer fb{px, w, 0, static_cast<std::int32_t>(h), {}};
  PixelBox boxes[2];
  EXPECT_FALSE(fb.solid_fill({0, 0, 50, 50}, {1, 1, 1, 0.999f}));
  EXPECT_FALSE(fb.solid_fill({0, 0, 50, 50}, {1, 1, 1, std::nanf("")}));
  EXPECT_EQ(fb.solid_rounded({0, 0, 50, 50}, {0, 0, 120, 90}, {1, 1, 1, 0.5f}, 4, boxes), 0u);
  EXPECT_EQ(fb.solid_rounded({std::nanf(""), 0, 50, 50}, {0, 0, 120, 90}, {1, 1, 1, 1}, 4, boxes), 0u);
  EXPECT_EQ(fb.solid_rounded({-3e7f, 0, 6e7f, 50}, {0, 0, 120, 90}, {1, 1, 1, 1}, 4, boxes), 0u);
  // The cross of a large rounded rectangle reaches close to its edges.
  ASSERT_EQ(fb.solid_rounded({10, 10, 100, 60}, {0, 0, 120, 90}, {1, 1, 1, 1}, 8, boxes), 2u);
  EXPECT_EQ(boxes[0], (PixelBox{11, 19, 109, 61}));
  EXPECT_EQ(boxes[1], (PixelBox{19, 11, 101, 69}));
}

// Every operation that reads fb.hidden leaves those pixels alone and draws
// all others as it would without them.
TEST(ImageOcclusion, HiddenPixelsAreLeftAlone) {
  const std::uint32_t w = 100, h = 70;
  const auto circle = std::make_shared<const gfx::raster::Polylines>(Path::circle(50, 35, 30).flatten(Affine2::identity(), 0.05f));
  const gfx::raster::SpanMask mask = gfx::raster::SpanMask::build({circle}, {0, 0, 100, 70}, 1, 1);
  const gfx::raster::Polylines star =
      Path::svg("M50 2L61 40L98 40L68 60L79 98L50 74L21 98L32 60L2 40L39 40z")->flatten(Affine2{1, 0, 0, 0.7f, 0, 0}, 0.05f);
  for (std::uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 rng(seed);
    std::vector<PixelBox> hidden;
    for (std::uint32_t k = rng() % 5; k > 0; --k) {
      const auto x0 = static_cast<std::int64_t>(rng() % 110) - 5, y0 = static_cast<std::int64_t>(rng() % 80) - 5;
      hidden.push_back({x0, y0, x0 + static_cast<std::int64_t>(rng() % 60), y0 + static_cast<std::int64_t>(rng() % 50)});
    }
    std::sort(hidden.begin(), hidden.end(), [](const PixelBox& a, const PixelBox& b) { return a.x0 < b.x0; });
    const Rect r{uniform(rng, -10, 60), uniform(rng, -10, 40), uniform(rng, 5, 80), uniform(rng, 5, 60)};
    const Rect clip = seed % 3 ? Rect{0, 0, 100, 70} : Rect{10.5f, 5.25f, 70, 50};
    const Color c{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), seed % 2 ? 1.0f : uniform(rng, 0.05f, 1)};
    const float radius = uniform(rng, 0, 20), line = uniform(rng, 1, 6);
    const bool masked = seed % 4 == 0;
    const std::vector<std::uint32_t> bg = noise(std::size_t{w} * h, rng);
    for (int op = 0; op < 8; ++op) {
      auto draw = [&](Framebuffer& fb) {
        const gfx::raster::SpanMask* m = masked ? &mask : nullptr;
        switch (op) {
          case 0: fb.clear(r, 0x123456); break;
          case 1: fb.fill(r, c, m); break;
          case 2: fb.fill_rounded(r, clip, c, m, radius); break;
          case 3: fb.border(r, clip, c, m); break;
          case 4: fb.border_rounded(r, clip, c, m, radius, line); break;
          case 5: fb.fill_polys(star, c, seed % 2, clip, m); break;
          case 6: fb.blend(static_cast<std::int32_t>(r.x), static_cast<std::int32_t>(r.y), c); break;
          case 7: {
            // Cell glyphs of 8 × 16 at whole pixels and not, some under the boxes.
            gfx::scene::TextStyle st;
            st.font = seed % 3 == 0 ? image_scene::prop_font() : 0;
            fb.text("Tarnwell \u2014 12,345 files", clip, c, 4, st, m, seed % 2 ? std::round(r.x) : r.x,
                    seed % 2 ? std::round(r.y) : r.y);
            break;
          }
        }
      };
      std::vector<std::uint32_t> plain = bg, skipped = bg;
      Framebuffer a{plain, w, 0, static_cast<std::int32_t>(h), {}};
      Framebuffer b{skipped, w, 0, static_cast<std::int32_t>(h), hidden};
      draw(a);
      draw(b);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const bool inside = std::any_of(hidden.begin(), hidden.end(), [&](const PixelBox& q) {
            return x >= q.x0 && x < q.x1 && y >= q.y0 && y < q.y1;
          });
          const std::size_t i = std::size_t{y} * w + x;
          // Text leaves alone only the glyphs wholly inside a box.
          if (op == 7 && inside) continue;
          ASSERT_EQ(skipped[i], inside ? bg[i] : plain[i]) << "seed " << seed << " op " << op << " at " << x << "," << y;
        }
      }
    }
  }
}

// A glyph wholly inside a hidden box is not drawn at all; one across its edge
// is drawn whole.
TEST(ImageOcclusion, GlyphsWhollyUnderAHiddenBoxAreSkipped) {
  const std::uint32_t w = 64, h = 32;
  const Color white{1, 1, 1, 1};
  std::vector<std::uint32_t> plain(std::size_t{w} * h, 0x202020);
  Framebuffer a{plain, w, 0, static_cast<std::int32_t>(h), {}};
  a.text("MMMM", {0, 0, 64, 32}, white, 4, {}, nullptr, 8, 8);
  // The second and third M (columns 16 to 32) lie inside the box, the
  // others do not.
  const std::vector<PixelBox> hidden = {{15, 4, 33, 28}};
  std::vector<std::uint32_t> skipped(plain.size(), 0x202020);
  Framebuffer b{skipped, w, 0, static_cast<std::int32_t>(h), hidden};
  b.text("MMMM", {0, 0, 64, 32}, white, 4, {}, nullptr, 8, 8);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      EXPECT_EQ(skipped[i], x >= 16 && x < 32 ? 0x202020u : plain[i]) << x << "," << y;
    }
  }
  EXPECT_NE(std::count(plain.begin() + 16, plain.begin() + 32 * 32, 0xFFFFFFu), 0);
}

// A random scene of overlapping opaque and translucent panels, rounded
// ones, outlines, shadows, text, paths, images, clips, clip paths,
// transforms and opacity, over a cols × rows grid.
Scene random_scene(std::mt19937& rng, float cols, float rows) {
  Scene s;
  s.background = {0.1f, 0.1f, 0.12f, 1};
  static const gfx::bitmap::Bitmap opaque = image_scene::checker(16, true), clear = image_scene::checker(8, false);
  auto colour = [&] {
    const float alphas[] = {1, 1, 1, 0.999f, 0.6f, 0.25f, 1.5f};
    return Color{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), alphas[rng() % std::size(alphas)]};
  };
  auto rect = [&] {
    Rect r{uniform(rng, -4, cols), uniform(rng, -2, rows), uniform(rng, 0.2f, cols / 1.5f), uniform(rng, 0.2f, rows / 1.5f)};
    if (rng() % 2) r = {std::round(r.x * 4) / 4, std::round(r.y * 4) / 4, std::round(r.w * 4) / 4, std::round(r.h * 4) / 4};
    return r;
  };
  int clips = 0, transforms = 0, alphas = 0;
  for (int n = 10 + static_cast<int>(rng() % 40); n > 0; --n) {
    switch (rng() % 16) {
      case 0: case 1: case 2: s.fill(rect(), colour()); break;
      case 3: case 4: case 5: s.fill_rounded(rect(), colour(), uniform(rng, 0, 2)); break;
      case 6: s.border_rounded(rect(), colour(), rng() % 2 ? 0 : uniform(rng, 0, 1.5f)); break;
      case 7: s.shadow(rect(), {0, 0, 0, 0.4f}, uniform(rng, 0, 1), uniform(rng, 0, 1), {0.1f, 0.15f}); break;
      case 8: {
        gfx::scene::TextStyle st;
        if (rng() % 2) st.font = image_scene::prop_font();
        st.size = rng() % 3 ? 1 : uniform(rng, 0.5f, 2);
        image_scene::text(s, "Tarnwell 12,345 \u2713", uniform(rng, -2, cols), uniform(rng, -1, rows), colour(), st);
        break;
      }
      case 9: s.fill_path(Path::ellipse(uniform(rng, 0, cols), uniform(rng, 0, rows), uniform(rng, 1, 8), uniform(rng, 1, 5)), colour()); break;
      case 10: s.image(rect(), rng() % 2 ? opaque : clear); break;
      case 11:
        if (clips < 3) {
          ++clips;
          if (rng() % 3) {
            s.push_clip(rect());
          } else {
            s.cmds.push_back(gfx::scene::DrawCmd::PushClipPath{
                Path::circle(uniform(rng, 0, cols), uniform(rng, 0, rows), uniform(rng, 2, 12))});
          }
        }
        break;
      case 12:
        if (clips > 0) {
          --clips;
          s.pop_clip();
        }
        break;
      case 13:
        if (transforms < 2) {
          ++transforms;
          s.push_transform(rng() % 2 ? Affine2{uniform(rng, 0.5f, 1.5f), 0, 0, uniform(rng, 0.5f, 1.5f), uniform(rng, -3, 3), uniform(rng, -2, 2)}
                                     : Affine2{0.9f, 0.2f, -0.2f, 0.9f, uniform(rng, 0, 5), uniform(rng, 0, 5)});
        } else {
          --transforms;
          s.pop_transform();
        }
        break;
      case 14:
        if (alphas == 0) {
          ++alphas;
          s.push_alpha(uniform(rng, 0.3f, 1));
        } else {
          --alphas;
          s.pop_alpha();
        }
        break;
      case 15: s.stroke_path(*Path::svg("M2 6h7l2 2h11v12H2z"), colour(), uniform(rng, 0.1f, 1)); break;
    }
  }
  return s;
}

struct Switch {
  explicit Switch(bool on) { bands::set_occlusion(on); }
  ~Switch() { bands::set_occlusion(true); }
};

// Scenes drawn with and without occlusion, whole and in parts, over a
// previous frame, in one band and in several, give the same pixels.
TEST(ImageOcclusion, RandomScenesMatchTheirDrawingWithoutOcclusion) {
  const std::uint32_t z = 4, w = 320, h = 192;  // 40 × 12 cells of 8 × 16
  const float cols = 40, rows = 12;
  for (std::uint32_t seed = 1; seed <= 120; ++seed) {
    std::mt19937 rng(seed);
    const Scene scene = random_scene(rng, cols, rows);
    const std::vector<std::uint32_t> before = noise(std::size_t{w} * h, rng);
    const std::uint32_t bg = rng() & 0xFFFFFF;
    // The whole grid, a part of whole cells, a part of fractional cells.
    const float x0 = static_cast<float>(rng() % 30), y0 = static_cast<float>(rng() % 8);
    const Rect regions[] = {{0, 0, cols, rows},
                            {x0, y0, 1 + static_cast<float>(rng() % 10), 1 + static_cast<float>(rng() % 4)},
                            {uniform(rng, 0, 20), uniform(rng, 0, 6), uniform(rng, 1, 20), uniform(rng, 1, 6)}};
    for (const Rect& region : regions) {
      for (const bool cleared : {true, false}) {
        const std::optional<std::uint32_t> background = cleared ? std::optional(bg) : std::nullopt;
        std::vector<std::uint32_t> want = before;
        {
          const Switch off(false);
          Framebuffer fb{want, w, 0, static_cast<std::int32_t>(h), {}};
          bands::raster_region(scene, fb, z, region, background);
        }
        std::vector<std::uint32_t> got = before;
        Framebuffer fb{got, w, 0, static_cast<std::int32_t>(h), {}};
        bands::raster_region(scene, fb, z, region, background);
        const auto diff = std::mismatch(want.begin(), want.end(), got.begin()).first - want.begin();
        ASSERT_TRUE(want == got) << "seed " << seed << " region " << region.x << "," << region.y << " " << region.w
                                 << "x" << region.h << (cleared ? " cleared" : "") << ", first difference at "
                                 << diff % w << "," << diff / w;
        // Bands of at most 40 rows, each with its band's region as the planner cuts it.
        const std::vector<bands::Band> plan = bands::plan(w * 200, h, z, region, 16);
        std::vector<std::uint32_t> banded = before;
        for (const bands::Band& b : plan) {
          Framebuffer part = band_of(banded, w, b.first_row, b.end_row);
          bands::raster_region(scene, part, z, {region.x, b.region.y, region.w, b.region.h}, background);
        }
        ASSERT_TRUE(want == banded) << "seed " << seed << " banded, " << plan.size() << " bands";
      }
    }
  }
}

}  // namespace
