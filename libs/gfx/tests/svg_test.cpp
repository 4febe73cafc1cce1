/*
 * Parses SVG path strings with `Path::svg` and compares the resulting commands, or the exact
 * error, with expected ones. Input may be relative or shorthand, but the expected commands hold
 * absolute points, with smooth curves given explicit control points and arcs turned into cubics or
 * lines. Most results are compared exactly; computed arc points get a small tolerance. The last
 * test drives the underlying parser directly, where each read consumes input and so the order of
 * calls matters.
 */
#include <gfx/svg.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace gfx::geom;
using gfx::error::Error;

namespace {

// These one-letter builders take absolute coordinates even where the path text beside them is
// relative.
PathCmd M(float x, float y) { return PathCmd::MoveTo{{x, y}}; }
PathCmd L(float x, float y) { return PathCmd::LineTo{{x, y}}; }
PathCmd Q(Vec2 c, Vec2 p) { return PathCmd::QuadTo{c, p}; }
PathCmd C(Vec2 c1, Vec2 c2, Vec2 p) { return PathCmd::CubicTo{c1, c2, p}; }
PathCmd Z() { return PathCmd::Close{}; }

// Parses text that is expected to be valid. On failure it records the message and returns an empty
// list, so a caller that indexes the result must assert its size first.
std::vector<PathCmd> parse_ok(const char* text) {
  auto r = Path::svg(text);
  // `error()` is called only when the parse failed, because the message expression must also work
  // for a good result.
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r->cmds : std::vector<PathCmd>{};
}

// Keeps the cubic pieces in order and drops everything else, so index 0 is the first arc piece and
// not the leading move.
std::vector<PathCmd::CubicTo> cubics(const std::vector<PathCmd>& cmds) {
  std::vector<PathCmd::CubicTo> out;
  for (const auto& c : cmds)
    if (auto* k = c.get<PathCmd::CubicTo>()) out.push_back(*k);
  return out;
}

// Arc points come out of trigonometry in float, so each axis may be off by 1e-5.
void expect_near(Vec2 got, Vec2 want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
}

}  // namespace

TEST(Svg, Commands) {
  // 1e40 is beyond the float range and is expected to become infinity rather than an error, while
  // 1e-50 becomes 0.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* text;
    std::vector<PathCmd> want;
  };
  // A smooth command mirrors the last control point about the current point: after Q with control
  // (1, 1) and end (2, 0), T gets (2*2-1, 2*0-1) = (3, -1). After a command of another kind it
  // uses the current point itself. Z moves the current point back to the start of the subpath, so
  // `l5 5` after closing at (1, 1) ends at (6, 6). A second dot or a sign starts a new number,
  // which makes `1.2.3` read as 1.2 and 0.3.
  const Case cases[] = {
      {"", {}},
      {" ,\t\n\r\f\v", {}},
      {"\u00a0\u2003\u3000", {}},
      {"M0 0", {M(0, 0)}},
      // Move then implicit lines, absolute and relative.
      {"M10 10 20 20 30 30", {M(10, 10), L(20, 20), L(30, 30)}},
      {"m10 10 5 5", {M(10, 10), L(15, 15)}},
      {"M1 1 m2 2", {M(1, 1), M(3, 3)}},
      {"M0 0L10-5", {M(0, 0), L(10, -5)}},
      {"M0 0 l1 1 2 2", {M(0, 0), L(1, 1), L(3, 3)}},
      {"M1 2 h3 V6", {M(1, 2), L(4, 2), L(4, 6)}},
      {"M1 2 H3 v6", {M(1, 2), L(3, 2), L(3, 8)}},
      {"M0 0 h1 2", {M(0, 0), L(1, 0), L(3, 0)}},
      {"M0 0 V1 2", {M(0, 0), L(0, 1), L(0, 2)}},
      {"M1 1 L10 1 Z l5 5", {M(1, 1), L(10, 1), Z(), L(6, 6)}},
      {"M1 1 L2 2 z M5 5 z", {M(1, 1), L(2, 2), Z(), M(5, 5), Z()}},
      // Cubics and their reflection.
      {"M0 0 C1 1 2 2 3 3 S5 5 6 6",
       {M(0, 0), C({1, 1}, {2, 2}, {3, 3}), C({4, 4}, {5, 5}, {6, 6})}},
      {"M0 0 L1 1 S2 2 3 3", {M(0, 0), L(1, 1), C({1, 1}, {2, 2}, {3, 3})}},
      {"M1 1 c1 1 2 2 3 3 s1 1 2 2",
       {M(1, 1), C({2, 2}, {3, 3}, {4, 4}), C({5, 5}, {5, 5}, {6, 6})}},
      {"M0 0 C1 1 2 2 3 3 4 4 5 5 6 6",
       {M(0, 0), C({1, 1}, {2, 2}, {3, 3}), C({4, 4}, {5, 5}, {6, 6})}},
      {"M0 0 S1 0 2 0 3 0 4 0", {M(0, 0), C({0, 0}, {1, 0}, {2, 0}), C({3, 0}, {3, 0}, {4, 0})}},
      // Quadratics and their reflection.
      {"M0 0 Q1 1 2 0 T4 0", {M(0, 0), Q({1, 1}, {2, 0}), Q({3, -1}, {4, 0})}},
      {"M0 0 q1 1 2 0 t2 0 2 0",
       {M(0, 0), Q({1, 1}, {2, 0}), Q({3, -1}, {4, 0}), Q({5, 1}, {6, 0})}},
      {"M0 0 q1 1 2 0 1 1 2 0", {M(0, 0), Q({1, 1}, {2, 0}), Q({3, 1}, {4, 0})}},
      {"M0 0 T2 0", {M(0, 0), Q({0, 0}, {2, 0})}},
      {"M0 0 Q1 1 2 0 L3 0 T4 0", {M(0, 0), Q({1, 1}, {2, 0}), L(3, 0), Q({3, 0}, {4, 0})}},
      {"M0 0 C1 1 2 2 3 3 T4 4", {M(0, 0), C({1, 1}, {2, 2}, {3, 3}), Q({3, 3}, {4, 4})}},
      // Number syntax.
      {"M1.2.3", {M(1.2f, 0.3f)}},
      {"M0 0L.5.5", {M(0, 0), L(0.5f, 0.5f)}},
      {"M1e2-1E-1", {M(100, -0.1f)}},
      {"M1e+2+3", {M(100, 3)}},
      {"M-.5-.5", {M(-0.5f, -0.5f)}},
      {"M5. 6", {M(5, 6)}},
      {"M1,2,3,4", {M(1, 2), L(3, 4)}},
      {"M1e40 -1e40", {M(inf, -inf)}},
      {"M1e-50 0e99999", {M(0, 0)}},
      {"M0.1 0", {M(0.1f, 0)}},
      // Arcs that degenerate into lines.
      {"M0 0 A0 1 0 0 1 5 5", {M(0, 0), L(5, 5)}},
      {"M0 0 A1 0.0000009 0 0 1 5 5", {M(0, 0), L(5, 5)}},
      {"M3 3 A1 1 0 0 1 3 3", {M(3, 3), L(3, 3)}},
      {"M1 1 a0 0 0 0 0 2 2", {M(1, 1), L(3, 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ok(c.text), c.want) << c.text;
}

// Exact comparison cannot see this, because -0 == 0. Adding the value to a zero base would turn -0
// into +0, so the sign bit is read directly.
TEST(Svg, AbsoluteHorizontalAndVerticalKeepTheirSign) {
  // H and V take the coordinate itself; only relative forms add to the current point.
  const auto cmds = parse_ok("M1 2 H-0 V-0");
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_TRUE(std::signbit(cmds[1].get<PathCmd::LineTo>()->to.x));
  EXPECT_TRUE(std::signbit(cmds[2].get<PathCmd::LineTo>()->to.y));
}

// The end points lie 2 apart and the radius is 1, so the chord is a diameter and the arc spans 180
// degrees, given as two quarter pieces.
TEST(Svg, HalfCircleArc) {
  const auto half = parse_ok("M0 0 A1 1 0 0 1 2 0");
  // One move and two cubics.
  ASSERT_EQ(half.size(), 3u);
  const auto k = cubics(half);
  ASSERT_EQ(k.size(), 2u);
  // Sweep set: from the left end over the top (y up on screen is negative).
  expect_near(k[0].to, {1, -1}, "first quarter ends at the top");
  expect_near(k[1].to, {2, 0}, "second quarter ends at the end point");
  // Handle length for a cubic that approximates a circular arc: 4/3 * tan(angle / 4). For a
  // quarter turn this is about 0.5523, and it points straight up because the tangent at the left
  // end is vertical.
  const float arm = 1.3333334f * std::tan(1.5707964f / 4);
  expect_near(k[0].ctrl1, {0, -arm}, "tangent at the start");

  // A radius too small for the distance is scaled up to the same half circle.
  const auto scaled = cubics(parse_ok("M0 0 A0.5 0.5 0 0 1 2 0"));
  // A chord of 2 needs a radius of at least 1, so 0.5 is doubled and each point must match the
  // unscaled arc.
  ASSERT_EQ(scaled.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    expect_near(scaled[i].ctrl1, k[i].ctrl1, "scaled ctrl1");
    expect_near(scaled[i].ctrl2, k[i].ctrl2, "scaled ctrl2");
    expect_near(scaled[i].to, k[i].to, "scaled end");
  }

  // Sweep clear: the same chord under the bottom.
  const auto under = cubics(parse_ok("M0 0 A1 1 0 0 0 2 0"));
  ASSERT_EQ(under.size(), 2u);
  expect_near(under[0].to, {1, 1}, "sweep clear goes below");
}

TEST(Svg, ArcFlagsChoosePieces) {
  // Radius 2 over a chord of 2: the small arc spans 60 degrees, the large 300.
  struct Case {
    const char* text;
    // One cubic covers at most 90 degrees: 60 degrees needs one and 300 needs four. Radius 30 over
    // a chord of 50 spans about 113 degrees, hence two. In the row rotated by 90 degrees the
    // radius of 2 lies along the chord, giving 60 degrees and one piece; without the rotation it
    // would be a half circle and two.
    std::size_t pieces;
  };
  const Case cases[] = {
      {"M0 0 A2 2 0 0 1 2 0 l1 0", 1},
      {"M0 0 A2 2 0 1 1 2 0 l1 0", 4},
      {"M0 0 A2 2 0 1 0 2 0 l1 0", 4},
      {"M0 0 a2 2 0 0 0 2 0 l1 0", 1},
      {"M0 0 A1 2 90 0 1 2 0 l1 0", 1},
      // Flags are single characters: "0150" is 0, 1 and then 50.
      {"M0 0 A30 30 0 0150 0 l1 0", 2},
  };
  for (const auto& c : cases) {
    const auto cmds = parse_ok(c.text);
    const auto k = cubics(cmds);
    ASSERT_EQ(k.size(), c.pieces) << c.text;
    // The trailing `l1 0` is the last command, so the final arc piece is the one before it.
    const Vec2 end = cmds[cmds.size() - 2].get<PathCmd::CubicTo>()->to;
    // Only the row with packed flags ends at x = 50; the others end at 2.
    const float want_x = std::string(c.text).find("0150") != std::string::npos ? 50 : 2;
    expect_near(end, {want_x, 0}, c.text);
    // The current point is the parsed end exactly, not the computed one.
    EXPECT_EQ(cmds.back(), L(want_x + 1, 0)) << c.text;
  }
}

TEST(Svg, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Positions count characters from 0, not bytes: in the row with the no-break and ideographic
  // spaces the stray 1 is at char 8, though its byte offset is 11. A bad number is reported at its
  // start with the whole run quoted, as in '1e2e3', and with an empty quote when no number begins
  // there.
  const Case cases[] = {
      {"10 10", "path data must start with a command, got '1'"},
      {"\u00e9", "path data must start with a command, got '\u00e9'"},
      {"M0 0Z 1", "unexpected '1' after Z at char 6"},
      {"M0 0\u00a0Z\u3000 1", "unexpected '1' after Z at char 8"},
      {"M0 0 B1", "unsupported path command 'B'"},
      {"M0 0 e1", "unsupported path command 'e'"},
      {"M0", "bad number at char 2: ''"},
      {"M0 0 L1e 2", "bad number at char 6: '1e'"},
      {"M0 0 L1e2e3 0", "bad number at char 6: '1e2e3'"},
      {"M0 0 L- 0", "bad number at char 6: '-'"},
      {"M0 0 L. 0", "bad number at char 6: '.'"},
      {"M0 0 L1 1 #", "bad number at char 10: ''"},
      {"M0 0 A1 1 0 2 1 5 5", "expected arc flag, got '2'"},
      {"M0 0 A1 1 0", "expected arc flag, got end of input"},
      {"M0 0 A1 1 0 0", "expected arc flag, got end of input"},
  };
  for (const auto& c : cases) {
    auto r = Path::svg(c.text);
    // Must stop here on success, since a good result has no error to read.
    ASSERT_FALSE(r.ok()) << c.text;
    // Compares the kind of error along with its message.
    EXPECT_EQ(r.error(), Error::InvalidInput(c.message)) << c.text;
  }
  // The readable form puts the kind in front of the message.
  EXPECT_EQ(Path::svg("M0").error().to_string(), "invalid input: bad number at char 2: ''");
}

TEST(Svg, ParserReadsNumbersAndFlags) {
  // Spaces and commas before a value are skipped by both readers. The calls below walk through
  // this one string, so reordering them changes what each one sees.
  gfx::svg::Parser p(" 1.5,-2e1 0 1 x");
  EXPECT_EQ(*p.number(), 1.5f);
  EXPECT_EQ(*p.number(), -20.0f);
  EXPECT_EQ(*p.flag(), false);
  EXPECT_EQ(*p.flag(), true);
  // The parser reports plain text here; the Error kind appears only in what `Path::svg` returns.
  EXPECT_EQ(p.flag().error(), "expected arc flag, got 'x'");
}
