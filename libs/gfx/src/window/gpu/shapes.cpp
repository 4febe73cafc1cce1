// Rounded rectangles for the tessellator: fan-filled outlines with alpha
// ramps when no clip path is active, scan-converted polygons under one.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>

#include "window/gpu/tessellate.hpp"

namespace gfx::window::gpu {

namespace {

// The ramp width of anti-aliased rounded edges, in pixels.
constexpr float FEATHER = 0.8f;
// Flattening tolerance of rounded outlines under a clip path, in pixels.
constexpr float MASKED_TOLERANCE = 0.3f;

// Moves every edge outward by g, so a negative g shrinks the rectangle. The size stops at 0, which
// keeps the half sizes that rounded_outline clamps its radius to from going negative.
geom::Rect grown(const geom::Rect& r, float g) {
  return {r.x - g, r.y - g, std::max(r.w + 2 * g, 0.0f), std::max(r.h + 2 * g, 0.0f)};
}

}  // namespace

// The count grows with the square root of the radius, so four times the radius gives about twice
// the segments. A radius of 9.6 gives sqrt(4) * 1.571 = 3.14, rounded up to 4; a radius of 0 still
// gets 2.
std::uint32_t shapes::segments_per_corner(float radius) {
  const float n = std::ceil(std::sqrt(radius / 2.4f) * (std::numbers::pi_v<float> / 2));
  return std::clamp(tarn::sat_cast<std::uint32_t>(n), 2u, 24u);
}

// Two outlines made with the same n have point k at the same angle, whatever their rectangles and
// radii. ring depends on this when it pairs points by index.
std::vector<geom::Vec2> shapes::rounded_outline(const geom::Rect& r, std::uint32_t n,
                                                float radius) {
  // fmin passes over a NaN radius to the smaller half size.
  const float rr = tarn::fmin(radius, tarn::fmin(r.w / 2, r.h / 2));
  constexpr float half_pi = std::numbers::pi_v<float> / 2;
  // Each arc covers a quarter turn around a centre rr in from two sides. With y pointing down,
  // -pi/2 is straight up, so the first arc runs from the top edge to the right edge.
  const struct {
    float cx, cy, start;
  } corners[4] = {
      {r.x + r.w - rr, r.y + rr, -half_pi},
      {r.x + r.w - rr, r.y + r.h - rr, 0},
      {r.x + rr, r.y + r.h - rr, half_pi},
      {r.x + rr, r.y + rr, std::numbers::pi_v<float>},
  };
  std::vector<geom::Vec2> pts;
  pts.reserve(4 * (std::size_t{n} + 1));
  for (const auto& c : corners) {
    // k runs to n inclusive so both ends of the arc are emitted; the straight sides are the gaps
    // between one arc's last point and the next arc's first. With rr 0 the n + 1 points of a
    // corner coincide, but their number stays the same.
    for (std::uint32_t k = 0; k <= n; ++k) {
      // Taking the start angle directly for k = 0 avoids 0 / 0 when n is 0, which would make the
      // angle NaN.
      const float a = k == 0 ? c.start : c.start + static_cast<float>(k) * half_pi / static_cast<float>(n);
      pts.push_back({c.cx + rr * std::cos(a), c.cy + rr * std::sin(a)});
    }
  }
  return pts;
}

namespace tessellate {

// Fills the band between two outlines with one quad per pair of neighbouring points. fi and fo
// scale the alpha at the two edges, and interpolation across the triangles makes the ramp.
void Tess::ring(std::span<const Vec2> inner, std::span<const Vec2> outer, const Color& c,
                float fi, float fo) {
  const std::size_t m = std::min(inner.size(), outer.size());
  if (m < 2) return;
  // The vertex list is shared by the whole frame, so the indices must be offset by its size before
  // this ring is added.
  const auto b = static_cast<std::uint32_t>(vertices.size());
  const Color ci{c.r, c.g, c.b, fi * c.a}, co{c.r, c.g, c.b, fo * c.a};
  make_room(2 * m, 6 * m);
  for (std::size_t k = 0; k < m; ++k) {
    vertices.push_back({inner[k], {0, 0}, ci, 0});
    vertices.push_back({outer[k], {0, 0}, co, 0});
  }
  for (std::uint32_t k = 0; k + 1 < m; ++k) {
    // Vertices alternate inner, outer. With b = 10 and k = 1, q is 12 and the quad is the
    // triangles 12, 13, 14 and 13, 15, 14.
    const std::uint32_t q = b + 2 * k;
    indices.insert(indices.end(), {q, q + 1, q + 2, q + 1, q + 3, q + 2});
  }
  // The outlines are not closed, so the last pair is joined back to the first here. This is the
  // m-th quad, which makes up the 6 * m indices reserved above.
  const std::uint32_t last = b + 2 * static_cast<std::uint32_t>(m - 1);
  indices.insert(indices.end(), {last, last + 1, b, last + 1, b + 1, b});
}

void Tess::rounded_fill(const Rect& r, const Rect& clip, const Color& c, float radius) {
  // The fan and ring below take no account of the mask, so a masked fill goes through polys
  // instead. clip is used only on this path; otherwise the batch scissor does the cutting.
  if (mask) {
    polys(geom::Path::rounded_rect(r, radius, radius).flatten({}, MASKED_TOLERANCE), false, clip, c);
    return;
  }
  const float rr = tarn::fmin(radius, tarn::fmin(r.w / 2, r.h / 2));
  const std::uint32_t n = shapes::segments_per_corner(rr);
  // Insetting the rectangle and the radius by the same amount keeps the arc centres in place: with
  // rr = 6 the inner radius is 5.2 and both centres lie 6 pixels in from the sides.
  const std::vector<Vec2> inner = shapes::rounded_outline(
      {r.x + FEATHER, r.y + FEATHER, std::max(r.w - 2 * FEATHER, 0.0f), std::max(r.h - 2 * FEATHER, 0.0f)},
      n, std::max(rr - FEATHER, 0.0f));
  const std::vector<Vec2> outer = shapes::rounded_outline(r, n, rr);

  Vec2 centre{0, 0};
  for (const Vec2& p : inner) {
    centre.x += p.x;
    centre.y += p.y;
  }
  const float count = static_cast<float>(inner.size());
  centre = {centre.x / count, centre.y / count};
  make_room(inner.size() + 1, 3 * inner.size());
  const auto b = static_cast<std::uint32_t>(vertices.size());
  vertices.push_back({centre, {0, 0}, c, 0});
  for (const Vec2& p : inner) vertices.push_back({p, {0, 0}, c, 0});
  const auto k_n = static_cast<std::uint32_t>(inner.size());
  // The fan's centre is vertex b and the outline starts at b + 1. The modulo closes it: with 12
  // points, k = 11 gives b, b + 12, b + 1.
  for (std::uint32_t k = 0; k < k_n; ++k)
    indices.insert(indices.end(), {b, b + 1 + k, b + 1 + (k + 1) % k_n});
  // The ramp reaches zero on the edge of r itself, so the fill never spreads outside its
  // rectangle.
  ring(inner, outer, c, 1, 0);
}

void Tess::rounded_border(const Rect& r, const Rect& clip, const Color& c, float radius,
                          float width) {
  if (mask) {
    const raster::Polylines outline =
        geom::Path::rounded_rect(r, radius, radius).flatten({}, MASKED_TOLERANCE);
    polys(raster::stroke_polys(outline, width), false, clip, c);
    return;
  }
  const float hw = width / 2;
  const float rr = tarn::fmin(radius, tarn::fmin(r.w / 2, r.h / 2));
  const float ro = hw + rr;
  // All four outlines share the count chosen for the stroke's outer radius, since ring needs
  // matching points.
  const std::uint32_t n = shapes::segments_per_corner(ro);
  const float ri = std::max(rr - hw, 0.0f);
  // The stroke is centred on the edge of r. For width 1.4 and rr = 6, outlines a, b, cn and d have
  // radii 7.5, 6.7, 5.3 and 4.5, and alpha goes 0, 1, 1, 0 across them.
  const std::vector<Vec2> a = shapes::rounded_outline(grown(r, hw + FEATHER), n, ro + FEATHER);
  const std::vector<Vec2> b = shapes::rounded_outline(grown(r, hw), n, ro);
  const std::vector<Vec2> cn = shapes::rounded_outline(grown(r, -hw), n, ri);
  const std::vector<Vec2> d =
      shapes::rounded_outline(grown(r, -(hw + FEATHER)), n, std::max(ri - FEATHER, 0.0f));
  ring(b, a, c, 1, 0);
  ring(cn, b, c, 1, 1);
  ring(d, cn, c, 0, 1);
}

}  // namespace tessellate

}  // namespace gfx::window::gpu
