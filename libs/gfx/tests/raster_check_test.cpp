// Independent checks of the scan converter: the anti-aliased filler against
// FreeType's smooth rasterizer, and the stroker against cairo.
#include <gfx/raster.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

using namespace gfx::raster;
using gfx::geom::Rect;
using gfx::geom::Vec2;

namespace {

constexpr int W = 64, H = 64;

// Coverage bytes of a W×H image, row-major, rows downwards.
using Image = std::vector<int>;

struct Rng {
  std::uint32_t s;
  float next() {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  }
  float range(float lo, float hi) { return lo + (hi - lo) * next(); }
};

float on64(float v) { return std::round(v * 64) / 64; }

Image ours(const Polylines& polys, bool even_odd) {
  Image img(W * H, 0);
  fill_spans_aa(polys, even_odd, {0, 0, W, H}, [&](int r, int x0, int x1, float a) {
    for (int x = x0; x < x1; ++x) img[r * W + x] = static_cast<int>(std::lround(a * 255));
  });
  return img;
}

struct FtSpans {
  Image* img;
};

void ft_spans(int y, int count, const FT_Span* spans, void* user) {
  Image& img = *static_cast<FtSpans*>(user)->img;
  const int row = H - 1 - y;  // FreeType's y grows upwards
  for (int i = 0; i < count; ++i) {
    for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x) img[row * W + x] = spans[i].coverage;
  }
}

// FreeType's own rendering of the same polygons (their vertices lie on its
// 1/64 grid, so both see the same geometry).
Image freetype(FT_Library lib, const Polylines& polys, bool even_odd) {
  std::vector<FT_Vector> pts;
  std::vector<char> tags;
  std::vector<short> ends;
  for (const Polyline& pl : polys) {
    std::size_t n = pl.size();
    if (n > 1 && pl.front() == pl.back()) --n;  // FreeType closes contours itself
    for (std::size_t i = 0; i < n; ++i) {
      pts.push_back({std::lround(pl[i].x * 64), std::lround((H - pl[i].y) * 64)});
      tags.push_back(FT_CURVE_TAG_ON);
    }
    ends.push_back(static_cast<short>(pts.size() - 1));
  }
  FT_Outline outline{};
  outline.n_points = static_cast<short>(pts.size());
  outline.n_contours = static_cast<short>(ends.size());
  outline.points = pts.data();
  outline.tags = tags.data();
  outline.contours = ends.data();
  outline.flags = even_odd ? FT_OUTLINE_EVEN_ODD_FILL : 0;

  Image img(W * H, 0);
  FtSpans user{&img};
  FT_Raster_Params params{};
  params.source = &outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = ft_spans;
  params.user = &user;
  params.clip_box = {0, 0, W, H};
  EXPECT_EQ(FT_Outline_Render(lib, &outline, &params), 0);
  return img;
}

// The winding number of the point under the polylines (each closed).
int winding(const Polylines& polys, double x, double y) {
  int w = 0;
  for (const Polyline& pl : polys) {
    for (std::size_t i = 0; i < pl.size(); ++i) {
      const Vec2 a = pl[i], b = pl[(i + 1) % pl.size()];
      if ((a.y <= y) == (b.y <= y)) continue;
      const double cx = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
      if (cx > x) w += b.y > a.y ? 1 : -1;
    }
  }
  return w;
}

// FreeType folds the winding of a pixel into its coverage as one signed
// area, which equals the covered area only while every covered part of the
// pixel has the same winding, +1 or -1. A pixel that mixes windings (two
// overlapping layers, or layers of opposite sign) is sampled on a 16×16
// grid to tell.
bool mixed_winding(const Polylines& polys, int px, int py) {
  bool pos = false, neg = false;
  for (int j = 0; j < 16; ++j) {
    for (int i = 0; i < 16; ++i) {
      const int w = winding(polys, px + (i + 0.5) / 16, py + (j + 0.5) / 16);
      if (w > 1 || w < -1) return true;
      pos |= w == 1;
      neg |= w == -1;
    }
  }
  return pos && neg;
}

// Our filler samples each row at four heights and measures horizontal
// coverage exactly; FreeType integrates the area. A horizontal edge lying
// between two sub-lines costs up to an eighth of a pixel (32 of 255); the two
// edges of a vertex inside one pixel up to twice that.
constexpr int MAX_PIXEL_DIFF = 64;

// The worst per-pixel difference over the pixels where FreeType's coverage
// is the exact covered area.
int worst_pixel(const Polylines& polys, const Image& a, const Image& b) {
  int worst = 0;
  for (int i = 0; i < W * H; ++i) {
    const int e = std::abs(a[i] - b[i]);
    if (e > worst && (e <= MAX_PIXEL_DIFF || !mixed_winding(polys, i % W, i / W))) worst = e;
  }
  return worst;
}

// A simple polygon: random radii around a centre at increasing angles.
Polyline star(Rng& rng, float cx, float cy, float rmin, float rmax, bool clockwise) {
  const int n = 3 + static_cast<int>(rng.next() * 10);
  Polyline pl;
  for (int i = 0; i < n; ++i) {
    const float t = (static_cast<float>(i) + rng.range(0.1f, 0.9f)) / static_cast<float>(n) * 6.2831853f;
    const float r = rng.range(rmin, rmax);
    const float s = clockwise ? 1.0f : -1.0f;
    pl.push_back({on64(cx + r * std::cos(t)), on64(cy + s * r * std::sin(t))});
  }
  pl.push_back(pl.front());
  return pl;
}

class FreeTypeCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(FT_Init_FreeType(&lib_), 0); }
  void TearDown() override { FT_Done_FreeType(lib_); }
  FT_Library lib_ = nullptr;
};

}  // namespace

// Edges on quarter rows and 1/64 columns: our four sub-lines sample the
// rows exactly, so only the two coverage scales (x255 rounded here, x256
// clamped in FreeType) differ.
TEST_F(FreeTypeCheck, GridAlignedRectanglesWithinOne) {
  Rng rng{7};
  for (int iter = 0; iter < 200; ++iter) {
    const float x0 = on64(rng.range(0, 40)), x1 = on64(x0 + rng.range(0.1f, 20));
    const float y0 = std::round(rng.range(0, 40) * 4) / 4, y1 = y0 + std::round(rng.range(1, 80)) / 4;
    const Polylines p{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}};
    for (bool eo : {false, true}) {
      EXPECT_LE(worst_pixel(p, ours(p, eo), freetype(lib_, p, eo)), 1) << iter;
    }
  }
}

// Simple polygons, some with a hole inside wound either way.
TEST_F(FreeTypeCheck, RandomSimplePolygons) {
  Rng rng{2024};
  for (int iter = 0; iter < 300; ++iter) {
    Polylines p{star(rng, 32, 32, 14, 30, iter % 2 == 0)};
    if (iter % 3 == 0) p.push_back(star(rng, 32, 32, 2, 5, iter % 4 < 2));
    for (bool eo : {false, true}) {
      EXPECT_LE(worst_pixel(p, ours(p, eo), freetype(lib_, p, eo)), MAX_PIXEL_DIFF) << iter;
    }
  }
}

// Self-intersecting random polygons, open and closed, under both rules.
TEST_F(FreeTypeCheck, RandomSelfIntersectingPolygons) {
  Rng rng{77};
  for (int iter = 0; iter < 300; ++iter) {
    Polyline pl;
    const int n = 3 + iter % 8;
    for (int i = 0; i < n; ++i) pl.push_back({on64(rng.range(2, 62)), on64(rng.range(2, 62))});
    if (iter % 2) pl.push_back(pl.front());  // open outlines are closed by the filler
    const Polylines p{pl};
    for (bool eo : {false, true}) {
      EXPECT_LE(worst_pixel(p, ours(p, eo), freetype(lib_, p, eo)), MAX_PIXEL_DIFF) << iter;
    }
  }
}

// ---------------------------------------------------------------------------
// Strokes against cairo

namespace {

Image cairo_stroke(const Polyline& pl, bool closed, float width, std::uint8_t cap) {
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
  cairo_t* cr = cairo_create(surf);
  cairo_set_line_width(cr, width);
  cairo_set_miter_limit(cr, 8);
  cairo_set_line_cap(cr, cap == CAP_ROUND    ? CAIRO_LINE_CAP_ROUND
                         : cap == CAP_SQUARE ? CAIRO_LINE_CAP_SQUARE
                                             : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, cap == CAP_ROUND ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  const std::size_t n = closed ? pl.size() - 1 : pl.size();
  cairo_move_to(cr, pl[0].x, pl[0].y);
  for (std::size_t i = 1; i < n; ++i) cairo_line_to(cr, pl[i].x, pl[i].y);
  if (closed) cairo_close_path(cr);
  cairo_stroke(cr);
  cairo_surface_flush(surf);
  const unsigned char* data = cairo_image_surface_get_data(surf);
  const int stride = cairo_image_surface_get_stride(surf);
  Image img(W * H);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) img[y * W + x] = data[y * stride + x];
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  return img;
}

double iou(const Image& a, const Image& b) {
  double inter = 0, uni = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    inter += std::min(a[i], b[i]);
    uni += std::max(a[i], b[i]);
  }
  return uni > 0 ? inter / uni : 1;
}

// Turns of at most 120 degrees, so there is no U-turn (where no join is drawn).
Polyline wander(Rng& rng, int n) {
  Polyline pl{{rng.range(20, 44), rng.range(20, 44)}};
  float heading = rng.range(0, 6.2831853f);
  while (static_cast<int>(pl.size()) < n) {
    heading += rng.range(-2.09f, 2.09f);
    const float len = rng.range(6, 16);
    const Vec2 p{pl.back().x + len * std::cos(heading), pl.back().y + len * std::sin(heading)};
    if (p.x < 8 || p.x > W - 8 || p.y < 8 || p.y > H - 8) {
      heading += 3.14159265f * 0.5f;
      continue;
    }
    pl.push_back(p);
  }
  return pl;
}

}  // namespace

TEST(CairoCheck, StrokesAgreeByIntersectionOverUnion) {
  Rng rng{555};
  struct Case {
    std::uint8_t cap;
    double min_iou;  // the round cap is a 16-sided polygon
  } const cases[] = {{CAP_BUTT, 0.965}, {CAP_SQUARE, 0.965}, {CAP_ROUND, 0.965}};
  for (const Case& c : cases) {
    double sum = 0;
    const int runs = 60;
    for (int iter = 0; iter < runs; ++iter) {
      const bool closed = iter % 4 == 3;
      Polyline pl = wander(rng, 2 + iter % 6 + (closed ? 2 : 0));
      if (closed) pl.push_back(pl.front());
      const float width = rng.range(1.5f, 6);
      Polylines polys;
      stroke_polyline(pl, width / 2, c.cap, polys);
      const double v = iou(ours(polys, false), cairo_stroke(pl, closed, width, c.cap));
      sum += v;
      EXPECT_GE(v, c.min_iou) << int(c.cap) << " " << iter;
    }
    EXPECT_GE(sum / runs, c.min_iou + 0.02) << int(c.cap);
  }
}

// The dashed pieces, stroked one by one, against cairo's own dashing.
TEST(CairoCheck, DashesAgreeByIntersectionOverUnion) {
  const Polyline pl{{6, 10}, {58, 10}, {58, 40}, {20, 56}};
  struct Case {
    std::vector<float> dash;
    float offset;
  } const cases[] = {{{6, 3}, 0}, {{6, 3}, 4}, {{6, 3}, -5}, {{5, 2, 3}, 1}, {{7}, 0},
                     {{6, 3}, 2}};  // a gap ends exactly at the first corner
  for (const Case& c : cases) {
    Polylines polys = stroke_polys_styled({pl}, CAP_BUTT, c.dash, 3, c.offset);
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, W, H);
    cairo_t* cr = cairo_create(surf);
    cairo_set_line_width(cr, 3);
    cairo_set_miter_limit(cr, 8);
    std::vector<double> d(c.dash.begin(), c.dash.end());
    cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), c.offset);
    cairo_move_to(cr, pl[0].x, pl[0].y);
    for (std::size_t i = 1; i < pl.size(); ++i) cairo_line_to(cr, pl[i].x, pl[i].y);
    cairo_stroke(cr);
    cairo_surface_flush(surf);
    Image theirs(W * H);
    const unsigned char* data = cairo_image_surface_get_data(surf);
    const int stride = cairo_image_surface_get_stride(surf);
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) theirs[y * W + x] = data[y * stride + x];
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surf);
    EXPECT_GE(iou(ours(polys, false), theirs), 0.93) << c.offset;
  }
}
