// Dashes: the pattern walked along each polyline into the pieces that get
// stroked, with pieces out of view left unbuilt.
#include <gfx/raster.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "raster/points.hpp"

namespace gfx::raster {

using namespace detail;

namespace {

// A pattern that is empty or whose entries do not add up to more than 0
// draws a solid line.
bool dashes_solid(const std::vector<float>& dash) {
  float sum = 0;
  for (float d : dash) sum += d;
  return dash.empty() || !(sum > 0);
}

}  // namespace

namespace {

// Where a stroke can show: a piece is built only when its points, widened
// by how far its stroke reaches past them, can touch the region.
class Reach {
 public:
  Reach() = default;  // everywhere
  // A region with a NaN in it, or unbounded (an infinite side or size),
  // keeps everything.
  Reach(const Rect& keep, float reach)
      : x0_(keep.x - reach),
        y0_(keep.y - reach),
        x1_(keep.x + keep.w + reach),
        y1_(keep.y + keep.h + reach) {
    on_ = !(std::isnan(x0_) || std::isnan(y0_) || std::isnan(x1_) || std::isnan(y1_));
  }

  // A piece with a point that is not finite is always kept.
  bool shows(const Polyline& pts) const {
    if (!on_) return true;
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (const Vec2& p : pts) {
      if (!(std::isfinite(p.x) && std::isfinite(p.y))) return true;
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    return x1 >= x0_ && x0 <= x1_ && y1 >= y0_ && y0 <= y1_;
  }

 private:
  bool on_ = false;
  float x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

// How far the stroke of half width h reaches past its points: miters reach
// at most 8h (longer ones are bevelled), square caps h√2, discs h. A little
// more covers rounding.
float stroke_reach(float h, std::uint8_t cap) {
  return (cap == CAP_ROUND ? 1.0f : 8.0f) * h * 1.001f + 1e-3f;
}

Polylines dash_walk(const Polylines& polys, const std::vector<float>& dash, float dash_offset,
                    const Reach& reach) {
  Polylines pieces;
  if (dashes_solid(dash)) {
    for (const Polyline& pl : polys) {
      if (reach.shows(pl)) pieces.push_back(pl);
    }
    return pieces;
  }
  std::vector<float> len(dash.size());
  float period = 0;
  for (std::size_t i = 0; i < dash.size(); ++i) {
    len[i] = std::max(dash[i], 1e-6f);
    period += len[i];
  }
  if (dash.size() % 2 == 1) period *= 2;
  const std::size_t count = dash.size();

  Polyline cur;
  for (const Polyline& pl : polys) {
    if (pl.empty()) continue;
    float phase = std::fmod(dash_offset, period);
    if (phase < 0) phase += std::fabs(period);
    std::size_t idx = 0;
    bool drawn = true;
    // Rounding can leave the phase a hair above the period; a few extra
    // steps cover that, and the walk below copes with any leftover.
    for (std::size_t steps = 0; phase >= len[idx] && steps < 2 * count + 2; ++steps) {
      phase -= len[idx];
      idx = (idx + 1) % count;
      drawn = !drawn;
    }
    float remaining = len[idx] - phase;

    // Both limits keep the walk and its memory bounded: the pieces walked
    // on this polyline, shown or not, and the pieces built by the whole call.
    std::size_t walked = 0;
    cur.clear();
    if (drawn) cur.push_back(pl[0]);
    bool solid = false;  // splitting gave up: the rest is one piece
    for (std::size_t i = 0; i + 1 < pl.size(); ++i) {
      Vec2 pos = pl[i];
      const Vec2 end = pl[i + 1];
      if (solid) {
        cur.push_back(end);
        continue;
      }
      for (;;) {
        const Vec2 v = end - pos;
        const float rest = std::sqrt(v.x * v.x + v.y * v.y);
        if (!(rest > remaining)) {
          if (drawn) cur.push_back(end);
          remaining -= rest;
          break;
        }
        const Vec2 q = pos + v * (remaining / rest);
        // A split with nothing left of the entry (a dash ending exactly at a
        // vertex) rightly stays put; any other that does not move never will.
        if ((q == pos && remaining > 0) || walked >= MAX_DASH_PIECES ||
            pieces.size() >= MAX_DASH_PIECES) {
          if (!drawn) cur.assign(1, pos);
          cur.push_back(end);
          solid = true;
          break;
        }
        if (drawn) {
          cur.push_back(q);
          ++walked;
          if (reach.shows(cur)) pieces.push_back(std::move(cur));
          cur.clear();
        } else {
          cur.assign(1, q);
        }
        drawn = !drawn;
        idx = (idx + 1) % count;
        remaining = len[idx];
        pos = q;
      }
    }
    if ((drawn || solid) && cur.size() >= 2 && reach.shows(cur)) pieces.push_back(std::move(cur));
  }
  return pieces;
}

}  // namespace

Polylines dash_polys(const Polylines& polys, const std::vector<float>& dash, float dash_offset) {
  return dash_walk(polys, dash, dash_offset, {});
}

Polylines stroke_polys_styled(const Polylines& polys, std::uint8_t cap,
                              const std::vector<float>& dash, float width, float dash_offset,
                              const std::optional<Rect>& keep) {
  const float h = std::max(width, 0.01f) * 0.5f;
  const Reach reach = keep ? Reach(*keep, stroke_reach(h, cap)) : Reach();
  Polylines out;
  if (dashes_solid(dash) && !keep) {
    for (const Polyline& pl : polys) stroke_polyline(pl, h, cap, out);
    return out;
  }
  for (const Polyline& piece : dash_walk(polys, dash, dash_offset, reach)) {
    stroke_polyline(piece, h, cap, out);
  }
  return out;
}

}  // namespace gfx::raster
