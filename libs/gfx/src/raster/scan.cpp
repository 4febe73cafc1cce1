// The edge list of the fillers: gathering, trimming to the clip's columns,
// bucketing by row, and the sort of long crossing lists.
#include "raster/scan.hpp"

namespace gfx::raster::detail {

thread_local Scratch ScratchLease::shared_;
thread_local bool ScratchLease::busy_ = false;

ScratchLease::ScratchLease() {
  if (!busy_) {
    busy_ = true;
    s_ = &shared_;
  } else {
    own_ = std::make_unique<Scratch>();
    s_ = own_.get();
  }
}

ScratchLease::~ScratchLease() {
  if (own_) return;
  busy_ = false;
  if (!shared_.clean || shared_.bytes() > (std::size_t{1} << 20)) shared_ = Scratch{};
}

// gather, with NaN y values handled (NAN_Y) or only noticed (nan_y). The
// bounds are kept in lanes 0 and 1 of `low` and `high`, x and y of every
// edge's first end (which is every point once, in order); vmin and vmax keep
// their first argument against a NaN, as min_f and max_f do.
template <bool NAN_Y>
std::uint32_t gather_edges(const Polylines& polys, Edge* out, Bounds& b, bool& nan_y) {
  const float inf = std::numeric_limits<float>::infinity();
  std::uint32_t n = 0;
  F4 low = splat(inf), high = splat(-inf);
  I4 nan = {0, 0, 0, 0};
  auto edge = [&](Vec2 a, Vec2 c) __attribute__((always_inline)) {
    const F4 ac = {a.x, a.y, c.x, c.y};
    low = vmin(low, ac);
    high = vmax(high, ac);
    // Lane 1 of range: the y range, min_f and max_f of a.y and c.y.
    F4 range;
    if constexpr (NAN_Y) {
      const bool na = std::isnan(a.y), nc = std::isnan(c.y);
      range[0] = na ? c.y : nc ? a.y : std::min(a.y, c.y);
      range[1] = na || nc ? inf : std::max(a.y, c.y);
    } else {
      nan |= ac != ac;
      const F4 ca = __builtin_shufflevector(ac, ac, 2, 3, 0, 1);
      range = __builtin_shufflevector(vmin(ac, ca), vmax(ac, ca), 1, 5, 1, 5);
    }
    // Stores of a, c − a, then the y range, and no row yet with the
    // gathering index and direction.
    const F4 head =
        __builtin_shufflevector(ac, ac - __builtin_shufflevector(ac, ac, 0, 1, 0, 1), 0, 1, 6, 7);
    const std::uint64_t row_low =
        0xFFFFFFFFu | std::uint64_t{(n << 1) | (c.y > a.y ? 1u : 0u)} << 32;
    char* const at = reinterpret_cast<char*>(&out[n]);
    std::memcpy(at, &head, sizeof head);
    std::memcpy(at + 16, &range, 8);
    std::memcpy(at + 24, &row_low, 8);
    n += range[0] < range[1] ? 1 : 0;
  };
  for (const Polyline& pl : polys) {
    const std::size_t m = pl.size();
    if (m == 0) continue;
    const Vec2* p = pl.data();
    if (m == 1) {
      const F4 v = {p->x, p->y, p->x, p->y};
      low = vmin(low, v);
      high = vmax(high, v);
      continue;
    }
    const Vec2* const last = p + m - 1;
    for (; p < last; ++p) edge(p[0], p[1]);
    edge(*last, pl.front());
  }
  b = {low[0], high[0], low[1], high[1]};
  nan_y = nan[1] != 0;
  return n;
}

// The edges of all polylines in gathering order, each subpath closed by the
// edge from its last point back to its first (for a closed outline that edge
// has no height), and the bounds of every point with NaN coordinates passed
// over. Edges that can never cross a sample line are left out: horizontal
// ones and those with both ends NaN. A NaN end is never at or above a line,
// so an edge with one NaN end crosses every line at or below its other end.
// Lists without a NaN y are gathered without looking for one edge by edge.
std::uint32_t gather(const Polylines& polys, std::vector<Edge>& edges, Bounds& b) {
  std::size_t total = 0;
  for (const Polyline& pl : polys) total += pl.size();
  if (edges.size() < total) edges.resize(total);
  bool nan_y = false;
  const std::uint32_t n = gather_edges<false>(polys, edges.data(), b, nan_y);
  return nan_y ? gather_edges<true>(polys, edges.data(), b, nan_y) : n;
}

// Edges that lie wholly to one side of the columns [left, right] matter
// only through their winding, and a long dashed stroke can bring hundreds of
// thousands of them onto every row. One wholly to the right is dropped: a
// line's crossings left of `right` keep their order and winding, and a span
// left open by the dropped ones runs on past `right` (open_right), where
// it is cut anyway. One wholly to the left becomes a vertical edge at its
// own right end, still left of `left`: the same rows and direction, so the
// winding at `left` is the same, without the slant that reorders crossings.
// Every crossing a + t × (b − a) of an edge lies between a.x and a.x + dx
// (rounding is monotone), so these are its extremes. Lists with a
// coordinate that is not finite are left alone.
std::uint32_t trim_columns(Scratch& s, std::uint32_t n, float left, float right) {
  Edge* const edges = s.edges.data();
  bool any = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const Edge& e = edges[i];
    const float bx = e.ax + e.dx;
    if (!(std::isfinite(e.ax) && std::isfinite(bx) && std::isfinite(e.ay) && std::isfinite(e.dy)))
      return n;
    any |= min_f(e.ax, bx) > right || max_f(e.ax, bx) < left;
  }
  if (!any) return n;
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    Edge e = edges[i];
    const float bx = e.ax + e.dx;
    if (min_f(e.ax, bx) > right) {
      s.open_right = true;
      continue;
    }
    if (max_f(e.ax, bx) < left) {
      e.ax = max_f(e.ax, bx);
      e.dx = 0.0f;
    }
    e.low = (k << 1) | (e.low & 1);
    edges[k++] = e;
  }
  return k;
}

// Sorts the edges by the first of rows [r0, r0 + rows) whose last sample
// line (row + last_offset) reaches down to them; edges below every row are
// left out. Sample heights never go down from line to line, so an edge that
// did not cross the last line of a row has either finished or not begun.
void bucket(Scratch& s, std::uint32_t n, std::int64_t r0, std::int64_t rows, float last_offset) {
  s.starts.assign(static_cast<std::size_t>(rows) + 1, 0);
  const std::int64_t r_end = r0 + rows;
  auto last_line = [&](std::int64_t r) { return static_cast<float>(r) + last_offset; };
  // Near the origin every row and sample height is an exact float, and the
  // row is floor(ymin), or the next one when ymin lies below its last line.
  constexpr std::int64_t NEAR = std::int64_t{1} << 21;
  const bool near = r0 >= -NEAR && r_end <= NEAR;
  const float f_r0 = static_cast<float>(r0), f_end = static_cast<float>(r_end);
  Edge* const edges = s.edges.data();
  std::uint32_t i = 0;
  if (near) {
    // Four edges side by side, so that the fractions of their tops cost no
    // branches. Rows past the last are given as -1.
    for (; i + 4 <= n; i += 4) {
      const F4 y = vmax(F4{edges[i].ymin, edges[i + 1].ymin, edges[i + 2].ymin, edges[i + 3].ymin},
                        splat(f_r0));
      const F4 t = (y + splat(12582912.0f)) - splat(12582912.0f);
      F4 fl = t > y ? t - splat(1.0f) : t;
      fl = y > fl + splat(last_offset) ? fl + splat(1.0f) : fl;
      const I4 row = whole_to_int(fl < splat(f_end) ? fl - splat(f_r0) : splat(-1.0f));
      for (int k = 0; k < 4; ++k) {
        edges[i + k].row = row[k];
        if (row[k] < 0) continue;
        ++s.starts[static_cast<std::size_t>(row[k])];
      }
    }
  }
  for (; i < n; ++i) {
    Edge& e = edges[i];
    if (near) {
      const float y = max_f(e.ymin, f_r0);
      const float t = (y + 12582912.0f) - 12582912.0f;
      float fl = t > y ? t - 1.0f : t;
      fl = y > fl + last_offset ? fl + 1.0f : fl;
      if (!(fl < f_end)) continue;
      e.row = tarn::sat_cast<std::int32_t>(fl - f_r0);
    } else {
      std::int64_t b = std::max<std::int64_t>(tarn::sat_floor<std::int32_t>(e.ymin), r0);
      // Far from the origin neighbouring rows can share sample heights.
      while (b > r0 && e.ymin <= last_line(b - 1)) --b;
      while (b < r_end && !(e.ymin <= last_line(b))) ++b;
      if (b >= r_end) continue;
      e.row = static_cast<std::int32_t>(b - r0);
    }
    ++s.starts[static_cast<std::size_t>(e.row)];
  }
  std::uint32_t taken = 0;
  for (std::uint32_t& c : s.starts) taken += std::exchange(c, taken);
  if (s.order.size() < taken) s.order.resize(taken);
  // Afterwards row r's edges lie from starts[r - 1] (0 for the first row) to
  // starts[r], in gathering order.
  for (std::uint32_t i = 0; i < n; ++i) {
    const Edge& e = s.edges[i];
    if (e.row >= 0) s.order[s.starts[static_cast<std::size_t>(e.row)]++] = i;
  }
}

// Sorts keys that mostly come nearly in order (each line's crossings are
// gathered in the order of the line before): insertion sort, falling back to
// an O(n log n) sort when the list turns out to be far from sorted. Keys are
// unique, so both give the same order.
[[gnu::noinline]] void sort_keys_long(std::uint64_t* k, std::size_t n) {
  std::size_t i = 1;
  while (i < n && k[i - 1] < k[i]) ++i;  // most lists arrive sorted
  std::size_t budget = 8 * n + 32;
  for (; i < n; ++i) {
    const std::uint64_t c = k[i];
    std::size_t j = i;
    while (j > 0 && k[j - 1] > c) {
      k[j] = k[j - 1];
      --j;
    }
    k[j] = c;
    const std::size_t moved = i - j;
    if (moved > budget) {
      std::sort(k, k + n);
      return;
    }
    budget -= moved;
  }
}

[[gnu::noinline]] void grow_lines(Scratch& s, std::size_t na) {
  s.lane = std::max(na, 2 * s.lane);
  s.xs.resize(s.lane * 4);
  s.span_lo.resize(s.lane * 2 + 4);
  s.span_hi.resize(s.lane * 2 + 4);
}

}  // namespace gfx::raster::detail
