/*
 * Checks affine maps, path commands, the shape builders and the flattening of paths into
 * polylines. Tests build a Path with the chaining builders, or push curve and close commands
 * straight onto its command list, then compare the commands or the flattened points with values
 * worked out by hand. Most comparisons are exact float equality, so the order of arithmetic in the
 * geometry code matters. Curves are judged mainly by their number of points, which follows from
 * the distance between their ends and the tolerance.
 */
#include <gfx/geom.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gfx::geom;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

Path quad_path(Vec2 start, Vec2 ctrl, Vec2 end) {
  Path p = Path{}.move_to(start.x, start.y);
  p.cmds.push_back(PathCmd::QuadTo{ctrl, end});
  return p;
}

// Takes the path by value, so a temporary can be closed inside a case table and a caller's own
// path stays as it was.
Path closed(Path p) {
  p.cmds.push_back(PathCmd::Close{});
  return p;
}

}  // namespace

TEST(Geom, AffineMapsLikeSvgMatrix) {
  // Six different primes make a swapped coefficient show up: x is 2 + 5 + 11 = 18 and y is 3 + 7 +
  // 13 = 23.
  const Affine2 m{2, 3, 5, 7, 11, 13};
  EXPECT_EQ(m.apply({1, 1}), (Vec2{2 + 5 + 11, 3 + 7 + 13}));
  EXPECT_EQ(Affine2{}.apply({4, -2}), (Vec2{4, -2}));
  EXPECT_EQ(Affine2::identity(), (Affine2{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(Affine2::translate(1, 2).apply({3, 4}), (Vec2{4, 6}));
  // Scale then translate: [sx, 0, 0, sy, tx, ty].
  EXPECT_EQ((Affine2{2, 0, 0, 3, 1, 1}).apply({1, 1}), (Vec2{3, 4}));
}

TEST(Geom, CommandEqualityIsFloatEquality) {
  const PathCmd a = PathCmd::LineTo{{1, 2}};
  EXPECT_EQ(a, (PathCmd{PathCmd::LineTo{{1, 2}}}));
  EXPECT_NE(a, (PathCmd{PathCmd::MoveTo{{1, 2}}}));
  // Comparing bytes would get both edge cases wrong: -0 and 0 differ in their bits yet are equal,
  // while a NaN is unequal even to itself.
  EXPECT_EQ((PathCmd{PathCmd::LineTo{{-0.0f, 0}}}), (PathCmd{PathCmd::LineTo{{0, 0}}}));
  const PathCmd nan = PathCmd::LineTo{{kNaN, 0}};
  EXPECT_NE(nan, nan);
  EXPECT_EQ(a.tag(), 1);
  EXPECT_EQ(PathCmd{PathCmd::Close{}}.tag(), 4);
}

TEST(Geom, BuildersChainByValue) {
  const Path base = Path{}.move_to(1, 2);
  const Path longer = base.line_to(3, 4);  // copies: base keeps its one command
  EXPECT_EQ(base.cmds.size(), 1u);
  ASSERT_EQ(longer.cmds.size(), 2u);
  EXPECT_EQ(longer.cmds[1], (PathCmd{PathCmd::LineTo{{3, 4}}}));
}

TEST(Geom, RectPolygonEllipseShapes) {
  const Path r = Path::rect({1, 2, 3, 4});
  ASSERT_EQ(r.cmds.size(), 5u);
  // The rectangle is given as x, y, width and height, so the corner opposite (1, 2) is (1 + 3, 2 +
  // 4).
  EXPECT_EQ(r.cmds[2], (PathCmd{PathCmd::LineTo{{4, 6}}}));
  EXPECT_EQ(r.cmds[4].tag(), 4);

  // Without points there is nothing to move to, but the close is still emitted; flattening such a
  // path gives no polyline.
  EXPECT_EQ(Path::polygon({}).cmds, (std::vector<PathCmd>{PathCmd::Close{}}));
  const Path tri = Path::polygon({{0, 0}, {1, 0}, {0, 1}});
  ASSERT_EQ(tri.cmds.size(), 4u);
  EXPECT_EQ(tri.cmds[0].tag(), 0);
  EXPECT_EQ(tri.cmds[2], (PathCmd{PathCmd::LineTo{{0, 1}}}));

  const Path e = Path::ellipse(10, 20, 4, 2);
  ASSERT_EQ(e.cmds.size(), 6u);
  // The outline starts at the rightmost point, 10 + 4, and the fourth curve must return to exactly
  // that point.
  EXPECT_EQ(e.cmds[0], (PathCmd{PathCmd::MoveTo{{14, 20}}}));
  EXPECT_EQ(e.cmds[1], (PathCmd{PathCmd::CubicTo{{14, 20 + K * 2}, {10 + K * 4, 22}, {10, 22}}}));
  EXPECT_EQ(e.cmds[4], (PathCmd{PathCmd::CubicTo{{10 + K * 4, 18}, {14, 20 - K * 2}, {14, 20}}}));
  EXPECT_EQ(Path::circle(1, 2, 3), Path::ellipse(1, 2, 3, 3));
  // A zero radius keeps the full command list and does not collapse to an empty path.
  EXPECT_EQ(Path::circle(0, 0, 0).cmds.size(), 6u);
}

TEST(Geom, RoundedRectClampsRadii) {
  const Rect r{0, 0, 10, 4};
  struct Case {
    float rx, ry;
    bool plain;
    float want_rx, want_ry;
  };
  // Radii are limited to half the sides, here 5 and 2. If either one is zero or negative the
  // result is the plain rectangle, while a NaN counts as too large and takes the limit: {NaN, 1}
  // becomes 5 and 1.
  const Case cases[] = {
      {0, 1, true, 0, 0},        {-1, 1, true, 0, 0},      {1, 0, true, 0, 0},
      {1, -3, true, 0, 0},       {2, 1, false, 2, 1},      {50, 50, false, 5, 2},
      {kNaN, 1, false, 5, 1},    {1, kNaN, false, 1, 2},   {kInf, kInf, false, 5, 2},
  };
  for (const auto& c : cases) {
    const Path p = Path::rounded_rect(r, c.rx, c.ry);
    if (c.plain) {
      EXPECT_EQ(p, Path::rect(r)) << c.rx << " " << c.ry;
      continue;
    }
    // Ten commands are a move, four pairs of side and corner, and a close. The last corner,
    // command 8, ends where the move began.
    ASSERT_EQ(p.cmds.size(), 10u) << c.rx << " " << c.ry;
    EXPECT_EQ(p.cmds[0], (PathCmd{PathCmd::MoveTo{{c.want_rx, 0}}}));
    EXPECT_EQ(p.cmds[3], (PathCmd{PathCmd::LineTo{{10, 4 - c.want_ry}}}));
    EXPECT_EQ(p.cmds[8].get<PathCmd::CubicTo>()->to, (Vec2{c.want_rx, 0}));
  }
  // A negative size leaves no positive radius: the plain rectangle.
  EXPECT_EQ(Path::rounded_rect({0, 0, -4, 4}, 1, 1), Path::rect({0, 0, -4, 4}));
  // Radius of half the side still emits the zero-length straight segment.
  const Path pill = Path::rounded_rect({0, 0, 4, 4}, 2, 2);
  EXPECT_EQ(pill.cmds[1], (PathCmd{PathCmd::LineTo{{2, 0}}}));
}

TEST(Geom, FlattenPolylineRules) {
  struct Case {
    const char* name;
    Path path;
    std::vector<Polyline> want;
  };
  // A move starts a new polyline, and one left with a single point is dropped. A close appends the
  // start point, so even a lone point survives as two equal ones; drawing after a close goes on in
  // the same polyline.
  const Case cases[] = {
      {"empty", Path{}, {}},
      {"moves only", Path{}.move_to(1, 1).move_to(2, 2), {}},
      {"lone point dropped", Path{}.move_to(1, 1).move_to(2, 2).line_to(3, 3), {{{2, 2}, {3, 3}}}},
      {"line without move", Path{}.line_to(1, 2).line_to(3, 4), {{{1, 2}, {3, 4}}}},
      {"move then close", closed(Path{}.move_to(5, 5)), {{{5, 5}, {5, 5}}}},
      {"rect", Path::rect({0, 0, 2, 1}), {{{0, 0}, {2, 0}, {2, 1}, {0, 1}, {0, 0}}}},
      {"polygon of none", Path::polygon({}), {}},
      {"polygon of one", Path::polygon({{3, 4}}), {{{3, 4}, {3, 4}}}},
      {"close continues", Path::rect({0, 0, 1, 1}).line_to(5, 5),
       {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {5, 5}}}},
      {"two subpaths", Path{}.move_to(0, 0).line_to(1, 0).move_to(2, 0).line_to(3, 0),
       {{{0, 0}, {1, 0}}, {{2, 0}, {3, 0}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path.flatten({}, 0.1f), c.want) << c.name;
}

TEST(Geom, FlattenAppliesTransform) {
  // Corner (1, 1) maps to (2 * 1 + 10, 3 * 1 + 20) = (12, 23).
  const auto out = Path::rect({0, 0, 1, 1}).flatten({2, 0, 0, 3, 10, 20}, 0.1f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Polyline{{10, 20}, {12, 20}, {12, 23}, {10, 23}, {10, 20}}));
}

TEST(Geom, FlattenCurveSegmentCounts) {
  struct Case {
    const char* name;
    Path path;
    float tol;
    std::size_t points;
  };
  const Path q = quad_path({0, 0}, {50, 50}, {100, 0});
  // Ends where it starts: the distance is 0 however far away the control points lie, so the count
  // falls to its minimum.
  Path cubic_loop = Path{}.move_to(3, 3);
  cubic_loop.cmds.push_back(PathCmd::CubicTo{{100, 0}, {0, 100}, {3, 3}});
  Path nan_end = Path{}.move_to(0, 0);
  nan_end.cmds.push_back(PathCmd::QuadTo{{1, 1}, {kNaN, 0}});
  // 0·inf in the transform makes the end's y NaN: 2 segments.
  Path inf_end = Path{}.move_to(0, 0);
  inf_end.cmds.push_back(PathCmd::QuadTo{{1, 1}, {kInf, 0}});
  Path far_end = Path{}.move_to(0, 0);
  far_end.cmds.push_back(PathCmd::QuadTo{{1, 1}, {3e38f, 0}});
  // The count is ceil(sqrt(d / tolerance)), kept within 2 to 64, where d is |dx| + |dy| between
  // the curve's ends. For d = 100 and 0.05 that is sqrt(2000) = 44.7, so 45 segments and, with the
  // start, 46 points. A NaN distance gives 2, while one that overflows to infinity gives 64.
  const Case cases[] = {
      {"tolerance 0.05: 45 segments", q, 0.05f, 46},
      {"tolerance 0.001: 64", q, 0.001f, 65},
      {"tolerance 0: 64", q, 0, 65},
      {"negative tolerance: 64", q, -1, 65},
      {"NaN tolerance: 64", q, kNaN, 65},
      {"huge tolerance: at least 2", q, 1e9f, 3},
      {"closed curve: 2", cubic_loop, 0.001f, 3},
      {"NaN end: 2", nan_end, 0.001f, 3},
      {"infinite end: 2", inf_end, 0.001f, 3},
      {"overflowing distance: 64", far_end, 0.001f, 65},
  };
  for (const auto& c : cases) {
    const auto out = c.path.flatten({}, c.tol);
    ASSERT_EQ(out.size(), 1u) << c.name;
    EXPECT_EQ(out[0].size(), c.points) << c.name;
  }
  const auto out = q.flatten({}, 0.05f);
  EXPECT_EQ(out[0].front(), (Vec2{0, 0}));
  EXPECT_EQ(out[0].back(), (Vec2{100, 0}));
  // Index 46 / 2 - 1 = 22 lies at u = 22/45. With the control point midway, x is 100u, about 48.9,
  // just short of the middle.
  EXPECT_EQ(out[0][out[0].size() / 2 - 1].x < 50, true);
}

TEST(Geom, FlattenCurveWithoutCurrentPoint) {
  // Starts at its first control point; the count is measured from the origin.
  Path p;
  p.cmds.push_back(PathCmd::QuadTo{{10, 0}, {10, 0}});
  auto out = p.flatten({}, 0.05f);
  ASSERT_EQ(out.size(), 1u);
  // d = 10 from the origin: ceil(sqrt(200)) = 15 segments after the start.
  EXPECT_EQ(out[0].size(), 15u);
  // A curve drawn from the origin would have its first point at u = 1/15, well short of x = 10.
  EXPECT_EQ(out[0].front(), (Vec2{10, 0}));

  Path c;
  c.cmds.push_back(PathCmd::CubicTo{{4, 4}, {5, 5}, {6, 6}});
  out = c.flatten({}, 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), 4u);  // ceil(sqrt(12)) = 4 segments, no extra start point
  EXPECT_EQ(out[0].back(), (Vec2{6, 6}));
}

TEST(Geom, FlattenCircleEndsWhereItStarts) {
  const auto out = Path::circle(5, 5, 2).flatten({}, 0.05f);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].front(), (Vec2{7, 5}));
  // Exact equality: any rounding gap between the last curve and the start would leave the outline
  // open.
  EXPECT_EQ(out[0].back(), out[0].front());
}

TEST(Geom, FlattenCubicWeightsPowersFirst) {
  // Seven segments (d = 49, tolerance 1); at u = 2/7 the weights 3u(1-u)^2 and
  // 3u^2(1-u) round differently when the products run left to right, so the
  // squares must be taken first. A unit control offset in y shows one weight.
  const float u = 2.0f / 7.0f, m = 1 - u;
  const float w1 = 3 * u * (m * m), w2 = 3 * (u * u) * m;
  // Guards the test itself: if both orders rounded alike at this u, the checks below would pass
  // whichever one the code used.
  ASSERT_NE(w1, 3 * u * m * m);
  ASSERT_NE(w2, 3 * u * u * m);
  struct Case {
    PathCmd::CubicTo curve;
    float want_y;
  };
  // Each curve has one control point at y = 1 and the other y values at 0, so the y of a point is
  // that control point's weight alone.
  const Case cases[] = {{{{0, 1}, {0, 0}, {49, 0}}, w1}, {{{0, 0}, {0, 1}, {49, 0}}, w2}};
  for (const auto& c : cases) {
    Path p = Path{}.move_to(0, 0);
    p.cmds.push_back(c.curve);
    const auto out = p.flatten({}, 1);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 8u);
    // Point 0 is the start, so point 2 of the seven segments lies at u = 2/7.
    EXPECT_EQ(out[0][2].y, c.want_y);
  }
}
