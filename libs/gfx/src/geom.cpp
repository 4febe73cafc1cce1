/*
 * Builds vector paths as lists of commands and turns them into polylines. The shape functions emit
 * just moves, lines, cubic curves and a final close, so flattening needs no knowledge of shapes.
 * Flattening walks the commands in order, transforms each point first and then splits curves into
 * straight segments, which makes the tolerance a distance in the transformed space. The point
 * reached so far is the last one of the polyline being built, and each command continues from it.
 */
#include <gfx/geom.hpp>

#include <cmath>

#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>

namespace gfx::geom {

// Called on a temporary, this appends to the same command list and moves it on, so a chain of
// calls does not copy it. The const overload copies the path first and leaves the original
// unchanged.
Path Path::move_to(float x, float y) && {
  cmds.push_back(PathCmd::MoveTo{{x, y}});
  return std::move(*this);
}

Path Path::move_to(float x, float y) const& { return Path(*this).move_to(x, y); }

Path Path::line_to(float x, float y) && {
  cmds.push_back(PathCmd::LineTo{{x, y}});
  return std::move(*this);
}

Path Path::line_to(float x, float y) const& { return Path(*this).line_to(x, y); }

Path Path::rect(Rect r) {
  Path p;
  p.cmds.reserve(5);
  p.cmds.push_back(PathCmd::MoveTo{{r.x, r.y}});
  p.cmds.push_back(PathCmd::LineTo{{r.x + r.w, r.y}});
  p.cmds.push_back(PathCmd::LineTo{{r.x + r.w, r.y + r.h}});
  p.cmds.push_back(PathCmd::LineTo{{r.x, r.y + r.h}});
  p.cmds.push_back(PathCmd::Close{});
  return p;
}

// An empty list gives a path holding only Close, which flattens to nothing. A single point
// flattens to a polyline with that point twice.
Path Path::polygon(const std::vector<Vec2>& pts) {
  Path p;
  p.cmds.reserve(pts.size() + 1);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    if (i == 0) {
      p.cmds.push_back(PathCmd::MoveTo{pts[i]});
    } else {
      p.cmds.push_back(PathCmd::LineTo{pts[i]});
    }
  }
  p.cmds.push_back(PathCmd::Close{});
  return p;
}

// Four cubic quarters, starting at (cx + rx, cy) and going towards cy + ry first. Each control
// point lies on the tangent at its end of the quarter, so the quarters join without a corner.
Path Path::ellipse(float cx, float cy, float rx, float ry) {
  const float kx = K * rx, ky = K * ry;
  Path p;
  p.cmds.reserve(6);
  p.cmds.push_back(PathCmd::MoveTo{{cx + rx, cy}});
  p.cmds.push_back(PathCmd::CubicTo{{cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry}});
  p.cmds.push_back(PathCmd::CubicTo{{cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy}});
  p.cmds.push_back(PathCmd::CubicTo{{cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry}});
  p.cmds.push_back(PathCmd::CubicTo{{cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy}});
  p.cmds.push_back(PathCmd::Close{});
  return p;
}

Path Path::circle(float cx, float cy, float r) { return ellipse(cx, cy, r, r); }

// Each radius is limited to half its side so that the corners cannot overlap: a radius of 8 on a
// side of 10 becomes 5. If either radius ends up at zero, as it does for a negative side, the
// result is the plain rectangle.
Path Path::rounded_rect(Rect r, float rx, float ry) {
  // fmin/fmax pass over a NaN operand: a NaN radius becomes half the side.
  rx = tarn::fmax(tarn::fmin(rx, r.w / 2), 0.0f);
  if (!(rx > 0)) return rect(r);
  ry = tarn::fmax(tarn::fmin(ry, r.h / 2), 0.0f);
  if (!(ry > 0)) return rect(r);

  const float x = r.x, y = r.y, w = r.w, h = r.h;
  const float kx = K * rx, ky = K * ry;
  Path p;
  p.cmds.reserve(10);
  p.cmds.push_back(PathCmd::MoveTo{{x + rx, y}});
  p.cmds.push_back(PathCmd::LineTo{{x + w - rx, y}});
  p.cmds.push_back(PathCmd::CubicTo{{x + w - rx + kx, y}, {x + w, y + ry - ky}, {x + w, y + ry}});
  p.cmds.push_back(PathCmd::LineTo{{x + w, y + h - ry}});
  p.cmds.push_back(
      PathCmd::CubicTo{{x + w, y + h - ry + ky}, {x + w - rx + kx, y + h}, {x + w - rx, y + h}});
  p.cmds.push_back(PathCmd::LineTo{{x + rx, y + h}});
  p.cmds.push_back(PathCmd::CubicTo{{x + rx - kx, y + h}, {x, y + h - ry + ky}, {x, y + h - ry}});
  p.cmds.push_back(PathCmd::LineTo{{x, y + ry}});
  p.cmds.push_back(PathCmd::CubicTo{{x, y + ry - ky}, {x + rx - kx, y}, {x + rx, y}});
  p.cmds.push_back(PathCmd::Close{});
  return p;
}

namespace {

Vec2 quad_at(Vec2 p0, Vec2 c, Vec2 e, float u) {
  const float m = 1 - u;
  const float w0 = m * m, w1 = 2 * u * m, w2 = u * u;
  return {w0 * p0.x + w1 * c.x + w2 * e.x, w0 * p0.y + w1 * c.y + w2 * e.y};
}

// The weights are evaluated as written, powers first: 3u·(1−u)² and
// 3·u²·(1−u), so the points match the formula bit for bit.
Vec2 cubic_at(Vec2 p0, Vec2 c1, Vec2 c2, Vec2 e, float u) {
  const float m = 1 - u;
  const float m2 = m * m, u2 = u * u;
  const float w0 = m2 * m, w1 = 3 * u * m2, w2 = 3 * u2 * m, w3 = u2 * u;
  return {w0 * p0.x + w1 * c1.x + w2 * c2.x + w3 * e.x,
          w0 * p0.y + w1 * c1.y + w2 * c2.y + w3 * e.y};
}

// Segments for a curve whose end (the curve at u = 1) is `end`, measured from
// `from`: ceil(sqrt(d / tol)) in 2..64. A NaN distance gives 2, an infinite 64.
int segments(Vec2 from, Vec2 end, float tol) {
  const float d = std::fabs(end.x - from.x) + std::fabs(end.y - from.y);
  if (std::isnan(d)) return 2;
  // A distance of 100 with tolerance 0.25 gives sqrt(400) = 20 segments. Four times the distance
  // doubles the count.
  const int n = tarn::sat_cast<int>(std::ceil(std::sqrt(d / tol)));
  return n < 2 ? 2 : (n > 64 ? 64 : n);
}

}  // namespace

std::vector<Polyline> Path::flatten(const Affine2& t, float tolerance) const {
  // The lower bound keeps segments() from dividing by zero or taking the root of a negative
  // number.
  const float tol = std::isnan(tolerance) ? 0.001f : tarn::fmax(tolerance, 0.001f);
  std::vector<Polyline> out;
  Polyline cur;
  auto finish = [&] {
    // A lone point draws no line and is dropped. The clear afterwards is needed because a
    // moved-from vector has no guaranteed content.
    if (cur.size() >= 2) out.push_back(std::move(cur));
    cur.clear();
  };
  // Start of a curve and the point its segment count is measured from.
  auto curve_start = [&](Vec2 first_ctrl) { return cur.empty() ? first_ctrl : cur.back(); };
  auto measure_from = [&] { return cur.empty() ? Vec2{0, 0} : cur.back(); };

  for (const PathCmd& cmd : cmds) {
    // The case numbers follow the order of the variant's alternatives: move, line, quadratic,
    // cubic, with close as the default. Reordering them would make std::get throw.
    switch (cmd.v.index()) {
      case 0:
        finish();
        cur.push_back(t.apply(std::get<PathCmd::MoveTo>(cmd.v).to));
        break;
      case 1:
        cur.push_back(t.apply(std::get<PathCmd::LineTo>(cmd.v).to));
        break;
      case 2: {
        const auto& q = std::get<PathCmd::QuadTo>(cmd.v);
        const Vec2 c = t.apply(q.ctrl), e = t.apply(q.to);
        const Vec2 p0 = curve_start(c);
        // The end is evaluated through the formula and not taken from e: an infinite control point
        // times a zero weight gives NaN, and the count then falls to 2.
        const int n = segments(measure_from(), quad_at(p0, c, e, 1.0f), tol);
        // Starts at 1 because p0 is normally already the last point of cur. The final step has u
        // exactly 1.
        for (int k = 1; k <= n; ++k) {
          cur.push_back(quad_at(p0, c, e, static_cast<float>(k) / static_cast<float>(n)));
        }
        break;
      }
      case 3: {
        const auto& q = std::get<PathCmd::CubicTo>(cmd.v);
        const Vec2 c1 = t.apply(q.ctrl1), c2 = t.apply(q.ctrl2), e = t.apply(q.to);
        const Vec2 p0 = curve_start(c1);
        const int n = segments(measure_from(), cubic_at(p0, c1, c2, e, 1.0f), tol);
        for (int k = 1; k <= n; ++k) {
          cur.push_back(cubic_at(p0, c1, c2, e, static_cast<float>(k) / static_cast<float>(n)));
        }
        break;
      }
      default:
        // Close returns to the first point but keeps the polyline going.
        if (!cur.empty()) cur.push_back(cur.front());
        break;
    }
  }
  finish();
  return out;
}

}  // namespace gfx::geom
