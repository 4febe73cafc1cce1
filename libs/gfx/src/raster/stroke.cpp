// Strokes: a polyline turned into segment quads, caps and joins, every
// polygon wound the same way so that their nonzero fill is their union.
#include <gfx/raster.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "raster/points.hpp"

namespace gfx::raster {

using namespace detail;

namespace {

float shoelace(const Polyline& p) {
  float s = 0;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) s += p[i].x * p[i + 1].y - p[i + 1].x * p[i].y;
  return s;
}

// Closes a join polygon and turns it to wind like the segment quads.
void push_join(Polylines& out, Polyline poly) {
  poly.push_back(poly.front());
  if (shoelace(poly) > 0) std::reverse(poly.begin() + 1, poly.end() - 1);
  out.push_back(std::move(poly));
}

// Unit circle at t = 2πk/16, k = 0..16; the last point repeats the first so
// a disc is explicitly closed.
const std::array<Vec2, 17>& disc_table() {
  static const std::array<Vec2, 17> table = [] {
    std::array<Vec2, 17> t{};
    const float two_pi = 6.2831855f;
    for (int k = 0; k < 16; ++k) {
      const float a = two_pi * static_cast<float>(k) / 16.0f;
      t[k] = {std::cos(a), std::sin(a)};
    }
    t[16] = t[0];
    return t;
  }();
  return table;
}

}  // namespace

void stroke_polyline(const Polyline& pts, float h, std::uint8_t cap, Polylines& out) {
  const std::size_t n = pts.size();
  if (n < 2) return;
  const float ext = cap == CAP_SQUARE ? h : 0.0f;
  const bool closed = n >= 3 && std::fabs(pts[0].x - pts[n - 1].x) < 1e-6f &&
                      std::fabs(pts[0].y - pts[n - 1].y) < 1e-6f;
  const std::size_t m = closed ? n - 1 : n;
  const std::size_t segs = closed ? m : n - 1;

  // Each direction stays with its own segment, so a zero-length segment in
  // the middle costs nothing to the real ones around it.
  struct Dir {
    Vec2 d;
    std::size_t seg;
  };
  std::vector<Dir> dirs;
  dirs.reserve(segs);
  for (std::size_t k = 0; k < segs; ++k) {
    const Vec2 v = pts[(k + 1) % m] - pts[k];
    const float len = std::sqrt(v.x * v.x + v.y * v.y);
    if (len < 1e-6f) continue;
    dirs.push_back({{v.x / len, v.y / len}, k});
  }
  if (dirs.empty()) return;

  for (std::size_t j = 0; j < dirs.size(); ++j) {
    const Vec2 d = dirs[j].d;
    const Vec2 nrm = Vec2{-d.y, d.x} * h;
    Vec2 s = pts[dirs[j].seg], e = pts[(dirs[j].seg + 1) % m];
    if (!closed) {
      if (j == 0) s = s - d * ext;
      if (j + 1 == dirs.size()) e = e + d * ext;
    }
    out.push_back({s + nrm, e + nrm, e - nrm, s - nrm, s + nrm});
  }

  if (cap == CAP_ROUND) {
    const auto& unit = disc_table();
    for (const Vec2& p : pts) {
      Polyline disc(17);
      for (std::size_t k = 0; k < 17; ++k) disc[k] = {p.x + h * unit[k].x, p.y - h * unit[k].y};
      out.push_back(std::move(disc));
    }
    return;
  }

  const std::size_t joins = closed ? dirs.size() : dirs.size() - 1;
  for (std::size_t j = 0; j < joins; ++j) {
    const Dir& da = dirs[j];
    const Dir& db = dirs[(j + 1) % dirs.size()];
    const Vec2 a = da.d, b = db.d;
    if (std::fabs(a.x * b.y - a.y * b.x) < 0.001f) continue;  // straight on, or turning back
    const Vec2 na{-a.y, a.x}, nb{-b.y, b.x};
    const Vec2 sum = na + nb;
    const float len2 = sum.x * sum.x + sum.y * sum.y;
    if (len2 < 1e-6f) continue;
    const float len = std::sqrt(len2);
    const float c = std::max((na.x * sum.x + na.y * sum.y) / len, 1e-6f);
    const float l = h / c;
    const Vec2 p = pts[(da.seg + 1) % m];
    if (l > 8.0f * h) {
      push_join(out, {p + na * h, p + nb * h, p});
      push_join(out, {p - na * h, p - nb * h, p});
    } else {
      const Vec2 miter{l * sum.x / len, l * sum.y / len};
      push_join(out, {p + na * h, p + miter, p + nb * h, p});
      push_join(out, {p - na * h, p - miter, p - nb * h, p});
    }
  }
}

Polylines stroke_polys(const Polylines& polys, float width) {
  const float h = std::max(width, 0.01f) * 0.5f;
  Polylines out;
  for (const Polyline& pl : polys) stroke_polyline(pl, h, CAP_SQUARE, out);
  return out;
}

}  // namespace gfx::raster
