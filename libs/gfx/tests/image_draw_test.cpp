// The software framebuffer's operations, pixel by pixel.
#include <cmath>
#include <limits>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gfx/font.hpp>
#include <gfx/font/prop.hpp>
#include <gfx/font/shape.hpp>
#include <gfx/image.hpp>
#include <tarn/saturate.hpp>
#include <tarn/utf8.hpp>

#include "image_scene.hpp"

namespace {

using gfx::geom::Color;
using gfx::geom::Rect;
using gfx::image::draw::Framebuffer;

// Draws into small pixel vectors through the framebuffer and compares the result with pixels
// worked out by hand or by a slow formula applied pixel by pixel. The blend formula for one pixel
// is the base: the rounded shapes, solid rows and coverage blits are checked against loops built
// on it, and most text tests then use the coverage blit as their own reference. Comparisons are
// nearly all exact, so a change of rounding in the drawing code shows up as a failure. Random
// cases come from generators with fixed seeds and repeat on each run; adding or removing one draw
// changes the cases after it.
constexpr Color WHITE{1, 1, 1, 1};
constexpr std::uint32_t BLACK = 0;

// Owns the pixels, row after row without padding, while the framebuffers it hands out only view
// them. It has to outlive those views, and px must not be resized while one is in use, so the
// tests set their background before calling fb() or band().
struct Buffer {
  std::uint32_t width, height;
  std::vector<std::uint32_t> px;
  // The product is widened to size_t before multiplying, so it is not computed in 32 bits.
  Buffer(std::uint32_t w, std::uint32_t h, std::uint32_t fill = BLACK) : width(w), height(h), px(std::size_t{w} * h, fill) {}
  Framebuffer fb() { return {px, width, 0, static_cast<std::int32_t>(height), {}}; }
  // The rows [first, end) only, as one band.
  Framebuffer band(std::int32_t first, std::int32_t end) {
    // The span starts at the band's first row, yet drawing still uses the coordinates of the whole
    // buffer. With width 4, band(1, 3) views pixels 4 to 11, and a rectangle at y 1 lands at the
    // start of that span.
    return {std::span(px).subspan(std::size_t(first) * width, std::size_t(end - first) * width), width,
            first, end, {}};
  }
  // The index is unchecked: x has to stay below width, or the pixel read belongs to a later row.
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return px[std::size_t{y} * width + x]; }
  std::size_t count(std::uint32_t value) const { return static_cast<std::size_t>(std::count(px.begin(), px.end(), value)); }
};

// Pixels are packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. v has to be at
// most 255, or it spills into the next channel.
std::uint32_t grey(std::uint32_t v) { return v << 16 | v << 8 | v; }

// The per-channel formula, for checking blends and fast paths.
std::uint32_t blend_ref(std::uint32_t dst, Color c, float a) {
  // s is a colour channel from 0 to 1 and d the byte already there. Clamping comes after mixing,
  // so a channel of 1.7 or infinity still ends at 255. std::clamp lets a NaN through, which leaves
  // that result to sat_cast. The fraction is dropped, not rounded: white at alpha 0.5 over byte
  // 100 gives 177.5, stored as 177.
  auto ch = [&](float s, std::uint32_t d) {
    const float v = std::clamp(a * s + (1 - a) * static_cast<float>(d) / 255.0f, 0.0f, 1.0f);
    return std::min<std::uint32_t>(tarn::sat_cast<std::uint32_t>(v * 255.0f), 255);
  };
  return ch(c.r, dst >> 16 & 0xFF) << 16 | ch(c.g, dst >> 8 & 0xFF) << 8 | ch(c.b, dst & 0xFF);
}

TEST(ImageDraw, BlendWhiteHalfOverBlackTruncates) {
  Buffer b(2, 2);
  auto fb = b.fb();
  // Half of 255 is 127.5, and the expected 127 pins down that blending truncates instead of
  // rounding to 128.
  fb.blend(0, 0, {1, 1, 1, 0.5f});
  fb.blend(1, 0, {1, 0, 0, 1});
  fb.blend(0, 1, {1, 1, 1, 0});
  // These three lie left of, right of and below the 2 × 2 buffer. An unchecked (2, 0) would be
  // index 2, which is pixel (0, 1), so the check that (0, 1) is still black also covers a write
  // that wraps into the next row.
  fb.blend(-1, 0, WHITE);
  fb.blend(2, 0, WHITE);
  fb.blend(0, 2, WHITE);
  // A NaN alpha compares false with everything, and the pixel is expected to stay as it was.
  fb.blend(1, 1, {1, 1, 1, std::nanf("")});
  EXPECT_EQ(b.at(0, 0), grey(127));
  EXPECT_EQ(b.at(1, 0), 0xFF0000u);
  EXPECT_EQ(b.at(0, 1), BLACK);
  EXPECT_EQ(b.at(1, 1), BLACK);
}

// Every byte of every channel, blended pixel by pixel and as one long run
// (computed per pixel, or looked up in a table), against the formula; with
// colours outside [0, 1], infinite and NaN channels.
TEST(ImageDraw, BlendsMatchTheFormulaForEveryByte) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
  const Color colours[] = {{0.3f, 0.5f, 0.9f, 1}, {1, 1, 1, 1},     {0, 0, 0, 1},         {0.999f, 0.001f, 0.5f, 1},
                           {1.7f, -0.4f, 0.2f, 1}, {inf, -inf, nan, 1}, {0.13f, 0.14f, 0.17f, 1}};
  // Each of these stays below 1 as a float, the last one barely, so the blending path is taken
  // even where the result is almost the plain colour. They replace the alpha given in the colour
  // list.
  const float alphas[] = {0.001f, 0.0219f, 0.197f, 0.35f, 0.5f, 0.77f, 0.999f, 0.9999999f};
  for (const Color& colour : colours) {
    for (const float a : alphas) {
      Color c = colour;
      c.a = a;
      Buffer b(256, 2);
      for (std::uint32_t x = 0; x < 256; ++x) {
        // Red counts up, green counts down, and blue steps by 37 modulo 256. As 37 is odd, blue
        // also takes each of the 256 values once. At x 10 the bytes are 10, 245 and 114.
        const std::uint32_t p = x << 16 | (255 - x) << 8 | (x * 37 & 0xFF);
        b.px[x] = b.px[256 + x] = p;
      }
      // Blending overwrites its input, so the formula needs a copy of the pixels from before.
      const std::vector<std::uint32_t> before = b.px;
      auto fb = b.fb();
      for (std::int32_t x = 0; x < 256; ++x) fb.blend(x, 0, c);
      // Row 1 holds the same pixels as row 0 but is painted as a single run of 256, so both ways
      // of blending are held to one formula.
      fb.fill({0, 1, 256, 1}, c, nullptr);
      for (std::uint32_t i = 0; i < b.px.size(); ++i) {
        ASSERT_EQ(b.px[i], blend_ref(before[i], c, a))
            << "pixel " << i << " colour " << c.r << "," << c.g << "," << c.b << " alpha " << a;
      }
    }
  }
}

TEST(ImageDraw, FillOnPixelEdges) {
  struct Case {
    Rect r;
    std::vector<std::uint32_t> row0;
  };
  // A pixel is painted when its centre lies in the rectangle. From 0.4 to 1.6 the centres 0.5 and
  // 1.5 are inside, giving pixels 0 and 1; from 0.6 to 1.6 only 1.5 is; from 0.6 to 1.4 none is.
  // The last case is wide enough but spans y 0.6 to 1.4, which misses the centre of row 0.
  for (const Case& c : {Case{{0.4f, 0, 1.2f, 1}, {1, 1, 0, 0}}, {{0.6f, 0, 1, 1}, {0, 1, 0, 0}},
                        {{0.6f, 0, 0.8f, 1}, {0, 0, 0, 0}}, {{-3, 0, 5, 1}, {1, 1, 0, 0}},
                        {{2.5f, 0.6f, 9, 0.8f}, {0, 0, 0, 0}}}) {
    Buffer b(4, 1);
    auto fb = b.fb();
    fb.fill(c.r, WHITE, nullptr);
    std::vector<std::uint32_t> got;
    for (std::uint32_t x = 0; x < 4; ++x) got.push_back(b.at(x, 0) ? 1 : 0);
    EXPECT_EQ(got, c.row0) << c.r.x << "," << c.r.w;
  }
}

TEST(ImageDraw, FillBlendsBetweenAndStaysInItsBand) {
  Buffer b(4, 4);
  auto band = b.band(1, 3);
  // The rectangle covers all four rows while the band holds rows 1 and 2, so 2 × 4 = 8 pixels
  // change. Each must be blended once, as a second pass would make it brighter than 127.
  band.fill({0, 0, 4, 4}, {1, 1, 1, 0.5f}, nullptr);
  EXPECT_EQ(b.count(grey(127)), 8u);
  EXPECT_EQ(b.at(0, 0), BLACK);
  EXPECT_EQ(b.at(0, 3), BLACK);
  // A rectangle above the band draws nothing in it.
  band.fill({0, 0, 4, 1}, WHITE, nullptr);
  EXPECT_EQ(b.count(0xFFFFFFu), 0u);
}

TEST(ImageDraw, FillWithMaskTakesTheMasksRows) {
  gfx::raster::SpanMask mask;
  mask.first_row = 0;
  // Spans are half-open: row 0 allows columns 0 and 1, row 1 allows columns 1 to 3, which makes
  // the 5 white pixels counted below. The rectangle reaches down to y 2.8, but the mask has no
  // third row, so row 2 stays black.
  mask.rows = {{{0, 2}}, {{1, 4}}};
  Buffer b(4, 3);
  auto fb = b.fb();
  // Touches row 0 only by 0.2 of a pixel: the mask still decides.
  fb.fill({0, 0.8f, 4, 2}, WHITE, &mask);
  EXPECT_EQ(b.at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(b.at(1, 0), 0xFFFFFFu);
  EXPECT_EQ(b.at(2, 0), BLACK);
  EXPECT_EQ(b.at(0, 1), BLACK);
  EXPECT_EQ(b.at(3, 1), 0xFFFFFFu);
  EXPECT_EQ(b.count(0xFFFFFFu), 5u);
}

TEST(ImageDraw, RoundedFillEdges) {
  Buffer b(6, 4);
  auto fb = b.fb();
  // With radius 0 and edges on whole pixels, the distance formula must give full coverage right up
  // to the edge and nothing in column 4.
  fb.fill_rounded({0, 0, 4, 4}, {0, 0, 6, 4}, WHITE, nullptr, 0);
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(b.at(x, y), 0xFFFFFFu) << x << "," << y;
    EXPECT_EQ(b.at(4, y), BLACK);
  }
  Buffer h(6, 4);
  auto fh = h.fb();
  // Moved by half a pixel, the edges run through the centres of columns 0 and 4. Unlike the plain
  // fill, which takes a pixel or leaves it, the rounded fill gives both half coverage, hence 127
  // on either side.
  fh.fill_rounded({0.5f, 0, 4, 4}, {0, 0, 6, 4}, WHITE, nullptr, 0);
  EXPECT_EQ(h.at(0, 1), grey(127));
  EXPECT_EQ(h.at(1, 1), 0xFFFFFFu);
  EXPECT_EQ(h.at(4, 1), grey(127));
}

// The formulas of the rounded operations evaluated at every pixel, against
// which the operations' interior runs must agree exactly.
std::vector<std::uint32_t> rounded_ref(std::uint32_t w, std::uint32_t h, Rect r, Rect clip, Color c,
                                       float radius, bool border, float line,
                                       std::vector<std::uint32_t> out = {}) {
  // Without a background the reference starts from grey 40, the same fill the tests that omit it
  // give their Buffer. A background passed in is painted over and returned.
  if (out.empty()) out.assign(std::size_t{w} * h, grey(40));
  const float hx = r.w / 2, hy = r.h / 2;
  // The radius is held to half the shorter side, so 100 on an 80 × 40 rectangle becomes 20 and the
  // ends turn into half circles.
  const float rr = std::clamp(radius, 0.0f, std::min(hx, hy));
  const float cx = r.x + hx, cy = r.y + hy, half = line * 0.5f;
  Rect area = r;
  // An outline is centred on the rectangle's edge and reaches outwards. For a line of 1.4, half is
  // 0.7 and coverage ends 1.2 from the edge, so growing the area by 1.7 leaves the whole outline
  // inside it.
  const float g = half + 1.0f;
  if (border) area = {r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g};
  const float l = std::fmax(area.x, clip.x), t = std::fmax(area.y, clip.y);
  const Rect vis{l, t, std::fmax(std::fmin(area.x + area.w, clip.x + clip.w) - l, 0.0f),
                 std::fmax(std::fmin(area.y + area.h, clip.y + clip.h) - t, 0.0f)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      // Both ends are inclusive, so a centre exactly on the right or bottom edge counts too.
      // Column 4 of a rectangle ending at 4.5 gets its half coverage this way; a half-open test
      // would drop it.
      if (!(vis.x <= px && px <= vis.x + vis.w && vis.y <= py && py <= vis.y + vis.h)) continue;
      // qx and qy measure how far the centre lies beyond the straight part of each side. From them
      // d becomes the signed distance to the rounded edge: negative inside, zero on it, positive
      // outside. For the rectangle from 0.5 to 4.5 with radius 0, pixel (0, 1) has qx 0 and qy
      // -1.5, so d is 0.
      const float qx = std::fabs(px - cx) - (hx - rr), qy = std::fabs(py - cy) - (hy - rr);
      const float d = std::sqrt(std::fmax(qx, 0.0f) * std::fmax(qx, 0.0f) + std::fmax(qy, 0.0f) * std::fmax(qy, 0.0f)) +
                      std::fmin(std::fmax(qx, qy), 0.0f) - rr;
      // A fill fades from full to none over one pixel around the edge, so d 0 gives 0.5. An
      // outline depends on the distance to either side of the edge: a line of 1.4 is full up to
      // 0.2 and gone at 1.2. A line of 0.5 never passes 0.75, so a thin outline stays faint even
      // on a solid colour.
      const float cov = border ? std::clamp(half + 0.5f - std::fabs(d), 0.0f, 1.0f)
                               : std::clamp(0.5f - d, 0.0f, 1.0f);
      if (cov == 0) continue;
      const float a = cov * c.a;
      auto& p = out[std::size_t{y} * w + x];
      if (a >= 1) {
        // At alpha 1 the old pixel has no weight, so blending over 0 simply converts the colour to
        // bytes.
        p = blend_ref(0, c, 1);
      } else if (a > 0) {
        p = blend_ref(p, c, a);
      }
    }
  }
  return out;
}

TEST(ImageDraw, RoundedOperationsMatchTheirFormulasEverywhere) {
  struct Case {
    Rect r;
    Rect clip;
    float radius;
    Color c;
  };
  const Color semi{0.2f, 0.6f, 0.9f, 0.7f}, solid{0.9f, 0.1f, 0.3f, 1};
  // The shapes include a clip that cuts through the rectangle, a radius far above the half size, a
  // strip 3 pixels high, a square smaller than a pixel, and a rectangle larger than the buffer
  // whose corners all fall outside it.
  for (const Case& k : {Case{{3.3f, 2.7f, 60.2f, 30.9f}, {0, 0, 80, 40}, 8, solid},
                        {{3.3f, 2.7f, 60.2f, 30.9f}, {10.5f, 5.25f, 30, 20}, 8, semi},
                        {{0, 0, 80, 40}, {0, 0, 80, 40}, 100, solid},
                        {{1, 1, 70, 3}, {0, 0, 80, 40}, 0.6f, semi},
                        {{20, 10, 0.5f, 0.5f}, {0, 0, 80, 40}, 3, solid},
                        {{2.3f, 1.6f, 50.4f, 20.2f}, {0, 0, 80, 40}, 0.3f, semi},
                        {{2.3f, 1.6f, 50.4f, 20.2f}, {0, 0, 80, 40}, 0, solid},
                        {{-10, -7, 100, 60}, {0, 0, 80, 40}, 12, solid}}) {
    for (bool border : {false, true}) {
      for (float line : {1.4f, 8.4f}) {
        Buffer b(80, 40, grey(40));
        auto fb = b.fb();
        if (border) {
          fb.border_rounded(k.r, k.clip, k.c, nullptr, k.radius, line);
        } else {
          fb.fill_rounded(k.r, k.clip, k.c, nullptr, k.radius);
        }
        EXPECT_EQ(b.px, rounded_ref(80, 40, k.r, k.clip, k.c, k.radius, border, line))
            << k.r.x << " " << k.r.w << " r" << k.radius << (border ? " border" : " fill") << line;
      }
    }
  }
}

// A background of stretches of one colour and of noise, so that shortcuts
// for repeated pixels meet both.
std::vector<std::uint32_t> patchy(std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  std::vector<std::uint32_t> px(std::size_t{w} * h);
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < px.size(); ++i) {
    // The stretch colour changes on average every 16 pixels, while about one pixel in four is
    // noise that does not end the stretch. The mask keeps the top byte clear, as the blend formula
    // does, so whole pixels can be compared.
    if (rng() % 16 == 0) v = rng() & 0xFFFFFF;
    px[i] = rng() % 4 == 0 ? rng() & 0xFFFFFF : v;
  }
  return px;
}

float uniform(std::mt19937& rng, float lo, float hi) {
  // The distribution is made anew for each call, so the generator is the only state carried from
  // one draw to the next.
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

TEST(ImageDraw, RoundedAndPlainFillsMatchTheirFormulasOnAnyBackground) {
  std::mt19937 rng(7);
  const std::uint32_t w = 96, h = 64;
  const float alphas[] = {1, 0.999f, 0.5f, 0.2f, 0.02f};
  for (int n = 0; n < 300; ++n) {
    // Braced initialisers are evaluated left to right, which fixes the order of the draws. As
    // arguments of an ordinary function call they could be evaluated in any order, and the cases
    // could differ between compilers.
    Rect r{uniform(rng, -20, 80), uniform(rng, -20, 50), uniform(rng, 0, 90), uniform(rng, 0, 60)};
    // Every second case is moved to the nearest half pixel, so its edges meet pixel edges or
    // centres exactly and the ties are tested; 1.3 becomes 1.5.
    if (n % 2) r = {std::round(r.x * 2) / 2, std::round(r.y * 2) / 2, std::round(r.w * 2) / 2, std::round(r.h * 2) / 2};
    const Rect clip = n % 3 ? Rect{0, 0, float(w), float(h)}
                            : Rect{uniform(rng, 0, 40), uniform(rng, 0, 30), uniform(rng, 10, 60), uniform(rng, 10, 40)};
    const Color c{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), alphas[n % 5]};
    const float radius = n % 7 == 0 ? 0 : uniform(rng, 0, 40);
    const float line = uniform(rng, 0.5f, 9);
    // Drawn once per case, so the fill, the outline and the plain fill start from the same pixels.
    const auto bg = patchy(w, h, rng);
    for (int kind = 0; kind < 3; ++kind) {
      Buffer b(w, h);
      b.px = bg;
      auto fb = b.fb();
      std::vector<std::uint32_t> want;
      if (kind == 0) {
        fb.fill_rounded(r, clip, c, nullptr, radius);
        want = rounded_ref(w, h, r, clip, c, radius, false, line, bg);
      } else if (kind == 1) {
        fb.border_rounded(r, clip, c, nullptr, radius, line);
        want = rounded_ref(w, h, r, clip, c, radius, true, line, bg);
      } else {
        fb.fill(r, c, nullptr);
        want = bg;
        // ceil(edge - 0.5) is the first pixel whose centre is at or past the edge: 0.6 gives 1,
        // and 1.6 gives 2 as the exclusive end. The bounds stay floats, so y and x are converted
        // to float for the comparison and a rectangle starting at a negative place does not wrap
        // around.
        const auto y0 = std::ceil(r.y - 0.5f), y1 = std::ceil(r.y + r.h - 0.5f);
        const auto x0 = std::ceil(r.x - 0.5f), x1 = std::ceil(r.x + r.w - 0.5f);
        for (std::uint32_t y = 0; y < h; ++y) {
          for (std::uint32_t x = 0; x < w; ++x) {
            if (y >= y0 && y < y1 && x >= x0 && x < x1) {
              auto& p = want[std::size_t{y} * w + x];
              p = c.a >= 1 ? blend_ref(0, c, 1) : blend_ref(p, c, c.a);
            }
          }
        }
      }
      ASSERT_TRUE(b.px == want) << "case " << n << " kind " << kind << " r " << r.x << "," << r.y << " "
                                << r.w << "x" << r.h << " radius " << radius << " alpha " << c.a;
    }
  }
}

// Rows through a corner paint its inside as a run and skip its outside, with
// the ends looked for from the row before: large and tiny radii, pills and
// circles, thin and thick outlines, clips, bands that start inside a corner,
// and rectangles far out of the buffer, against the per-pixel formula.
TEST(ImageDraw, RoundedCornersMatchTheirFormulasRowAfterRow) {
  const std::uint32_t w = 160, h = 120;
  const float alphas[] = {1, 0.5f, 0.02f};
  for (std::uint32_t seed = 1; seed <= 400; ++seed) {
    // Each seed has its own generator and also picks the kinds of case below, so the seed in a
    // failure message is enough to rebuild that case alone.
    std::mt19937 rng(seed);
    Rect r{uniform(rng, -30, 120), uniform(rng, -30, 90), uniform(rng, 0, 170), uniform(rng, 0, 130)};
    switch (seed % 5) {
      case 0:  // a pill or a circle: the straight part is shorter than a pixel
        r.w = r.h + uniform(rng, -1, 1);
        break;
      case 1:  // far to the left and above, reaching in
        // The right edge ends up between 10 and 150 and the bottom between 10 and 110, so the
        // bottom right corner lies in the buffer while the other three are tens of thousands of
        // pixels away or beyond its left or top side.
        r = {-60000.25f, -40000.5f, 60000.25f + uniform(rng, 10, 150), 40000.5f + uniform(rng, 10, 110)};
        break;
      default:
        break;
    }
    const float radius = seed % 7 == 0 ? uniform(rng, 0, 2) : uniform(rng, 0, 80);
    const float line = seed % 3 == 0 ? uniform(rng, 0.2f, 1.5f) : uniform(rng, 1.5f, 14);
    const Rect clip = seed % 4 ? Rect{0, 0, float(w), float(h)}
                               : Rect{uniform(rng, 0, 80), uniform(rng, 0, 60), uniform(rng, 10, 120), uniform(rng, 10, 90)};
    const Color c{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), alphas[seed % 3]};
    const auto bg = patchy(w, h, rng);
    const auto first = static_cast<std::int32_t>(rng() % (h / 2));
    // The remainder is at most h - first - 1, so end runs from first + 1 to h: the band has at
    // least one row and may reach the last one.
    const auto end = static_cast<std::int32_t>(first + 1 + rng() % (h - first));
    for (bool border : {false, true}) {
      Buffer b(w, h);
      b.px = bg;
      auto fb = b.band(first, end);
      if (border) {
        fb.border_rounded(r, clip, c, nullptr, radius, line);
      } else {
        fb.fill_rounded(r, clip, c, nullptr, radius);
      }
      auto want = rounded_ref(w, h, r, clip, c, radius, border, line, bg);
      // The reference is computed for the whole buffer and the rows outside the band are then put
      // back. This catches rows missing in the band as well as any written outside it.
      for (std::size_t i = 0; i < want.size(); ++i) {
        const auto y = static_cast<std::int32_t>(i / w);
        if (y < first || y >= end) want[i] = bg[i];
      }
      ASSERT_TRUE(b.px == want) << "seed " << seed << (border ? " border" : " fill") << " r " << r.x << ","
                                << r.y << " " << r.w << "x" << r.h << " radius " << radius << " line " << line
                                << " rows " << first << "-" << end;
    }
  }
}

TEST(ImageDraw, LongSolidRowsStopAtTheirEnds) {
  // The widths include 127, 128, 129, 511 and 512, and the starts vary. Two rectangles run past
  // the right side, and the last one ends exactly on it at 1200.
  for (const Rect r : {Rect{0.4f, 1, 1100, 3}, Rect{-5, 0.5f, 1300, 5}, Rect{700.5f, 2, 511, 1}, Rect{3, 0, 512, 6},
                       Rect{900, 1, 127, 2}, Rect{40.5f, 3, 128, 1}, Rect{1071, 0, 129, 6}}) {
    Buffer b(1200, 6, 0x010203);
    auto fb = b.fb();
    const Color c{0.9f, 0.5f, 0.1f, 1};
    fb.fill(r, c, nullptr);
    // The ends are cut to the buffer: 700.5 with a width of 511 gives columns 700 to 1210, of
    // which those up to 1199 remain.
    const auto x0 = std::max(std::ceil(r.x - 0.5f), 0.0f), x1 = std::min(std::ceil(r.x + r.w - 0.5f), 1200.0f);
    const auto y0 = std::ceil(r.y - 0.5f), y1 = std::ceil(r.y + r.h - 0.5f);
    for (std::uint32_t y = 0; y < 6; ++y) {
      for (std::uint32_t x = 0; x < 1200; ++x) {
        const bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
        ASSERT_EQ(b.at(x, y), in ? blend_ref(0, c, 1) : 0x010203u) << r.x << " " << x << "," << y;
      }
    }
  }
}

TEST(ImageDraw, CoverageBlitMatchesItsFormulaOnAnyBackground) {
  std::mt19937 rng(11);
  const std::uint32_t w = 64, h = 48;
  for (int n = 0; n < 300; ++n) {
    const std::uint32_t cw = 1 + rng() % 40, ch = 1 + rng() % 30;
    std::vector<std::uint8_t> cov(std::size_t{cw} * ch);
    // About a quarter of the values are 0 and a quarter 255, the two that skip a pixel or, with a
    // solid colour, replace it; the rest fall anywhere.
    for (auto& v : cov) {
      const auto pick = rng() % 4;
      v = pick == 0 ? 0 : pick == 1 ? 255 : static_cast<std::uint8_t>(rng());
    }
    // Odd cases get a blank first half, so their blit starts with empty coverage, usually whole
    // rows of it.
    if (n % 2) std::fill(cov.begin(), cov.begin() + static_cast<long>(cov.size() / 2), 0);
    float x = uniform(rng, -20, 60), y = uniform(rng, -20, 40);
    if (n % 4 < 2) x = std::round(x);  // glyphs mostly stand on whole pixels
    if (n % 8 < 2) y = std::round(y);
    const Rect clip{uniform(rng, -2, 20), uniform(rng, -2, 20), uniform(rng, 10, 70), uniform(rng, 10, 50)};
    const Color c{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), n % 3 ? 1.0f : uniform(rng, 0, 1)};
    Buffer b(w, h);
    b.px = patchy(w, h, rng);
    std::vector<std::uint32_t> want = b.px;
    auto fb = b.fb();
    fb.blit_coverage(cov, cw, ch, clip, c, nullptr, x, y);
    for (std::uint32_t row = 0; row < ch; ++row) {
      for (std::uint32_t col = 0; col < cw; ++col) {
        const std::uint8_t v = cov[std::size_t{row} * cw + col];
        const float px = x + col, py = y + row;
        // The clip is tested at the place of the coverage pixel itself, not at a centre, and is
        // half-open: with the clip ending at 2.5, a pixel at 2 is drawn and one at 3 is not.
        if (v == 0 || !(clip.x <= px && px < clip.x + clip.w && clip.y <= py && py < clip.y + clip.h)) continue;
        // Dropping the fraction picks the target: at x 3.5, coverage column 2 stands at 5.5 and
        // lands in pixel 5. The signed 64-bit type keeps negative places negative in the
        // comparison with w and h.
        const auto tx = tarn::sat_cast<std::int64_t>(px), ty = tarn::sat_cast<std::int64_t>(py);
        if (tx < 0 || tx >= w || ty < 0 || ty >= h) continue;
        const float a = c.a * (v / 255.0f);
        auto& p = want[static_cast<std::size_t>(ty * w + tx)];
        if (a >= 1) {
          p = blend_ref(0, c, 1);
        } else if (a > 0) {
          p = blend_ref(p, c, a);
        }
      }
    }
    ASSERT_TRUE(b.px == want) << "case " << n;
  }
}

TEST(ImageDraw, BorderOfOnePixelBlendsItFourTimes) {
  Buffer b(3, 3);
  auto fb = b.fb();
  const Color c{1, 1, 1, 0.5f};
  fb.border({1, 1, 1, 1}, {0, 0, 3, 3}, c, nullptr);
  std::uint32_t expected = BLACK;
  // All four sides of a 1 × 1 border fall on the same pixel, and each is blended in turn. At alpha
  // 0.5 that leaves about 15/16 white instead of half.
  for (int i = 0; i < 4; ++i) expected = blend_ref(expected, c, 0.5f);
  EXPECT_EQ(b.at(1, 1), expected);
  EXPECT_EQ(b.count(BLACK), 8u);
  Buffer o(5, 4);
  auto fo = o.fb();
  fo.border({0, 0, 5, 4}, {0, 0, 5, 4}, WHITE, nullptr);
  // Two rows of 5 and two columns of 2 between them make 14. Where sides meet, an opaque colour
  // hides that a pixel may be painted twice.
  EXPECT_EQ(o.count(0xFFFFFFu), 14u);
  EXPECT_EQ(o.at(2, 2), BLACK);
}

TEST(ImageDraw, PolygonFill) {
  Buffer b(8, 8);
  auto fb = b.fb();
  // The outline repeats its first point to close itself. Its edges lie on whole pixels, so exactly
  // 4 × 4 are filled with no partial ones around them.
  const gfx::raster::Polylines square{{{2, 2}, {6, 2}, {6, 6}, {2, 6}, {2, 2}}};
  fb.fill_polys(square, WHITE, false, {0, 0, 8, 8}, nullptr);
  EXPECT_EQ(b.count(0xFFFFFFu), 16u);
  EXPECT_EQ(b.count(BLACK), 48u);
  Buffer h(8, 8);
  auto fh = h.fb();
  const gfx::raster::Polylines half{{{2, 2}, {6.5f, 2}, {6.5f, 6}, {2, 6}, {2, 2}}};
  fh.fill_polys(half, WHITE, false, {0, 0, 8, 8}, nullptr);
  // The edge at 6.5 covers half of column 6, near 127. The range leaves room for the rasteriser's
  // precision, and comparing whole pixels works because red sits in the highest bits.
  EXPECT_GT(h.at(6, 3), grey(100));
  EXPECT_LT(h.at(6, 3), grey(160));
  EXPECT_EQ(h.at(6, 3) & 0xFF, h.at(6, 3) >> 16);
}

TEST(ImageDraw, CoverageBlitIsClippedAndTinted) {
  Buffer b(4, 4);
  auto fb = b.fb();
  const std::vector<std::uint8_t> cov{255, 128, 0, 255, 255, 255};
  // The 3 × 2 block starts at (1, 1), and the clip cuts off its third column at x 3. Four covered
  // pixels remain, leaving 12 of the 16 black.
  fb.blit_coverage(cov, 3, 2, {0, 0, 2.5f, 4}, WHITE, nullptr, 1, 1);
  EXPECT_EQ(b.at(1, 1), 0xFFFFFFu);
  EXPECT_EQ(b.at(2, 1), blend_ref(0, WHITE, 128.0f / 255.0f));
  EXPECT_EQ(b.at(3, 2), BLACK);  // clipped: x 3 is not below 2.5
  EXPECT_EQ(b.at(1, 2), 0xFFFFFFu);
  EXPECT_EQ(b.count(BLACK), 12u);
}

const gfx::font::Coverage& glyph(char32_t c, std::uint32_t z) {
  static std::map<std::pair<char32_t, std::uint32_t>, gfx::font::Coverage> cache;
  // References into a std::map stay valid when entries are added, so a returned glyph can be kept
  // across later calls. A new entry starts out empty, and that is what triggers the lookup in the
  // font.
  auto& g = cache[{c, z}];
  if (!g) g = gfx::font::cell_coverage_styled(c, gfx::font::Zoom(z), {});
  return g;
}

TEST(ImageDraw, CellTextAtZoom4) {
  const auto& m = *glyph(U'M', 4);  // 8 x 16
  Buffer b(32, 16);
  auto fb = b.fb();
  fb.text("MM", {0, 0, 32, 16}, WHITE, 4, {}, nullptr, 0, 0);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Each cell is 8 pixels wide, so x % 8 makes the second M read the same coverage as the
      // first: x 11 reads column 3.
      const std::uint8_t c = m[y * 8 + x % 8];
      const std::uint32_t want = c == 0 ? BLACK : c == 255 ? 0xFFFFFFu : blend_ref(0, WHITE, c / 255.0f);
      ASSERT_EQ(b.at(x, y), want) << x << "," << y;
    }
  }
}

// Glyphs over a destination of one colour are copied from a tinted form
// kept between calls: the pixels must be those of the coverage formula, on
// plain and patchy backgrounds, at whole and fractional places, across clip
// and band edges, and when the same glyph and colour come again on another
// background.
TEST(ImageDraw, CellTextMatchesItsCoverageBlitsOnAnyBackground) {
  std::mt19937 rng(23);
  const std::uint32_t w = 120, h = 64;
  const char32_t chars[] = {U'M', U'a', U'g', U'|', U'\u2500', U'\u6f22', U' ', U'x'};
  for (int n = 0; n < 400; ++n) {
    const std::uint32_t z = 4 + rng() % 3;
    const gfx::font::Zoom zoom(z);
    gfx::scene::TextStyle st;
    st.bold = rng() % 2;
    st.italic = rng() % 4 == 0;
    std::u32string text;
    for (std::uint32_t k = 1 + rng() % 6; k > 0; --k) text += chars[rng() % std::size(chars)];
    std::string utf8;
    for (char32_t ch : text) tarn::utf8::append(utf8, ch);
    float x = std::round(uniform(rng, -10, 100)), y = std::round(uniform(rng, -10, 50));
    if (n % 5 == 0) x += 0.5f;
    if (n % 7 == 0) y += 0.25f;
    const Rect clip = n % 3 ? Rect{0, 0, static_cast<float>(w), static_cast<float>(h)}
                            : Rect{uniform(rng, 0, 40), uniform(rng, 0, 30), uniform(rng, 10, 80), uniform(rng, 10, 40)};
    const Color c{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), n % 4 ? 1.0f : uniform(rng, 0.05f, 1)};
    // Most cases start from a single colour, and those with n % 4 equal to 3 from a patchy
    // background.
    std::vector<std::uint32_t> start(std::size_t{w} * h, n % 6 == 0 ? 0x123456u : grey(rng() % 256));
    if (n % 4 == 3) start = patchy(w, h, rng);
    const std::int32_t first = n % 5 == 1 ? static_cast<std::int32_t>(rng() % 30) : 0;
    // Bands start at row 0 to 29 and hold 1 to 30 rows, so they end at row 59 at the latest,
    // within the 64 rows.
    const std::int32_t end = n % 5 == 1 ? first + 1 + static_cast<std::int32_t>(rng() % 30) : static_cast<std::int32_t>(h);
    Buffer got(w, h), want(w, h);
    got.px = want.px = start;
    auto fb = got.band(first, end);
    auto ref = want.band(first, end);
    fb.text(utf8, clip, c, z, st, nullptr, x, y);
    float pen = x;
    for (char32_t ch : text) {
      // The pen moves by one or more cells per character, and the coverage of a wide one spans all
      // its cells. Spaces are not blitted but still move the pen, or the characters after them
      // would be compared at the wrong place.
      const std::uint32_t cells = gfx::font::char_cells(ch);
      if (ch > 0x20) {
        const auto cov = gfx::font::cell_coverage_styled(ch, zoom, {st.bold != 0, st.italic != 0});
        ref.blit_coverage(*cov, cells * zoom.cell_width(), zoom.cell_height(), clip, c, nullptr, pen, y);
      }
      pen += static_cast<float>(cells * zoom.cell_width());
    }
    ASSERT_TRUE(got.px == want.px) << "case " << n;
  }
}

// A glyph over one colour but for a single pixel somewhere in its box, on
// a row with coverage or without, at every zoom from 1 (boxes narrower than
// four pixels) to 10 (wide characters 40 pixels across), at whole rows and
// a quarter, half and three quarters below: the rows above that pixel may be
// written before it is met, and must come out as the formula's.
TEST(ImageDraw, CellTextOverOneColourButOnePixelMatchesItsCoverageBlits) {
  std::mt19937 rng(41);
  const char32_t chars[] = {U'M', U'g', U'\u2500', U'\u6f22', U'x'};
  for (int n = 0; n < 300; ++n) {
    const std::uint32_t z = 1 + static_cast<std::uint32_t>(n) % 10;
    const gfx::font::Zoom zoom(z);
    const char32_t ch = chars[rng() % std::size(chars)];
    const std::uint32_t gw = gfx::font::char_cells(ch) * zoom.cell_width(), gh = zoom.cell_height();
    // The glyph stands at 4, and this leaves a margin of 4 on each side. Even three quarters of a
    // pixel lower, its box stays inside the buffer.
    const std::uint32_t w = gw + 8, h = gh + 8;
    const Color c{uniform(rng, 0, 1), uniform(rng, 0, 1), uniform(rng, 0, 1), n % 3 ? 1.0f : uniform(rng, 0.05f, 1)};
    Buffer got(w, h, grey(rng() % 256)), want(w, h);
    const std::uint32_t odd_x = 4 + static_cast<std::uint32_t>(rng() % gw), odd_y = 4 + static_cast<std::uint32_t>(rng() % gh);
    // The value is 1 plus an even number, so it is odd and at most 0xFFFFFF. The xor therefore
    // flips at least the lowest blue bit: the pixel is sure to differ, and the top byte stays
    // clear.
    got.px[std::size_t{odd_y} * w + odd_x] ^= 1u + (rng() & 0xFFFFFE);
    want.px = got.px;
    const Rect clip{0, 0, static_cast<float>(w), static_cast<float>(h)};
    std::string utf8;
    tarn::utf8::append(utf8, ch);
    // The zoom changes with each case and the offset after every ten, so 40 cases go through each
    // pairing of the ten zooms and four offsets. Case 25 has zoom 6 and y 4.5.
    const float y = 4 + 0.25f * static_cast<float>(n / 10 % 4);
    auto fb = got.fb();
    fb.text(utf8, clip, c, z, {}, nullptr, 4, y);
    auto ref = want.fb();
    const auto cov = gfx::font::cell_coverage_styled(ch, zoom, {});
    ref.blit_coverage(*cov, gw, gh, clip, c, nullptr, 4, y);
    ASSERT_TRUE(got.px == want.px) << "case " << n << ", zoom " << z << ", y " << y << ", odd pixel " << odd_x << ","
                                   << odd_y;
  }
}

TEST(ImageDraw, CellTextAtHalfSizeIsCentredAndStandsOnTheLine) {
  const auto& m = *glyph(U'M', 4);
  Buffer b(16, 16);
  auto fb = b.fb();
  gfx::scene::TextStyle style;
  style.size = 0.5f;
  fb.text("M", {0, 0, 16, 16}, WHITE, 4, style, nullptr, 0, 0);
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      std::uint8_t c = 0;
      // The 8 × 16 glyph shrinks to 4 × 8, centred in columns 2 to 5 and standing on the bottom of
      // the cell from row 8. Every second coverage pixel is taken, without averaging: pixel (3, 9)
      // reads row 2, column 2, which is m[18].
      if (x >= 2 && x < 6 && y >= 8) c = m[((y - 8) * 2) * 8 + (x - 2) * 2];
      const std::uint32_t want = c == 0 ? BLACK : c == 255 ? 0xFFFFFFu : blend_ref(0, WHITE, c / 255.0f);
      ASSERT_EQ(b.at(x, y), want) << x << "," << y;
    }
  }
}

TEST(ImageDraw, CellTextAboveSizeOneAdvancesFurtherButKeepsItsGlyphs) {
  Buffer big(40, 16), ref(40, 16);
  auto fb = big.fb();
  gfx::scene::TextStyle style;
  style.size = 1.5f;
  fb.text("MM", {0, 0, 40, 16}, WHITE, 4, style, nullptr, 0, 0);
  auto fr = ref.fb();
  fr.text("M", {0, 0, 40, 16}, WHITE, 4, {}, nullptr, 0, 0);
  // One and a half cells of 8 pixels put the second glyph at 12, drawn at its ordinary size.
  fr.text("M", {0, 0, 40, 16}, WHITE, 4, {}, nullptr, 12, 0);
  EXPECT_EQ(big.px, ref.px);
}

TEST(ImageDraw, UnderlineAtZoom4IsRow14) {
  Buffer b(16, 16);
  auto fb = b.fb();
  gfx::scene::TextStyle style;
  style.underline = 1;
  fb.text("  ", {0, 0, 16, 16}, WHITE, 4, style, nullptr, 0, 0);  // spaces: only the bar
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(b.at(x, y), y == 14 ? 0xFFFFFFu : BLACK) << x << "," << y;
  }
}

TEST(ImageDraw, ProportionalGlyphsStandOnTheirPenAndPhase) {
  const gfx::font::FontId font = image_scene::prop_font();
  // Font 0 stands for none here, and without a proportional font the comparison below would mean
  // nothing, so the test stops.
  ASSERT_NE(font, 0);
  const std::uint32_t z = 4;
  gfx::scene::TextStyle style;
  style.font = font;
  style.underline = 1;
  // Close, overlapping glyphs in a translucent colour: their order shows.
  const char* text = "Af/j";
  const float x = 3.3f, y = 5;
  const Color ink{1, 0.8f, 0.2f, 0.6f};
  Buffer got(80, 32), want(80, 32);
  auto fg = got.fb();
  fg.text(text, {0, 0, 80, 32}, ink, z, style, nullptr, x, y);
  // Each glyph of its own phase at floor(gx) + left, y + top; the pen moves
  // by the advance in cells; the underline spans the measured width.
  auto fw = want.fb();
  float pen = 0;
  for (const char32_t ch : {U'A', U'f', U'/', U'j'}) {
    // The pen counts in cells of 2 * z = 8 pixels, so it is scaled before being added to x.
    const float gx = x + pen * 2 * z;
    // The fraction of the pen's place picks one of four quarter-pixel phases: at 3.3 it is phase
    // 1. The blit then uses the floor, as the fraction is already in the glyph's coverage.
    const auto phase = static_cast<std::uint32_t>((gx - std::trunc(gx)) * 4);
    const auto g = gfx::font::prop::prop_coverage(ch, font, gfx::font::Zoom(z), {}, phase);
    fw.blit_coverage(*g.coverage, g.width, g.height, {0, 0, 80, 32}, ink, nullptr,
                     std::floor(gx) + static_cast<float>(g.left), y + static_cast<float>(g.top));
    pen += gfx::font::shape::advance(ch, font);
  }
  const float len = gfx::font::shape::measure(text, font) * 2 * z;
  // The underline goes on after the glyphs. With a translucent ink that order shows wherever it
  // crosses one.
  fw.fill({x, y + 16 - 2, len, 1}, ink, nullptr);
  EXPECT_TRUE(got.px == want.px);
  // Two equal but empty or solid buffers would pass the comparison. These bounds require more than
  // 100 black pixels and more than 60 painted ones.
  EXPECT_GT(got.count(BLACK), 100u);
  EXPECT_LT(got.count(BLACK), 80u * 32 - 60);
}

// rgba holds four bytes per pixel, row by row, so it needs w * h * 4 of them. opaque is taken from
// the caller and not worked out from the alpha bytes, so the two have to agree. Each bitmap gets a
// new id, even for equal pixels.
gfx::bitmap::Bitmap bitmap(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba,
                           bool opaque, bool pixelated = false) {
  gfx::bitmap::Bitmap bm;
  bm.pixels = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
  bm.id = gfx::bitmap::next_id();
  bm.width = w;
  bm.height = h;
  bm.opaque = opaque;
  bm.pixelated = pixelated;
  return bm;
}

TEST(ImageDraw, OpaqueImageAtItsOwnSizeIsCopied) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t i = 0; i < 3 * 2; ++i) {
    // Each pixel has its own red and green, so a swapped row or column would show. i * 40 is at
    // most 200 and fits a byte.
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(200 - i), 7, 255});
  }
  const auto bm = bitmap(3, 2, rgba, true);
  Buffer b(5, 4);
  auto fb = b.fb();
  fb.image({1, 1, 3, 2}, bm, {0, 0, 5, 4}, nullptr, 1);
  for (std::uint32_t y = 0; y < 2; ++y) {
    for (std::uint32_t x = 0; x < 3; ++x) {
      const std::uint32_t i = y * 3 + x;
      EXPECT_EQ(b.at(x + 1, y + 1), (i * 40) << 16 | (200 - i) << 8 | 7u);
    }
  }
  EXPECT_EQ(b.count(BLACK), 14u);
}

TEST(ImageDraw, ImageAtHalfOpacityIsSampledBilinearlyAndBlended) {
  const auto bm = bitmap(2, 1, {255, 0, 0, 255, 0, 0, 255, 255}, true);
  Buffer b(2, 1, grey(100));
  auto fb = b.fb();
  fb.image({0, 0, 2, 1}, bm, {0, 0, 2, 1}, nullptr, 0.5f);
  for (std::uint32_t x = 0; x < 2; ++x) {
    const std::uint32_t s = bm.sample_bilinear((x + 0.5f) / 2, 0.5f);
    // The sample is packed with red in the lowest byte and alpha in the highest, the reverse of
    // the framebuffer's red and blue, so the channels are taken out one by one.
    const Color c{(s & 0xFF) / 255.0f, (s >> 8 & 0xFF) / 255.0f, (s >> 16 & 0xFF) / 255.0f, 1};
    // The sample's own alpha is multiplied by the image's opacity, here 1 × 0.5.
    EXPECT_EQ(b.at(x, 0), blend_ref(grey(100), c, (s >> 24) / 255.0f * 0.5f));
  }
}

TEST(ImageDraw, ImageRowsInFixedPoint) {
  const std::vector<std::uint8_t> red_blue{255, 0, 0, 255, 0, 0, 255, 255};
  struct Case {
    bool opaque, pixelated;
    std::vector<std::uint32_t> row;
  };
  // Two pixels are stretched over four. The centre of column 1 falls a quarter of the way from red
  // to blue: 191.25 and 63.75, cut to 0xBF and 0x3F. The outer columns lie beyond the last centres
  // and keep the plain colours, and the pixelated image takes the nearest pixel instead.
  for (const Case& c : {Case{true, false, {0xFF0000, 0xBF003F, 0x3F00BF, 0x0000FF}},
                        Case{true, true, {0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF}}}) {
    const auto bm = bitmap(2, 1, red_blue, c.opaque, c.pixelated);
    Buffer b(4, 1);
    auto fb = b.fb();
    fb.image({0, 0, 4, 1}, bm, {0, 0, 4, 1}, nullptr, 1);
    EXPECT_THAT(b.px, testing::ElementsAreArray(c.row)) << c.pixelated;
  }
  // Not opaque: always bilinear, then blended by its alpha in integers.
  const auto translucent = bitmap(1, 1, {255, 255, 255, 128}, false, true);
  Buffer b(2, 1, grey(100));
  auto fb = b.fb();
  fb.image({0, 0, 2, 1}, translucent, {0, 0, 2, 1}, nullptr, 1);
  // White at alpha 128 over grey 100 is 45340 / 255, which integer division cuts to 177.
  const std::uint32_t v = (128 * 255 + 127 * 100) / 255;
  EXPECT_THAT(b.px, testing::ElementsAre(grey(v), grey(v)));
}

TEST(ImageDraw, ImageAboveTheBandDrawsNothing) {
  const auto bm = bitmap(1, 1, {255, 255, 255, 255}, true);
  Buffer b(4, 8);
  auto band = b.band(4, 8);
  // The image ends at y 4, exactly where the band begins. Both opacities are tried, so the opaque
  // and the blended drawing each have to notice that no row is left.
  band.image({0, 0, 4, 4}, bm, {0, 0, 4, 8}, nullptr, 1);
  band.image({0, 0, 4, 4}, bm, {0, 0, 4, 8}, nullptr, 0.5f);
  EXPECT_EQ(b.count(BLACK), 32u);
}

}  // namespace
