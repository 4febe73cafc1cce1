#include <gfx/raster.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

using namespace gfx::raster;
using gfx::geom::Rect;
using gfx::geom::Vec2;

namespace {

using AaRun = std::tuple<int, int, int, int>;  // row, x0, x1, alpha byte
using SpanT = std::tuple<int, float, float>;

const Rect BIG{-100, -100, 200, 200};

Polyline box(float x0, float y0, float x1, float y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

std::vector<AaRun> aa(const Polylines& p, bool eo = false, Rect clip = BIG) {
  std::vector<AaRun> out;
  fill_spans_aa(p, eo, clip, [&](int r, int a, int b, float alpha) {
    out.emplace_back(r, a, b, static_cast<int>(std::lround(alpha * 255)));
  });
  return out;
}

std::vector<SpanT> spans(const Polylines& p, bool eo = false, Rect clip = BIG) {
  std::vector<SpanT> out;
  fill_spans(p, eo, clip, [&](int r, float a, float b) { out.emplace_back(r, a, b); });
  return out;
}

float shoelace(const Polyline& p) {
  float s = 0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) s += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
  return s;
}

struct Box {
  float x0, y0, x1, y1;
};

Box bbox(const Polyline& p) {
  Box b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (const Vec2& v : p) {
    b = {std::min(b.x0, v.x), std::min(b.y0, v.y), std::max(b.x1, v.x), std::max(b.y1, v.y)};
  }
  return b;
}

}  // namespace

TEST(FillAa, PartExamples) {
  struct Case {
    const char* name;
    Polylines polys;
    bool even_odd;
    std::vector<AaRun> want;
  };
  const Case cases[] = {
      {"square", {box(1, 1, 3, 3)}, false, {{1, 1, 3, 255}, {2, 1, 3, 255}}},
      {"half row", {box(1, 1.5f, 3, 3)}, false, {{1, 1, 3, 128}, {2, 1, 3, 255}}},
      {"bar", {box(2.25f, 0, 2.75f, 2)}, false, {{0, 2, 3, 128}, {1, 2, 3, 128}}},
      {"nested nonzero",
       {box(0, 0, 4, 2), box(1, 0, 3, 2)},
       false,
       {{0, 0, 4, 255}, {1, 0, 4, 255}}},
      {"nested even-odd",
       {box(0, 0, 4, 2), box(1, 0, 3, 2)},
       true,
       {{0, 0, 1, 255}, {0, 3, 4, 255}, {1, 0, 1, 255}, {1, 3, 4, 255}}},
      // A run per distinct byte: a quarter, a whole and a quarter pixel.
      {"quarters",
       {box(0.75f, 0, 2.25f, 1)},
       false,
       {{0, 0, 1, 64}, {0, 1, 2, 255}, {0, 2, 3, 64}}},
      // An open outline is closed by the edge back to its first point.
      {"open square", {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}}, false, {{1, 1, 3, 255}, {2, 1, 3, 255}}},
      {"open triangle",
       {{{0, 0}, {2, 0}, {0, 2}}},
       false,
       {{0, 0, 1, 255}, {0, 1, 2, 128}, {1, 0, 1, 128}}},
  };
  for (const Case& c : cases) EXPECT_EQ(aa(c.polys, c.even_odd), c.want) << c.name;
}

TEST(FillAa, ClipAndEmptyInput) {
  EXPECT_TRUE(aa({box(50, 50, 60, 60)}, false, {0, 0, 10, 10}).empty());
  EXPECT_TRUE(aa({box(1, 1, 3, 3)}, false, {2, 0, 0, 10}).empty());
  EXPECT_TRUE(aa({}).empty());
  EXPECT_TRUE(aa({{{1, 1}, {3, 1}}}).empty());
  EXPECT_TRUE(aa({box(1, 1, 3, 3)}, false, {0, 0, NAN, 10}).empty());
  // Clipped to half a pixel on the left and two sub-lines at the top.
  EXPECT_EQ(aa({box(0, 0, 3, 2)}, false, {1.5f, 0.5f, 10, 10}),
            (std::vector<AaRun>{{0, 1, 2, 64}, {0, 2, 3, 128}, {1, 1, 2, 128}, {1, 2, 3, 255}}));
}

TEST(FillAa, NanPointsNeitherCrashNorSpill) {
  const Polylines p{{{1, 1}, {3, 1}, {NAN, 3}, {1, 3}, {1, 1}}, {{NAN, NAN}, {2, NAN}, {0, 5}}};
  for (bool eo : {false, true}) {
    for (const AaRun& r : aa(p, eo)) {
      EXPECT_GE(std::get<1>(r), 0);
      EXPECT_LE(std::get<2>(r), 3);
    }
  }
}

TEST(FillAliased, PartExamples) {
  struct Case {
    const char* name;
    Polylines polys;
    bool even_odd;
    std::vector<SpanT> want;
  };
  const Case cases[] = {
      {"bar", {box(2.25f, 0, 2.75f, 1)}, false, {{0, 2.25f, 2.75f}}},
      {"sliver", {box(2.1f, 0, 2.4f, 1)}, false, {{0, 2, 3}}},
      {"nested nonzero", {box(0, 0, 4, 1), box(1, 0, 3, 1)}, false, {{0, 0, 4}}},
      {"nested even-odd", {box(0, 0, 4, 1), box(1, 0, 3, 1)}, true, {{0, 0, 1}, {0, 3, 4}}},
      {"open", {{{0, 0}, {4, 0}, {4, 2}, {0, 2}}}, false, {{0, 0, 4}, {1, 0, 4}}},
      // Equal crossings keep list order: the first square's end comes before
      // the second's start, so the row holds two spans; listed the other way
      // round the two windings overlap into one.
      {"touching, in order", {box(0, 0, 2, 1), box(2, 0, 4, 1)}, false, {{0, 0, 2}, {0, 2, 4}}},
      {"touching, swapped", {box(2, 0, 4, 1), box(0, 0, 2, 1)}, false, {{0, 0, 4}}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(c.polys, c.even_odd), c.want) << c.name;
}

TEST(FillAliased, ClipAndSliverAtClipEdge) {
  EXPECT_EQ(spans({box(0, 0, 10, 1)}, false, {2.5f, 0, 3, 5}),
            (std::vector<SpanT>{{0, 2.5f, 5.5f}}));
  // The sliver's pixel is cut by the clip again.
  EXPECT_EQ(spans({box(2.1f, 0, 2.4f, 1)}, false, {2.2f, 0, 5, 5}),
            (std::vector<SpanT>{{0, 2.2f, 3}}));
  EXPECT_TRUE(spans({box(0, 0, 1, 1)}, false, {5, 5, 1, 1}).empty());
}

// A sliver widened to its pixel starts where the span before it ends, and a
// span after a widened sliver starts where the sliver's pixel ends, so the
// spans of a row stay in increasing order and never overlap (masks rely on it).
TEST(FillAliased, WidenedSliverStartsAfterThePreviousSpan) {
  struct Case {
    const char* name;
    Polylines polys;
    std::vector<std::pair<float, float>> want;  // on every row
  };
  const Case cases[] = {
      {"sliver after a span", {box(5.3f, 0, 5.6f, 10), box(5.7f, 0, 5.9f, 10)}, {{5.3f, 5.6f}, {5.6f, 6}}},
      {"two slivers in one pixel", {box(5.1f, 0, 5.2f, 10), box(5.7f, 0, 5.9f, 10)}, {{5, 6}}},
      {"span starting inside a widened sliver's pixel", {box(5.1f, 0, 5.3f, 10), box(5.6f, 0, 8, 10)}, {{5, 6}, {6, 8}}},
      {"span inside a widened sliver's pixel", {box(5.05f, 0, 5.1f, 10), box(5.3f, 0, 5.6f, 10)}, {{5, 6}}},
      {"span running on past a widened sliver's pixel", {box(5.05f, 0, 5.1f, 10), box(5.3f, 0, 7.5f, 10)}, {{5, 6}, {6, 7.5f}}},
  };
  for (const Case& c : cases) {
    std::vector<SpanT> want;
    for (int r = 0; r < 10; ++r) {
      for (auto [lo, hi] : c.want) want.emplace_back(r, lo, hi);
    }
    EXPECT_EQ(spans(c.polys), want) << c.name;
    const SpanMask m = SpanMask::from_polys(c.polys, {0, 0, 20, 10});
    std::vector<Span> want_row;
    for (auto [lo, hi] : c.want) want_row.push_back({lo, hi});
    for (const auto& row : m.rows) {
      EXPECT_EQ(row, want_row) << c.name;
      for (std::size_t i = 1; i < row.size(); ++i) EXPECT_LE(row[i - 1].end, row[i].start) << c.name;
    }
  }
}

TEST(SpanMask, Membership) {
  SpanMask m;
  m.first_row = 3;
  m.rows = {{{2.5f, 4.5f}}, {}, {{0, 1}, {6, 8}}};
  struct Case {
    float x, y;
    bool in;
  } const cases[] = {
      {2.0f, 3.2f, true},  {3.9f, 3.0f, true},  {4.0f, 3.5f, false}, {1.9f, 3.5f, false},
      {2.5f, 4.0f, false}, {0.5f, 5.9f, true},  {6.0f, 5.0f, true},  {8.0f, 5.0f, false},
      {3.0f, 2.9f, false}, {3.0f, 6.0f, false}, {NAN, 3.0f, false},  {3.0f, NAN, false},
  };
  for (const Case& c : cases) EXPECT_EQ(m.contains(c.x, c.y), c.in) << c.x << "," << c.y;

  std::vector<std::pair<float, float>> got;
  auto cut = [&](int row, float a, float b) {
    got.clear();
    m.clip_span(row, a, b, [&](float lo, float hi) { got.emplace_back(lo, hi); });
    return got;
  };
  EXPECT_EQ(cut(5, 0.5f, 7), (std::vector<std::pair<float, float>>{{0.5f, 1}, {6, 7}}));
  EXPECT_EQ(cut(3, 5, 9), (std::vector<std::pair<float, float>>{}));
  EXPECT_TRUE(cut(2, -10, 10).empty());
  EXPECT_TRUE(cut(6, -10, 10).empty());
}

TEST(SpanMask, FromPolysAndBuild) {
  const SpanMask a = SpanMask::from_polys({box(1, 1, 3, 3)}, {0, 0.5f, 10, 4});
  EXPECT_EQ(a.first_row, 0);
  ASSERT_EQ(a.rows.size(), 5u);
  EXPECT_TRUE(a.rows[0].empty());
  EXPECT_EQ(a.rows[1], (std::vector<Span>{{1, 3}}));
  EXPECT_EQ(a.rows[2], (std::vector<Span>{{1, 3}}));
  EXPECT_TRUE(a.rows[3].empty());

  auto shared = [](Polylines p) { return std::make_shared<const Polylines>(std::move(p)); };
  // Paths in cells, scaled by (2, 4) into pixels.
  const SpanMask both = SpanMask::build({shared({box(0, 0, 2, 1)}), shared({box(1, 0.5f, 3, 2)})},
                                        {0, 0, 8, 8}, 2, 4);
  ASSERT_EQ(both.rows.size(), 8u);
  for (int r = 0; r < 8; ++r) {
    const std::vector<Span> want =
        r >= 2 && r < 4 ? std::vector<Span>{{2, 4}} : std::vector<Span>{};
    EXPECT_EQ(both.rows[r], want) << r;
  }
  const SpanMask none =
      SpanMask::build({shared({box(0, 0, 1, 1)}), shared({box(2, 0, 3, 1)})}, {0, 0, 8, 8}, 2, 4);
  EXPECT_EQ(none.rows.size(), 8u);
  for (const auto& row : none.rows) EXPECT_TRUE(row.empty());
}

TEST(Stroke, CapsOnAStraightLine) {
  const Polyline line{{0, 0}, {10, 0}};
  struct Case {
    std::uint8_t cap;
    float x0, x1;
    std::size_t polys;
  } const cases[] = {{CAP_BUTT, 0, 10, 1}, {CAP_SQUARE, -1, 11, 1}, {CAP_ROUND, 0, 10, 3}};
  for (const Case& c : cases) {
    Polylines out;
    stroke_polyline(line, 1, c.cap, out);
    ASSERT_EQ(out.size(), c.polys);
    EXPECT_EQ(out[0], (Polyline{{c.x0, 1}, {c.x1, 1}, {c.x1, -1}, {c.x0, -1}, {c.x0, 1}}));
    for (std::size_t i = 1; i < out.size(); ++i) {
      ASSERT_EQ(out[i].size(), 17u);
      EXPECT_EQ(out[i].front(), out[i].back());
      const Vec2 centre = i == 1 ? Vec2{0, 0} : Vec2{10, 0};
      for (const Vec2& p : out[i]) EXPECT_NEAR(std::hypot(p.x - centre.x, p.y - centre.y), 1, 1e-6);
    }
    Polylines none;
    stroke_polyline({{3, 3}, {3, 3}}, 1, c.cap, none);
    stroke_polyline({{3, 3}, {3, 3}, {3, 3}, {3, 3}}, 1, c.cap, none);
    EXPECT_TRUE(none.empty());
  }
}

TEST(Stroke, Joins) {
  Polylines right;
  stroke_polyline({{0, 0}, {10, 0}, {10, 10}}, 1, CAP_BUTT, right);
  ASSERT_EQ(right.size(), 4u);  // two quads, a miter pair
  // Each miter quadrilateral reaches L = h·√2 from the corner.
  for (int i : {2, 3}) {
    ASSERT_EQ(right[i].size(), 5u);
    float far = 0;
    for (const Vec2& p : right[i]) far = std::max(far, std::hypot(p.x - 10, p.y));
    EXPECT_NEAR(far, std::sqrt(2.0f), 1e-5) << i;
  }

  // A turn of 170 degrees: the two polygons of a bevel are triangles.
  const float a = 170.0f * 3.14159265f / 180.0f;
  Polylines sharp;
  stroke_polyline({{0, 0}, {10, 0}, {10 + 10 * std::cos(a), 10 * std::sin(a)}}, 1, CAP_BUTT, sharp);
  ASSERT_EQ(sharp.size(), 4u);
  EXPECT_EQ(sharp[2].size(), 4u);
  EXPECT_EQ(sharp[3].size(), 4u);

  Polylines straight;
  stroke_polyline({{0, 0}, {5, 0}, {10, 0}}, 1, CAP_SQUARE, straight);
  EXPECT_EQ(straight.size(), 2u);

  // A closed square: four quads without extension, four joins, one of them
  // at the first point.
  Polylines sq;
  stroke_polyline({{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1, CAP_SQUARE, sq);
  ASSERT_EQ(sq.size(), 12u);
  EXPECT_EQ(sq[0], (Polyline{{0, 1}, {10, 1}, {10, -1}, {0, -1}, {0, 1}}));
  EXPECT_NE(std::find(sq.back().begin(), sq.back().end(), Vec2{0, 0}), sq.back().end());
}

TEST(Stroke, ZeroLengthSegmentKeepsItsNeighbours) {
  Polylines out;
  stroke_polyline({{0, 0}, {5, 0}, {5, 0}, {5, 5}}, 1, CAP_BUTT, out);
  ASSERT_EQ(out.size(), 4u);
  const Box second = bbox(out[1]);
  EXPECT_FLOAT_EQ(second.y0, 0);
  EXPECT_FLOAT_EQ(second.y1, 5);
  EXPECT_FLOAT_EQ(second.x0, 4);
  // The join sits at the real corner.
  EXPECT_NE(std::find(out[2].begin(), out[2].end(), Vec2{5, 0}), out[2].end());
}

TEST(Stroke, EveryPolygonClosedAndWindingNonPositive) {
  std::uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int iter = 0; iter < 200; ++iter) {
    Polyline pl;
    const int n = 2 + iter % 7;
    for (int i = 0; i < n; ++i) pl.push_back({rnd() * 20, rnd() * 20});
    if (iter % 3 == 0) pl.push_back(pl.front());
    for (std::uint8_t cap : {CAP_BUTT, CAP_SQUARE, CAP_ROUND}) {
      Polylines out;
      stroke_polyline(pl, 0.5f + rnd(), cap, out);
      for (const Polyline& p : out) {
        EXPECT_EQ(p.front(), p.back());
        EXPECT_LE(shoelace(p), 1e-3f);
      }
    }
  }
}

TEST(Stroke, WidthIsAtLeastAHundredth) {
  const Polylines out = stroke_polys({{{0, 0}, {10, 0}}}, -3);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0][0].y, 0.005f);
  EXPECT_FLOAT_EQ(out[0][0].x, -0.005f);  // square caps
}

TEST(Dash, Patterns) {
  struct Case {
    std::vector<float> dash;
    float offset;
    std::vector<std::pair<float, float>> want;
  };
  const Case cases[] = {
      {{2, 1}, 0, {{0, 2}, {3, 5}, {6, 8}, {9, 10}}},
      {{2, 1}, 1, {{0, 1}, {2, 4}, {5, 7}, {8, 10}}},
      {{2, 1}, -1, {{1, 3}, {4, 6}, {7, 9}}},
      {{2, 1}, 7, {{0, 1}, {2, 4}, {5, 7}, {8, 10}}},
      {{2}, 0, {{0, 2}, {4, 6}, {8, 10}}},
      {{3, 1, 1}, 0, {{0, 3}, {4, 5}, {8, 9}}},  // odd: drawn and skipped swap
      {{0, 0}, 0, {{0, 10}}},
      {{1, -2}, 0, {{0, 10}}},
      {{}, 0, {{0, 10}}},
  };
  for (const Case& c : cases) {
    const Polylines pieces = dash_polys({{{0, 0}, {10, 0}}}, c.dash, c.offset);
    std::vector<std::pair<float, float>> got;
    for (const Polyline& p : pieces) got.emplace_back(p.front().x, p.back().x);
    ASSERT_EQ(got.size(), c.want.size()) << c.offset;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.want[i].first, 1e-5) << i;
      EXPECT_NEAR(got[i].second, c.want[i].second, 1e-5) << i;
    }
  }
}

TEST(Dash, FollowsCornersAndRestartsPerPolyline) {
  const Polylines pieces = dash_polys({{{0, 0}, {2, 0}, {2, 2}}, {{0, 5}, {3, 5}}}, {3, 1}, 0);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (Polyline{{0, 0}, {2, 0}, {2, 1}}));
  EXPECT_EQ(pieces[1], (Polyline{{0, 5}, {3, 5}}));
}

// A dash that ends exactly on a vertex splits there with nothing left of its
// entry; the walk goes on with the next entry instead of giving up.
TEST(Dash, BoundaryOnAVertex) {
  struct Case {
    Polyline line;
    std::vector<float> dash;
    std::vector<std::pair<Vec2, Vec2>> want;  // first and last point of each piece
  };
  const Case cases[] = {
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}},
       {5, 5},
       {{{0, 0}, {5, 0}}, {{10, 0}, {10, 5}}, {{10, 10}, {5, 10}}, {{0, 10}, {0, 5}}}},
      {{{0, 0}, {2, 0}, {10, 0}},
       {2, 1},
       {{{0, 0}, {2, 0}}, {{3, 0}, {5, 0}}, {{6, 0}, {8, 0}}, {{9, 0}, {10, 0}}}},
      {{{0, 0}, {3, 0}, {3, 4}}, {3, 1}, {{{0, 0}, {3, 0}}, {{3, 1}, {3, 4}}}},
  };
  for (const Case& c : cases) {
    const Polylines pieces = dash_polys({c.line}, c.dash, 0);
    ASSERT_EQ(pieces.size(), c.want.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].front(), c.want[i].first) << i;
      EXPECT_EQ(pieces[i].back(), c.want[i].second) << i;
    }
  }
}

TEST(Dash, TinyEntriesEndTheWalk) {
  // 1e-6 dashes on a line of length 10 would be ten million pieces.
  const Polylines many = dash_polys({{{0, 0}, {10, 0}}}, {1e-6f}, 0);
  EXPECT_LE(many.size(), MAX_DASH_PIECES + 1);
  EXPECT_EQ(many.back().back(), (Vec2{10, 0}));
  // Far from the origin a split no longer moves the point: the rest is solid.
  const Polylines far = dash_polys({{{1e7f, 0}, {1e7f + 100, 0}, {1e7f + 100, 50}}}, {0.01f}, 0);
  EXPECT_LE(far.size(), MAX_DASH_PIECES + 1);
  EXPECT_EQ(far.back().back(), (Vec2{1e7f + 100, 50}));
  // The stroked result stays bounded too.
  EXPECT_LE(stroke_polys_styled({{{0, 0}, {10, 0}}}, CAP_BUTT, {1e-6f}, 1, 0).size(),
            MAX_DASH_PIECES + 1);
  EXPECT_EQ(dash_polys({{{0, 0}, {10, 0}}}, {1, 1}, NAN).size(), 1u);
}

TEST(Dash, StyledStrokesEveryPieceWithTheCap) {
  const Polylines out = stroke_polys_styled({{{0, 0}, {10, 0}}}, CAP_SQUARE, {2, 1}, 1, 0);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_FLOAT_EQ(bbox(out[1]).x0, 2.5f);
  EXPECT_FLOAT_EQ(bbox(out[1]).x1, 5.5f);
}

// Ten long dashed lines with round caps, of which only the start is in view:
// the pieces out of view are never built, so what the call builds stays
// small, and the view is filled as by the whole stroke.
TEST(Dash, PiecesOutOfViewAreNeverBuilt) {
  const Rect view{0, 0, 256, 256};
  const Polylines lines(10, Polyline{{0, 8}, {1000000, 8}});
  const Polylines culled = stroke_polys_styled(lines, CAP_ROUND, {4, 2}, 1, 0, view);
  // About 43 dashes per line in view, three polygons each (quad, two discs).
  EXPECT_LE(culled.size(), 10u * 3 * 45);
  EXPECT_GE(culled.size(), 10u * 3 * 42);

  // Shorter lines, zigzags with miters and a closed outline, crossing in and
  // out of a smaller view: the fills within the view do not change.
  const Rect small{40, 20, 60, 30};
  Polyline zigzag;
  for (int i = 0; i < 40; ++i) {
    zigzag.push_back({static_cast<float>(i) * 4.3f - 20, i % 2 ? 10.0f : 45.0f});
  }
  const Polylines shapes{{{-30, 30}, {300, 31}}, zigzag, box(30, 15, 110, 55), {{70, -40}, {71, 300}}};
  for (std::uint8_t cap : {CAP_BUTT, CAP_SQUARE, CAP_ROUND}) {
    for (float width : {0.5f, 3.0f}) {
      const Polylines all = stroke_polys_styled(shapes, cap, {3, 1.5f, 0.5f}, width, 0.7f);
      const Polylines in_view = stroke_polys_styled(shapes, cap, {3, 1.5f, 0.5f}, width, 0.7f, small);
      EXPECT_LT(in_view.size(), all.size());
      EXPECT_EQ(aa(in_view, false, small), aa(all, false, small)) << int{cap} << " " << width;
      EXPECT_EQ(spans(in_view, false, small), spans(all, false, small)) << int{cap} << " " << width;
    }
  }
  // A solid stroke wholly out of view builds nothing.
  EXPECT_TRUE(stroke_polys_styled({{{500, 500}, {600, 500}}}, CAP_SQUARE, {}, 2, 0, small).empty());
}

// The pieces are bounded per call, not per polyline: once the call has
// built the limit, the rest of that polyline and every later one is solid.
TEST(Dash, PiecesBoundedPerCall) {
  const Polylines lines(10, Polyline{{0, 8}, {1000000, 8}});
  const Polylines pieces = dash_polys(lines, {4, 2}, 0);
  EXPECT_LE(pieces.size(), MAX_DASH_PIECES + 10);
  EXPECT_EQ(pieces.back(), (Polyline{{0, 8}, {1000000, 8}}));
}

// The fillers against a plain transcription of the algorithm: every edge of
// the list gathered per sample line, std::stable_sort under totalOrder, each
// span's pixels summed one by one. Outputs must match exactly.
namespace {

bool total_less(float a, float b) {
  auto key = [](float x) {
    const auto u = std::bit_cast<std::uint32_t>(x);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
  };
  return key(a) < key(b);
}

std::vector<std::pair<float, int>> ref_crossings(const Polylines& polys, float s) {
  std::vector<std::pair<float, int>> xs;
  for (const Polyline& pl : polys) {
    for (std::size_t i = 0; i < pl.size(); ++i) {
      const Vec2 a = pl[i], b = pl[(i + 1) % pl.size()];
      if ((a.y <= s) == (b.y <= s)) continue;
      xs.emplace_back(a.x + (s - a.y) / (b.y - a.y) * (b.x - a.x), b.y > a.y ? 1 : -1);
    }
  }
  std::stable_sort(xs.begin(), xs.end(),
                   [](auto& l, auto& r) { return total_less(l.first, r.first); });
  return xs;
}

template <class F>
void ref_spans(const std::vector<std::pair<float, int>>& xs, bool eo, F emit) {
  if (eo) {
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) emit(xs[i].first, xs[i + 1].first);
    return;
  }
  int w = 0;
  float start = 0;
  for (auto& [x, d] : xs) {
    if (w == 0) start = x;
    w += d;
    if (w == 0) emit(start, x);
  }
}

std::vector<AaRun> ref_aa(const Polylines& polys, bool eo, Rect clip) {
  float xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  for (auto& pl : polys)
    for (auto& p : pl) {
      if (!std::isnan(p.x)) xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x);
      if (!std::isnan(p.y)) ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
    }
  const float x_lo = std::max(xmin, clip.x), x_hi = std::min(xmax, clip.x + clip.w);
  const float y_lo = std::max(ymin, clip.y), y_hi = std::min(ymax, clip.y + clip.h);
  const int x0 = static_cast<int>(std::floor(x_lo)), x1 = static_cast<int>(std::ceil(x_hi));
  std::vector<AaRun> out;
  if (x1 - x0 < 1 || !(y_lo <= y_hi)) return out;
  std::vector<float> cov(x1 - x0);
  for (int r = static_cast<int>(std::floor(y_lo)); static_cast<float>(r) < y_hi; ++r) {
    std::fill(cov.begin(), cov.end(), 0.0f);
    for (int i = 0; i < 4; ++i) {
      const float s = static_cast<float>(r) + (static_cast<float>(i) + 0.5f) * 0.25f;
      if (!(y_lo <= s && s < y_hi)) continue;
      ref_spans(ref_crossings(polys, s), eo, [&](float lo, float hi) {
        lo = std::max(lo, x_lo), hi = std::min(hi, x_hi);
        if (!(lo < hi)) return;
        const int f = static_cast<int>(std::floor(lo));
        for (int px = f; px <= std::max(f, static_cast<int>(std::ceil(hi)) - 1); ++px) {
          const float fp = static_cast<float>(px);
          if (px - x0 >= 0 && px - x0 < x1 - x0)
            cov[px - x0] += std::clamp(std::min(hi, fp + 1) - std::max(lo, fp), 0.0f, 1.0f) * 0.25f;
        }
      });
    }
    for (int k = 0; k < x1 - x0;) {
      const int v =
          std::min(static_cast<int>(std::round(std::clamp(cov[k], 0.0f, 1.0f) * 255)), 255);
      int e = k + 1;
      while (e < x1 - x0 &&
             std::min(static_cast<int>(std::round(std::clamp(cov[e], 0.0f, 1.0f) * 255)), 255) == v)
        ++e;
      if (v) out.emplace_back(r, x0 + k, x0 + e, v);
      k = e;
    }
  }
  return out;
}

std::vector<SpanT> ref_aliased(const Polylines& polys, bool eo, Rect clip) {
  float ymin = INFINITY, ymax = -INFINITY;
  for (auto& pl : polys)
    for (auto& p : pl)
      if (!std::isnan(p.y)) ymin = std::min(ymin, p.y), ymax = std::max(ymax, p.y);
  std::vector<SpanT> out;
  if (ymin > ymax) return out;
  for (int r = static_cast<int>(std::floor(std::max(ymin, clip.y)));
       static_cast<float>(r) < std::min(ymax, clip.y + clip.h); ++r) {
    float covered = -INFINITY;
    ref_spans(ref_crossings(polys, static_cast<float>(r) + 0.5f), eo, [&](float lo, float hi) {
      lo = std::max(lo, clip.x), hi = std::min(hi, clip.x + clip.w);
      if (!(lo < hi)) return;
      if (std::ceil(hi - 0.5f) <= std::ceil(lo - 0.5f)) {
        const float m = std::floor((lo + hi) * 0.5f);
        lo = std::max(m, clip.x), hi = std::min(m + 1, clip.x + clip.w);
      }
      lo = std::max(lo, covered);
      if (!(lo < hi)) return;
      covered = hi;
      out.emplace_back(r, lo, hi);
    });
  }
  return out;
}

}  // namespace

TEST(FillReference, RandomPolygonsMatchExactly) {
  std::uint32_t seed = 99;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int iter = 0; iter < 400; ++iter) {
    // Small shapes give narrow rows, large ones wide rows; both are summed
    // differently inside the filler.
    const float size = iter % 2 ? 20.0f : 240.0f;
    const Rect clip{1.3f, 0.6f, size - 2.8f, size - 3.1f};
    Polylines polys;
    const int parts = 1 + iter % 3;
    for (int k = 0; k < parts; ++k) {
      Polyline pl;
      const int n = 3 + (iter + k) % 9;
      for (int i = 0; i < n; ++i) {
        // Quarter-pixel coordinates now and then, so that crossings tie.
        float x = rnd() * size, y = rnd() * size;
        if (iter % 4 == 0) x = std::round(x * 4) / 4, y = std::round(y * 4) / 4;
        pl.push_back({x, y});
      }
      if (k % 2 == 0) pl.push_back(pl.front());
      polys.push_back(pl);
    }
    for (bool eo : {false, true}) {
      EXPECT_EQ(aa(polys, eo, clip), ref_aa(polys, eo, clip)) << iter;
      EXPECT_EQ(spans(polys, eo, clip), ref_aliased(polys, eo, clip)) << iter;
    }
  }
}

// The regions the fillers treat apart: columns around 0 (where the order of a
// pixel's sum matters), rows whose four sub-lines see the same crossings,
// clips that start below a row's last sub-line, coordinates far from the
// origin, long crossing lists that change order from line to line, and
// points that are NaN or infinite.
TEST(FillReference, EdgeRegionsMatchExactly) {
  std::uint32_t seed = 4242;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  struct Region {
    const char* name;
    float ox, oy, size;
    bool rectilinear;
    int points;
  };
  const Region regions[] = {
      {"origin", -6, -6, 12, false, 5},           {"origin, boxes", -5, -3, 10, true, 6},
      {"left edge", -1, 0, 8, false, 7},          {"boxes", 3, 2, 30, true, 8},
      {"far, half steps", 5e6f, 1, 40, false, 6}, {"far, two steps", 3e7f, 3e7f, 64, false, 5},
      {"far boxes", 3e7f, 2, 64, true, 6},        {"tangle", 2, 2, 12, false, 160},
      // Corners on the sample lines themselves, above and below row 0, and
      // rows past 2^19, where lines are searched for rather than counted.
      {"on the sample lines", -4.125f, -4.125f, 16, true, 8},
      {"rows past 2^19", 3, 6e5f, 24, false, 6},
  };
  const Rect clips[] = {{-100, -100, 1e9f, 1e9f}, {0.3f, 0.9f, 20, 6.2f}, {-2.5f, -3.95f, 7, 9}};
  for (const Region& g : regions) {
    for (int iter = 0; iter < 40; ++iter) {
      Polylines polys;
      const int parts = 1 + iter % 2;
      for (int k = 0; k < parts; ++k) {
        Polyline pl;
        float x = g.ox + rnd() * g.size, y = g.oy + rnd() * g.size;
        for (int i = 0; i < g.points; ++i) {
          if (!g.rectilinear) {
            x = g.ox + rnd() * g.size, y = g.oy + rnd() * g.size;
          } else if (i % 2 == 0) {
            x = g.ox + std::round(rnd() * g.size * 4) / 4;
          } else {
            y = g.oy + std::round(rnd() * g.size * 4) / 4;
          }
          pl.push_back({x, y});
        }
        if (g.rectilinear) pl.push_back({pl.front().x, pl.back().y});
        if (k == 0) pl.push_back(pl.front());
        polys.push_back(pl);
      }
      Rect clip = clips[iter % 3];
      if (g.ox > 1e6f || g.oy > 1e5f) clip = {g.ox - 10, g.oy - 10, g.size + 20, g.size + 20};
      for (bool eo : {false, true}) {
        ASSERT_EQ(aa(polys, eo, clip), ref_aa(polys, eo, clip)) << g.name << " " << iter;
        ASSERT_EQ(spans(polys, eo, clip), ref_aliased(polys, eo, clip)) << g.name << " " << iter;
      }
    }
  }
  // Infinite and NaN points: a NaN end crosses every line below the other end.
  const float inf = INFINITY;
  const Polylines odd[] = {
      {{{1, 1}, {5, NAN}, {6, 4}, {1, 1}}},
      {{{1, 1}, {4, 1}, {4, inf}, {1, 1}}},
      {{{2, -inf}, {5, 3}, {1, 4}}},
      {{{NAN, 1}, {3, 2}, {3, 5}}, box(0, 0, 4, 4)},
      {{{-inf, 1}, {3, 1}, {3, 3}, {-inf, 3}}},
  };
  for (const Polylines& p : odd) {
    for (bool eo : {false, true}) {
      EXPECT_EQ(aa(p, eo, {0, 0, 8, 8}), ref_aa(p, eo, {0, 0, 8, 8}));
      EXPECT_EQ(spans(p, eo, {0, 0, 8, 8}), ref_aliased(p, eo, {0, 0, 8, 8}));
    }
  }
  // A NaN end away from the ordered columns, where rows of two crossings
  // per line take a path of their own.
  const Polylines nan_right = {{{11, 1}, {15, NAN}, {16, 4}, {11, 1}}};
  for (bool eo : {false, true}) {
    EXPECT_EQ(aa(nan_right, eo, {0, 0, 24, 8}), ref_aa(nan_right, eo, {0, 0, 24, 8})) << eo;
  }
  // Teeth listed right to left: each line's crossings come in reverse order.
  Polyline teeth;
  for (int i = 0; i < 60; ++i) {
    teeth.push_back({60.0f - static_cast<float>(i), 0.3f});
    teeth.push_back({59.6f - static_cast<float>(i), 7.7f});
  }
  teeth.push_back({0, 9});
  teeth.push_back(teeth.front());
  for (bool eo : {false, true}) {
    EXPECT_EQ(aa({teeth}, eo), ref_aa({teeth}, eo, BIG));
    EXPECT_EQ(spans({teeth}, eo), ref_aliased({teeth}, eo, BIG));
  }
}

// Shapes much wider than the clip: edges wholly to its right are dropped and
// those wholly to its left stand in by vertical edges, which must not change
// a byte of either fill.
TEST(FillReference, ClipsNarrowerThanTheShapeMatchExactly) {
  std::uint32_t seed = 1717;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  const Rect clips[] = {{17.3f, -2, 9.4f, 70}, {-1, 10.5f, 0.6f, 30}, {30, 5, 2, 2}, {0, 0, 1, 64}};
  for (int iter = 0; iter < 160; ++iter) {
    Polylines polys;
    for (int k = 0; k < 1 + iter % 3; ++k) {
      Polyline pl;
      for (int i = 0; i < 4 + (iter + k) % 10; ++i) pl.push_back({rnd() * 60 - 2, rnd() * 60});
      if (k != 1) pl.push_back(pl.front());
      polys.push_back(pl);
    }
    const Rect clip = clips[iter % 4];
    for (bool eo : {false, true}) {
      ASSERT_EQ(aa(polys, eo, clip), ref_aa(polys, eo, clip)) << iter;
      ASSERT_EQ(spans(polys, eo, clip), ref_aliased(polys, eo, clip)) << iter;
    }
  }
}

// Convex shapes, whose every line holds one span, with some lines of a row
// wholly outside the clip on either side: those lines have no span left;
// nor have the lines of one with a NaN x (of either sign).
TEST(FillReference, ConvexRowsCutByTheClipMatchExactly) {
  const Polylines shapes[] = {
      {{{2, 2}, {10, 2}, {20, 12}, {12, 12}, {2, 2}}},
      {{{30, 2}, {22, 2}, {12, 12}, {20, 12}, {30, 2}}},
      {{{11, 1}, {NAN, 4}, {16, 6}, {11, 1}}},
      {{{11, 1}, {-NAN, 4}, {16, 6}, {11, 1}}},
  };
  const Rect clips[] = {{10.3f, 0, 30, 30}, {5.5f, 0, 16.2f, 30}};
  for (const Polylines& polys : shapes) {
    for (const Rect& clip : clips) {
      for (bool eo : {false, true}) {
        EXPECT_EQ(aa(polys, eo, clip), ref_aa(polys, eo, clip)) << clip.x;
        EXPECT_EQ(spans(polys, eo, clip), ref_aliased(polys, eo, clip)) << clip.x;
      }
    }
  }
}

// A long dashed stroke of 300,003 polygons, nearly all right of a 256×256
// clip, filled as the polygons that reach the clip alone fill it; and a
// shorter one, with polygons on both sides of a small clip, exactly as the
// plain algorithm fills it.
TEST(FillReference, LongStrokeBesideTheClip) {
  const Polylines stroke = stroke_polys_styled({{{0, 0}, {200000, 0}}}, CAP_ROUND, {0.5f, 0.5f, 2}, 16, 0);
  ASSERT_EQ(stroke.size(), 300003u);
  const Rect clip{0, 0, 256, 256};
  Polylines near;
  for (const Polyline& p : stroke) {
    if (bbox(p).x0 <= 256) near.push_back(p);
  }
  EXPECT_EQ(aa(stroke, false, clip), aa(near, false, clip));
  EXPECT_EQ(spans(stroke, false, clip), spans(near, false, clip));

  const Polylines shorter = stroke_polys_styled({{{0, 0}, {1500, 0}}}, CAP_ROUND, {0.5f, 0.5f, 2}, 16, 0);
  const Rect middle{700.4f, -5.3f, 20, 9};
  for (bool eo : {false, true}) {
    EXPECT_EQ(aa(shorter, eo, middle), ref_aa(shorter, eo, middle));
    EXPECT_EQ(spans(shorter, eo, middle), ref_aliased(shorter, eo, middle));
  }
}

// A row whose four sample lines agree keeps its runs for the rows that
// repeat it: rows of boxes with rows of nothing between them, of one or of
// two spans a line, must each be drawn anew.
TEST(FillReference, KeptRowsRepeatOnlyForTheSameCrossings) {
  const Polylines shapes[] = {
      {box(3, 1, 9, 3), box(3, 5, 9, 7), box(3, 9, 5, 11), box(7, 9, 9, 11), box(3, 13, 9, 14)},
      {box(2.5f, 0.5f, 8.5f, 2.5f), box(2.5f, 4.5f, 4.5f, 6.5f), box(6.5f, 4.5f, 8.5f, 6.5f),
       box(2.5f, 8.5f, 8.5f, 10.5f)},
      {box(3, 1, 9, 3), box(4, 5, 10, 7), box(3, 9, 9, 11)},
  };
  for (const Polylines& polys : shapes) {
    for (bool eo : {false, true}) {
      EXPECT_EQ(aa(polys, eo), ref_aa(polys, eo, BIG)) << bbox(polys[0]).x0;
    }
  }
}

// Convex shapes with an upright side, running either way: every line of a
// row crosses it at one x, and only the other side tells the lines and the
// rows apart. Where the other side bends below a row's first line, that
// row's first line is the row above's, and the rows differ all the same.
TEST(FillReference, RowsWithOneUprightSideMatchExactly) {
  const Polylines shapes[] = {
      {{{3, 1}, {3, 12}, {10.3f, 12}, {3, 1}}},
      {{{10, 1}, {10, 12}, {2.6f, 12}, {10, 1}}},
      {{{4.5f, 1}, {9.2f, 3.2f}, {9.2f, 9.2f}, {4.5f, 12}, {4.5f, 1}}},
      {{{9.5f, 1}, {4.8f, 3.2f}, {4.8f, 9.2f}, {9.5f, 12}, {9.5f, 1}}},
      {{{4.5f, 1}, {4.5f, 12}, {9.2f, 9.2f}, {9.2f, 3.2f}, {4.5f, 1}}},
      {{{9.5f, 1}, {9.5f, 12}, {4.8f, 9.2f}, {4.8f, 3.2f}, {9.5f, 1}}},
  };
  for (std::size_t i = 0; i < std::size(shapes); ++i) {
    for (bool eo : {false, true}) {
      EXPECT_EQ(aa(shapes[i], eo), ref_aa(shapes[i], eo, BIG)) << "shape " << i;
      EXPECT_EQ(spans(shapes[i], eo, BIG), ref_aliased(shapes[i], eo, BIG)) << "shape " << i;
    }
  }
}

// Many polylines of two and three points, as dashed strokes and small marks
// bring: the gathering takes such a polyline in its last group of edges
// alone, the one that closes it back to its first point.
TEST(FillReference, ManyShortPolylinesMatchExactly) {
  std::uint32_t seed = 7;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f * 40.0f;
  };
  for (int points : {2, 3}) {
    Polylines polys;
    for (int k = 0; k < 300; ++k) {
      Polyline pl;
      for (int i = 0; i < points; ++i) pl.push_back({rnd(), rnd()});
      polys.push_back(pl);
    }
    for (bool eo : {false, true}) {
      EXPECT_EQ(aa(polys, eo), ref_aa(polys, eo, BIG)) << points << " points";
    }
  }
}

// Both fillers share their working memory on a thread: an aliased fill of
// many crossings per row, then an anti-aliased one of as many.
TEST(FillAa, AfterAnAliasedFillOfAsManyCrossings) {
  Polyline comb;
  for (int i = 0; i < 1500; ++i) {
    comb.push_back({static_cast<float>(i) * 0.1f, 0.2f});
    comb.push_back({static_cast<float>(i) * 0.1f + 0.05f, 2.8f});
  }
  comb.push_back({150, 3});
  comb.push_back(comb.front());
  const Rect wide{-1, -1, 200, 10};
  EXPECT_EQ(spans({comb}, false, wide), ref_aliased({comb}, false, wide));
  EXPECT_EQ(aa({comb}, false, wide), ref_aa({comb}, false, wide));
}

TEST(FillAa, ACallbackMayFillAgain) {
  const Polylines outer{box(0, 0, 40, 3)}, inner{box(1, 1, 3, 3)};
  const std::vector<AaRun> want_outer = aa(outer), want_inner = aa(inner);
  std::vector<AaRun> got;
  fill_spans_aa(outer, false, BIG, [&](int r, int a, int b, float alpha) {
    got.emplace_back(r, a, b, static_cast<int>(std::lround(alpha * 255)));
    EXPECT_EQ(aa(inner), want_inner);
  });
  EXPECT_EQ(got, want_outer);
}

// A digest of the anti-aliased output over seeded shapes of the kinds the
// renderers fill (polygons, circles, rounded rectangles, rings, thin
// strokes), taken when the output was known good: a change in any byte of
// any run shows here, even one the reference transcription shares.
TEST(FillAa, DigestOverSeededShapes) {
  struct Kind {
    const char* name;
    std::uint64_t want;
  };
  const Kind kinds[] = {{"polygons", 8875729987027979258ull}, {"circles", 10494568831174838421ull},
                        {"rounded", 3567053316428511893ull},  {"rings", 1381698619767444741ull},
                        {"strokes", 11395688536382777719ull}};
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    const std::uint32_t seed0 = 2027u + static_cast<std::uint32_t>(k);
    std::uint32_t seed = seed0;
    auto rnd = [&] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f;
    };
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&](std::uint32_t v) {
      for (int b = 0; b < 4; ++b) h = (h ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
    };
    for (int iter = 0; iter < 120; ++iter) {
      Polylines polys;
      const float cx = rnd() * 80 - 8, cy = rnd() * 80 - 8, r = 0.3f + rnd() * 30;
      switch (k) {
        case 0:
          for (int part = 0; part < 1 + iter % 3; ++part) {
            Polyline pl;
            for (int i = 0; i < 3 + iter % 7; ++i) pl.push_back({cx + rnd() * r * 2, cy + rnd() * r * 2});
            pl.push_back(pl.front());
            polys.push_back(pl);
          }
          break;
        case 1:
          polys = gfx::geom::Path::circle(cx, cy, r).flatten({}, 0.1f);
          break;
        case 2:
          polys = gfx::geom::Path::rounded_rect({cx, cy, r * 2, r * (0.2f + rnd())}, r * 0.2f, r * 0.2f)
                      .flatten({}, 0.1f);
          break;
        case 3:
          polys = gfx::geom::Path::circle(cx, cy, r).flatten({}, 0.1f);
          for (Polyline& pl : gfx::geom::Path::circle(cx, cy, r * 0.6f).flatten({}, 0.1f)) {
            std::reverse(pl.begin(), pl.end());
            polys.push_back(pl);
          }
          break;
        default:
          polys = stroke_polys({{{cx, cy}, {cx + r, cy + r * rnd()}, {cx + r * rnd(), cy + r}}},
                               0.2f + rnd() * 2);
          break;
      }
      const Rect clip = iter % 4 == 3 ? Rect{-2.5f, 1.25f, 60, 50} : Rect{-10, -10, 120, 120};
      for (bool eo : {false, true}) {
        fill_spans_aa(polys, eo, clip, [&](int row, int x0, int x1, float a) {
          mix(static_cast<std::uint32_t>(row));
          mix(static_cast<std::uint32_t>(x0));
          mix(static_cast<std::uint32_t>(x1));
          mix(std::bit_cast<std::uint32_t>(a));
        });
      }
    }
    EXPECT_EQ(h, kinds[k].want) << kinds[k].name << ", seed " << seed0;
  }
}
