#include <gfx/raster.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include <tarn/saturate.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx::raster {

namespace {

// Widest row and most rows one call works on; only absurd clip rectangles
// reach them, and drawing beyond them is cut off.
constexpr std::int64_t MAX_EXTENT = std::int64_t{1} << 22;

bool has_nan(const Rect& r) {
  return std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.w) || std::isnan(r.h);
}

// std::min, std::max and std::clamp on floats with their very results (NaN
// included), written so that each compiles to one minss or maxss instead of
// a branch.
constexpr float min_f(float a, float b) { return b < a ? b : a; }
constexpr float max_f(float a, float b) { return a < b ? b : a; }
constexpr float clamp_f(float v, float lo, float hi) { return min_f(max_f(v, lo), hi); }

// Four f32 lanes. Every operation is the element-wise IEEE one, so each lane
// rounds exactly as the scalar formula does.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));
using U4 = std::uint32_t __attribute__((vector_size(16)));
using U2 = std::uint64_t __attribute__((vector_size(16)));

// Bit k set when lane k of a comparison result is true.
inline unsigned lane_mask(I4 v) {
#if defined(__SSE2__)
  return static_cast<unsigned>(_mm_movemask_ps(std::bit_cast<__m128>(v)));
#else
  return (v[0] & 1u) | (v[1] & 2u) | (v[2] & 4u) | (v[3] & 8u);
#endif
}

inline F4 splat(float v) { return F4{v, v, v, v}; }
inline F4 vmin(F4 a, F4 b) { return b < a ? b : a; }  // std::min, lane by lane
inline F4 vmax(F4 a, F4 b) { return a < b ? b : a; }  // std::max, lane by lane

struct alignas(16) Edge {
  float ax, ay;       // the first end as given: the crossing formula starts here
  float dx, dy;       // b - a
  float ymin, ymax;   // crosses every sample s with ymin <= s < ymax
  std::int32_t row;   // the row index it is taken in at, or -1 for none
  std::uint32_t low;  // gathering index << 1, plus 1 for an edge running downwards
};

static_assert(sizeof(Edge) == 32 && std::is_trivially_copyable_v<Edge>);

// A crossing is one 64-bit key: the IEEE 754 totalOrder of its x above, the
// edge's gathering index and direction below. Keys are unique, and sorting
// them is the stable totalOrder sort of the crossings in gathering order
// (polyline, then edge).
inline std::uint32_t total_order_key(std::uint32_t bits) {
  return bits ^ (static_cast<std::uint32_t>(static_cast<std::int32_t>(bits) >> 31) | 0x80000000u);
}
inline float key_x(std::uint64_t key) {
  const auto k = static_cast<std::uint32_t>(key >> 32);
  return std::bit_cast<float>(
      k ^ (~static_cast<std::uint32_t>(static_cast<std::int32_t>(k) >> 31) | 0x80000000u));
}
inline std::int32_t key_dir(std::uint64_t key) {
  return static_cast<std::int32_t>(key & 1) * 2 - 1;
}

// One pixel of the coverage row: the shares summed into it, and how many
// spans start running on past it (low half of `counts`) and how many end in
// it (high half).
struct Cell {
  float cov;
  std::uint32_t counts;
};
constexpr std::uint32_t ENDS = 1u << 16;

// One emitted run, kept for a row that the next one repeats.
struct Run {
  std::int32_t x0, x1;
  float alpha;
};

// Working memory of one fill, kept per thread so that a warm fill allocates
// nothing. The cells and marks are all zero between rows. A fill started
// from inside another fill's callback gets fresh memory.
struct Scratch {
  std::vector<Edge> edges;
  std::vector<std::uint32_t> order;   // edge indices by the row they are taken in at
  std::vector<std::uint32_t> starts;  // per row, where its edges begin in `order`
  std::vector<std::uint32_t> active;  // room for every edge; the first n_active are in use
  std::size_t n_active = 0;
  std::vector<std::uint64_t> xs;  // the crossing lists of up to four lines, `lane` apart
  std::size_t lane = 0;
  std::vector<float> span_lo, span_hi;  // one row's spans, clipped, room for all four lines
  std::vector<Run> replay;              // the last row's runs, when the next may repeat them
  std::vector<Cell> cells;
  std::vector<std::uint64_t> marks;
  bool clean = true;  // false while a fill runs, and after one that threw
  bool open_right = false;  // edges right of the clip were dropped: a line's last span runs on

  std::size_t bytes() const {
    return edges.capacity() * sizeof(Edge) +
           (order.capacity() + starts.capacity() + active.capacity()) * 4 + xs.capacity() * 8 +
           (span_lo.capacity() + span_hi.capacity()) * 4 + replay.capacity() * sizeof(Run) +
           cells.capacity() * sizeof(Cell) + marks.capacity() * 8;
  }
};

class ScratchLease {
 public:
  ScratchLease() {
    if (!busy_) {
      busy_ = true;
      s_ = &shared_;
    } else {
      own_ = std::make_unique<Scratch>();
      s_ = own_.get();
    }
  }
  ~ScratchLease() {
    if (own_) return;
    busy_ = false;
    if (!shared_.clean || shared_.bytes() > (std::size_t{1} << 20)) shared_ = Scratch{};
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return *s_; }

 private:
  static thread_local Scratch shared_;
  static thread_local bool busy_;
  Scratch* s_;
  std::unique_ptr<Scratch> own_;
};

thread_local Scratch ScratchLease::shared_;
thread_local bool ScratchLease::busy_ = false;

struct Bounds {
  float xmin, xmax, ymin, ymax;
};

// gather, with NaN y values handled (NAN_Y) or only noticed (nan_y).
template <bool NAN_Y>
std::uint32_t gather_edges(const Polylines& polys, Edge* out, Bounds& b, bool& nan_y) {
  const float inf = std::numeric_limits<float>::infinity();
  std::uint32_t n = 0;
  float xmin = inf, xmax = -inf, ymin = inf, ymax = -inf;
  bool any_nan = false;
  auto edge = [&](Vec2 a, Vec2 c) __attribute__((always_inline)) {
    // min_f and max_f keep their first argument against a NaN.
    xmin = min_f(xmin, a.x);
    xmax = max_f(xmax, a.x);
    ymin = min_f(ymin, a.y);
    ymax = max_f(ymax, a.y);
    float lo, hi;
    if constexpr (NAN_Y) {
      const bool na = std::isnan(a.y), nc = std::isnan(c.y);
      lo = na ? c.y : nc ? a.y : std::min(a.y, c.y);
      hi = na || nc ? inf : std::max(a.y, c.y);
    } else {
      any_nan |= !(a.y == a.y);
      lo = min_f(a.y, c.y);
      hi = max_f(a.y, c.y);
    }
    // Two 16-byte stores: a, c − a, then the y range, no row yet, and the
    // gathering index and direction.
    const F4 ac = {a.x, a.y, c.x, c.y};
    const F4 head =
        __builtin_shufflevector(ac, ac - __builtin_shufflevector(ac, ac, 0, 1, 0, 1), 0, 1, 6, 7);
    const U4 tail = {std::bit_cast<std::uint32_t>(lo), std::bit_cast<std::uint32_t>(hi), ~0u,
                     (n << 1) | (c.y > a.y ? 1u : 0u)};
    std::memcpy(&out[n], &head, sizeof head);
    std::memcpy(reinterpret_cast<char*>(&out[n]) + sizeof head, &tail, sizeof tail);
    n += lo < hi ? 1 : 0;
  };
  for (const Polyline& pl : polys) {
    const std::size_t m = pl.size();
    if (m == 0) continue;
    const Vec2* p = pl.data();
    if (m == 1) {
      xmin = min_f(xmin, p->x);
      xmax = max_f(xmax, p->x);
      ymin = min_f(ymin, p->y);
      ymax = max_f(ymax, p->y);
      continue;
    }
    const Vec2* const last = p + m - 1;
    for (; p < last; ++p) edge(p[0], p[1]);
    edge(*last, pl.front());
  }
  b = {xmin, xmax, ymin, ymax};
  nan_y = any_nan;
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
      const F4 idx = fl < splat(f_end) ? fl - splat(f_r0) : splat(-1.0f);
      for (int k = 0; k < 4; ++k) {
        const std::int32_t row = tarn::sat_cast<std::int32_t>(idx[k]);
        edges[i + k].row = row;
        if (row < 0) continue;
        ++s.starts[static_cast<std::size_t>(row)];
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

inline void sort_keys(std::uint64_t* k, std::size_t n) {
  if (n > 2) return sort_keys_long(k, n);
  if (n == 2) {
    const std::uint64_t a = k[0], b = k[1];
    k[0] = std::min(a, b);
    k[1] = std::max(a, b);
  }
}

[[gnu::noinline]] void grow_lines(Scratch& s, std::size_t na) {
  s.lane = std::max(na, 2 * s.lane);
  s.xs.resize(s.lane * 4);
  s.span_lo.resize(s.lane * 2 + 4);
  s.span_hi.resize(s.lane * 2 + 4);
}

// Takes in the edges that start in row index b (rows come in order) and
// makes room for every active edge's crossings on four lines, and their spans.
[[gnu::always_inline]] inline void begin_row(Scratch& s, std::int64_t b) {
  const std::uint32_t* first =
      s.order.data() + (b > 0 ? s.starts[static_cast<std::size_t>(b) - 1] : 0);
  const std::uint32_t* end = s.order.data() + s.starts[static_cast<std::size_t>(b)];
  std::uint32_t* act = s.active.data() + s.n_active;
  while (first < end) *act++ = *first++;
  const std::size_t na = static_cast<std::size_t>(act - s.active.data());
  s.n_active = na;
  if (s.lane < na) grow_lines(s, na);
}

// The next row's active edges: those of the last line's sorted crossings,
// in that order. An edge that ends before the next row's lines crosses none
// of them and drops out after it.
inline void carry(Scratch& s, const std::uint64_t* last, std::size_t n) {
  std::uint32_t* act = s.active.data();
  for (std::size_t j = 0; j < n; ++j) act[j] = static_cast<std::uint32_t>(last[j]) >> 1;
  s.n_active = n;
}

// Whether every active edge runs straight down or up (dx is ±0): its
// crossing a.x + (s − a.y) / dy × dx is then the same at every height.
inline bool all_vertical(const Scratch& s) {
  const Edge* edges = s.edges.data();
  for (std::size_t j = 0; j < s.n_active; ++j) {
    if (edges[s.active[j]].dx != 0) return false;
  }
  return true;
}

// Whether row index b takes in no edge and every active edge reaches below
// its last line, so that all of them cross all its lines.
inline bool repeats(const Scratch& s, std::int64_t b, float last_line) {
  if ((b > 0 ? s.starts[static_cast<std::size_t>(b) - 1] : 0) !=
      s.starts[static_cast<std::size_t>(b)])
    return false;
  const Edge* edges = s.edges.data();
  for (std::size_t j = 0; j < s.n_active; ++j) {
    if (!(edges[s.active[j]].ymax > last_line)) return false;
  }
  return true;
}

// The sorted crossings of one row's single sample line s into xs.
std::size_t scan_row1(Scratch& s, std::int64_t b, float line) {
  begin_row(s, b);
  const Edge* edges = s.edges.data();
  std::uint64_t* o = s.xs.data();
  std::size_t n = 0;
  for (std::size_t j = 0; j < s.n_active; ++j) {
    const Edge& e = edges[s.active[j]];
    const float x = e.ax + (line - e.ay) / e.dy * e.dx;
    o[n] = (std::uint64_t{total_order_key(std::bit_cast<std::uint32_t>(x))} << 32) | e.low;
    n += e.ymin <= line && line < e.ymax ? 1 : 0;
  }
  sort_keys(o, n);
  carry(s, o, n);
  return n;
}

// The crossings of one row's four sub-lines, each list sorted.
struct RowCrossings {
  std::array<const std::uint64_t*, 4> xs;
  std::array<std::size_t, 4> n;
  bool same;           // all four lines gathered the very same crossings (and so spans)
  bool pairs;          // every line has two crossings, left unsorted (see pair_spans)
  std::size_t active;  // the edges scanned
  bool open;           // a list may leave its last span unfinished (open_right)
};

// The crossings of one row's four sub-lines, each list sorted; a NaN height
// is a sub-line that is skipped. One pass over the active edges serves all
// four, without a branch per crossing. When the four lists come out equal
// (vertical edges only), only the first is sorted, and it stands for all.
// Lists of two crossings each are not sorted at all: their spans need only
// the smaller and the larger key.
RowCrossings scan_row4(Scratch& s, std::int64_t b, F4 lines) {
  begin_row(s, b);
  const Edge* edges = s.edges.data();
  std::uint64_t* o0 = s.xs.data();
  std::uint64_t* o1 = o0 + s.lane;
  std::uint64_t* o2 = o1 + s.lane;
  std::uint64_t* o3 = o2 + s.lane;
  std::size_t n0 = 0, n1 = 0, n2 = 0, n3 = 0;
  std::uint32_t* const act = s.active.data();
  const std::size_t na = s.n_active;
  for (std::size_t j = 0; j < na; ++j) {
    const std::uint32_t ei = act[j];
    const Edge& e = edges[ei];
    const F4 ymin = {e.ymin, e.ymin, e.ymin, e.ymin}, ymax = {e.ymax, e.ymax, e.ymax, e.ymax};
    const F4 x = e.ax + (lines - e.ay) / e.dy * e.dx;
    const I4 in = (ymin <= lines) & (lines < ymax);
    const U4 bits = std::bit_cast<U4>(x);
    const U4 key = bits ^ (std::bit_cast<U4>(std::bit_cast<I4>(bits) >> 31) | 0x80000000u);
    // Each key above the edge's low word: the 64-bit keys of lines 0, 1 and 2, 3.
    const U4 low = {e.low, e.low, e.low, e.low};
    const U2 k01 = std::bit_cast<U2>(__builtin_shufflevector(low, key, 0, 4, 1, 5));
    const U2 k23 = std::bit_cast<U2>(__builtin_shufflevector(low, key, 2, 6, 3, 7));
    o0[n0] = k01[0];
    o1[n1] = k01[1];
    o2[n2] = k23[0];
    o3[n3] = k23[1];
    const unsigned mask = lane_mask(in);
    n0 += mask & 1;
    n1 += (mask >> 1) & 1;
    n2 += (mask >> 2) & 1;
    // The edges crossing the last line, compacted in place in scan order:
    // what carry() makes of the last line's list while it is left unsorted.
    act[n3] = ei;
    n3 += mask >> 3;
  }
  const bool open = s.open_right;
  if ((n0 & n1 & n2 & n3) == 2 && (n0 | n1 | n2 | n3) == 2 && !open) {
    s.n_active = n3;
    return {{o0, o1, o2, o3}, {n0, n1, n2, n3}, false, true, na, false};
  }
  bool same = n0 == n1 && n0 == n2 && n0 == n3;
  for (std::size_t j = 0; same && j < n0; ++j)
    same = o0[j] == o1[j] && o0[j] == o2[j] && o0[j] == o3[j];
  sort_keys(o0, n0);
  if (same) {
    carry(s, o0, n0);
    return {{o0, o0, o0, o0}, {n0, n0, n0, n0}, true, n0 == 2 && !open, na, open};
  }
  sort_keys(o1, n1);
  sort_keys(o2, n2);
  sort_keys(o3, n3);
  carry(s, o3, n3);
  return {{o0, o1, o2, o3}, {n0, n1, n2, n3}, false, false, na, open};
}

// The spans of one sorted crossing list by the fill rule: emit(start, end).
// With `open`, a span the list leaves unfinished runs on to +inf.
template <class F>
inline void spans_of(const std::uint64_t* xs, std::size_t n, bool even_odd, bool open, F&& emit) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  if (even_odd) {
    for (std::size_t i = 0; i + 1 < n; i += 2) emit(key_x(xs[i]), key_x(xs[i + 1]));
    if (open && n % 2 == 1) emit(key_x(xs[n - 1]), inf);
    return;
  }
  std::int32_t wind = 0;
  float start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = key_x(xs[i]);
    if (wind == 0) start = x;
    wind += key_dir(xs[i]);
    if (wind == 0) emit(start, x);
  }
  if (open && wind != 0) emit(start, inf);
}

// The rows r0, r0 + 1, ... while r < y_end, at most MAX_EXTENT of them.
std::int64_t row_count(std::int64_t r0, float y_end) {
  const std::int64_t end = tarn::sat_ceil<std::int32_t>(y_end);
  return std::clamp<std::int64_t>(end - r0, 0, MAX_EXTENT);
}

// The coverage byte, min(round(clamp(cov, 0, 1) × 255), 255) with halves
// rounded away from zero, as a whole float; worked out in floats alone, so
// no conversion stands between a sum and its run, and without a branch on
// the fraction. Adding and taking away 1.5 · 2^23 rounds to the nearest
// integer with ties to even (exact below 2^22); a tie that went down then
// goes up.
constexpr float coverage_level(float cov) {
  const float v = clamp_f(cov, 0.0f, 1.0f) * 255.0f;
  if (!(v == v)) return 0.0f;
  const float t = (v + 12582912.0f) - 12582912.0f;
  return t + (v - t == 0.5f ? 1.0f : 0.0f);
}

// floor and ceil of a span end, which lies inside the clip and so well
// inside the 64-bit range; no libm call per span.
inline std::int64_t floor_px(float v) {
  const auto t = tarn::sat_cast<std::int64_t>(v);
  return static_cast<float>(t) > v ? t - 1 : t;
}
inline std::int64_t ceil_px(float v) {
  const auto t = tarn::sat_cast<std::int64_t>(v);
  return static_cast<float>(t) < v ? t + 1 : t;
}

// The coverage of span [lo, hi) in pixel px: its exact horizontal share, a
// quarter per sub-line.
inline float span_cover(float lo, float hi, std::int64_t px) {
  const float fp = static_cast<float>(px);
  return clamp_f(min_f(hi, fp + 1.0f) - max_f(lo, fp), 0.0f, 1.0f) * 0.25f;
}

// Pixel columns where the coverage sums need no particular order. There,
// every term of a pixel's sum is a multiple of 2^-24 (both ends of its
// difference are floats of at least 2 in magnitude, one pixel apart, so the
// difference is exact) and the sum never exceeds 1, so every partial sum is
// exact. Only columns -2 to 1 can round, and they are summed in order.
constexpr std::int64_t EXACT_LIMIT = std::int64_t{1} << 22;
inline bool ordered_column(std::int64_t px) { return px >= -2 && px <= 1; }

// Far from the origin: every pixel of the span summed one by one, in order.
[[gnu::noinline]] void add_dense(Cell* cells, std::int64_t x0, std::int64_t x1, float lo, float hi,
                                 std::int64_t fl, std::int64_t last, std::int64_t& lo_i,
                                 std::int64_t& hi_i) {
  const std::int64_t a = std::max(fl, x0), e = std::min(last, x1 - 1);
  for (std::int64_t px = a; px <= e; ++px) cells[px - x0].cov += span_cover(lo, hi, px);
  lo_i = std::min(lo_i, a - x0);
  hi_i = std::max(hi_i, e - x0);
}

// The inside pixels of a span that lie in the ordered columns take their
// quarter at once, in order, and become pixels of their own.
[[gnu::noinline]] void add_ordered_inside(Cell* cells, std::uint64_t* marks, std::int64_t x0,
                                          std::int64_t fl, std::int64_t last) {
  const std::int64_t a = std::max<std::int64_t>(fl + 1, -2),
                     e = std::min<std::int64_t>(last - 1, 1);
  for (std::int64_t px = a; px <= e; ++px) {
    const auto i = static_cast<std::size_t>(px - x0);
    cells[i].cov += 0.25f;
    marks[i >> 6] |= std::uint64_t{1} << (i & 63);
  }
}

// The row of coverage cells of one anti-aliased fill, and its clip in x.
struct CoverRow {
  Cell* cells;
  std::uint64_t* marks;  // one bit per pixel holding a sum of its own
  std::int64_t x0, x1;   // the first pixel and the one past the last
  float x_lo, x_hi;
};

// The range of pixel indices touched in one row.
struct Touched {
  std::int64_t lo = std::numeric_limits<std::int64_t>::max(), hi = -1;
};

// One row's spans, clipped to [x_lo, x_hi], sub-lines in order and each
// sub-line's spans in order, empty ones left out: [los, his) pairs.
inline std::size_t collect_spans(const RowCrossings& rc, int lines, bool even_odd, float x_lo,
                                 float x_hi, float* los, float* his) {
  std::size_t ns = 0;
  for (int k = 0; k < lines; ++k) {
    spans_of(rc.xs[k], rc.n[k], even_odd, rc.open, [&](float lo, float hi) {
      lo = max_f(lo, x_lo);
      hi = min_f(hi, x_hi);
      los[ns] = lo;
      his[ns] = hi;
      ns += hi > lo ? 1 : 0;
    });
  }
  return ns;
}

// collect_spans for sub-lines of two crossings each, sorted or not, side by
// side: a line has one span from its smaller crossing to its larger, under
// the nonzero rule only when the two run opposite ways. Two crossings of
// equal x make an empty span in either order.
inline std::size_t pair_spans(const RowCrossings& rc, int lines, bool even_odd, float x_lo,
                              float x_hi, float* los, float* his) {
  // Each line's two keys in one load: low and high words of both.
  auto load = [&](int k) {
    U4 v;
    std::memcpy(&v, rc.xs[static_cast<std::size_t>(lines > 1 ? k : 0)], sizeof v);
    return v;
  };
  const U4 l0 = load(0), l1 = load(1), l2 = load(2), l3 = load(3);
  const U4 hi01 = __builtin_shufflevector(l0, l1, 1, 3, 5, 7),
           hi23 = __builtin_shufflevector(l2, l3, 1, 3, 5, 7);
  const U4 lo01 = __builtin_shufflevector(l0, l1, 0, 2, 4, 6),
           lo23 = __builtin_shufflevector(l2, l3, 0, 2, 4, 6);
  const U4 k0 = __builtin_shufflevector(hi01, hi23, 0, 2, 4, 6),
           k1 = __builtin_shufflevector(hi01, hi23, 1, 3, 5, 7);
  const U4 da = __builtin_shufflevector(lo01, lo23, 0, 2, 4, 6),
           db = __builtin_shufflevector(lo01, lo23, 1, 3, 5, 7);
  const U4 ka = k1 < k0 ? k1 : k0, kb = k1 < k0 ? k0 : k1;
  // The inverse of total_order_key, lane by lane.
  const U4 top = {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u};
  const F4 a = std::bit_cast<F4>(ka ^ (~std::bit_cast<U4>(std::bit_cast<I4>(ka) >> 31) | top));
  const F4 b = std::bit_cast<F4>(kb ^ (~std::bit_cast<U4>(std::bit_cast<I4>(kb) >> 31) | top));
  const F4 lo = vmax(a, splat(x_lo)), hi = vmin(b, splat(x_hi));
  I4 keep = hi > lo;
  if (!even_odd) keep &= std::bit_cast<I4>(((da ^ db) & 1u) != 0u);
  if (lane_mask(keep) == 0xF) {
    std::memcpy(los, &lo, sizeof lo);
    std::memcpy(his, &hi, sizeof hi);
    return static_cast<std::size_t>(lines);
  }
  std::size_t ns = 0;
  for (int k = 0; k < lines; ++k) {
    los[ns] = lo[k];
    his[ns] = hi[k];
    ns += keep[k] != 0 ? 1 : 0;
  }
  return ns;
}

// floor and ceil, exact for |v| <= 2^22: adding and taking away 1.5 · 2^23
// rounds to the nearest integer.
inline F4 vfloor(F4 v) {
  const F4 t = (v + splat(12582912.0f)) - splat(12582912.0f);
  return t > v ? t - splat(1.0f) : t;
}
inline F4 vceil(F4 v) {
  const F4 t = (v + splat(12582912.0f)) - splat(12582912.0f);
  return t < v ? t + splat(1.0f) : t;
}
// span_cover for four spans, each at its own pixel (a whole float).
inline F4 vspan_cover(F4 lo, F4 hi, F4 px) {
  return vmin(vmax(vmin(hi, px + splat(1.0f)) - vmax(lo, px), splat(0.0f)), splat(1.0f)) *
         splat(0.25f);
}

// Adds spans to the row, each counted `times` sub-lines over: only the
// pixels holding a span end get their shares, and the spans running on past
// them are counted. The shares of four spans are worked out side by side,
// then added in span order.
[[gnu::always_inline]] inline void add_spans_sparse(const CoverRow& row, const float* los,
                                                    const float* his, std::size_t ns,
                                                    std::uint32_t times, bool any_order,
                                                    Touched& touched) {
  Cell* const cells = row.cells;
  std::uint64_t* const marks = row.marks;
  const std::int64_t x0 = row.x0;
  const F4 weight = splat(static_cast<float>(times));
  std::int64_t lo_i = touched.lo, hi_i = touched.hi;
  for (std::size_t j = 0; j < ns; j += 4) {
    F4 lo, hi;
    std::memcpy(&lo, los + j, sizeof lo);
    std::memcpy(&hi, his + j, sizeof hi);
    const F4 fl = vfloor(lo);
    const F4 last = vmax(fl, vceil(hi) - splat(1.0f));
    const F4 c0 = vspan_cover(lo, hi, fl) * weight;
    const F4 c1 = last > fl ? vspan_cover(lo, hi, last) * weight : splat(0.0f);
    std::size_t n = std::min<std::size_t>(4, ns - j);
    if (n == 4 && any_order) {
      // Four spans from one pixel to one pixel (steep edges): their shares
      // go in at once, which the order cannot change here.
      const I4 same = (fl == splat(fl[0])) & (last == splat(last[0]));
      if (lane_mask(same) == 0xF) {
        const std::int64_t f = tarn::sat_cast<std::int64_t>(fl[0]),
                           l = tarn::sat_cast<std::int64_t>(last[0]);
        const auto i0 = static_cast<std::size_t>(f - x0), i1 = static_cast<std::size_t>(l - x0);
        const std::uint32_t more = l > f ? 4 * times : 0;
        cells[i0].cov += ((c0[0] + c0[1]) + c0[2]) + c0[3];
        cells[i0].counts += more;
        cells[i1].cov += ((c1[0] + c1[1]) + c1[2]) + c1[3];
        cells[i1].counts += more * ENDS;
        marks[i0 >> 6] |= std::uint64_t{1} << (i0 & 63);
        marks[i1 >> 6] |= std::uint64_t{1} << (i1 & 63);
        lo_i = std::min(lo_i, static_cast<std::int64_t>(i0));
        hi_i = std::max(hi_i, static_cast<std::int64_t>(i1));
        n = 0;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t f = tarn::sat_cast<std::int64_t>(fl[k]),
                         l = tarn::sat_cast<std::int64_t>(last[k]);
      const auto i0 = static_cast<std::size_t>(f - x0), i1 = static_cast<std::size_t>(l - x0);
      const std::uint32_t more = l > f ? times : 0;
      cells[i0].cov += c0[k];
      cells[i0].counts += more;
      cells[i1].cov += c1[k];
      cells[i1].counts += more * ENDS;
      marks[i0 >> 6] |= std::uint64_t{1} << (i0 & 63);
      marks[i1 >> 6] |= std::uint64_t{1} << (i1 & 63);
      lo_i = std::min(lo_i, static_cast<std::int64_t>(i0));
      hi_i = std::max(hi_i, static_cast<std::int64_t>(i1));
      if (f < 1 && l > f + 1 && l > -2) add_ordered_inside(cells, marks, x0, f, l);
    }
  }
  touched = {lo_i, hi_i};
}

// Adds spans to the row with every pixel summed on its own, in order.
void add_spans_dense(const CoverRow& row, const float* los, const float* his, std::size_t ns,
                     Touched& touched) {
  for (std::size_t j = 0; j < ns; ++j) {
    const std::int64_t fl = floor_px(los[j]);
    add_dense(row.cells, row.x0, row.x1, los[j], his[j], fl, std::max(fl, ceil_px(his[j]) - 1),
              touched.lo, touched.hi);
  }
}

// Neighbouring pixels of equal byte form one run; a run of byte 0 is not
// reported. Bytes are carried as whole floats (coverage_level).
class Runs {
 public:
  // With `record`, every run is also kept there.
  Runs(std::int32_t row, std::int64_t x0,
       FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> cb, std::vector<Run>* record)
      : cb_(cb), record_(record), x0_(x0), row_(row) {}
  // Pixels [a, e) of one byte; a is where the pixels so far end.
  void put(std::int64_t a, std::int64_t e, float level) {
    if (level == level_) {
      end_ = e;
      return;
    }
    flush();
    start_ = a;
    end_ = e;
    level_ = level;
  }
  void flush() {
    if (level_ != 0) {
      const Run run{static_cast<std::int32_t>(x0_ + start_), static_cast<std::int32_t>(x0_ + end_),
                    level_ / 255.0f};
      cb_(row_, run.x0, run.x1, run.alpha);
      if (record_ != nullptr) record_->push_back(run);
    }
  }

 private:
  FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> cb_;
  std::vector<Run>* record_;
  std::int64_t x0_;
  std::int64_t start_ = 0, end_ = 0;
  std::int32_t row_;
  float level_ = 0;
};

// The coverage bytes of a multiple of a quarter, 0 to 4 quarters.
constexpr std::array<float, 5> QUARTER_LEVELS = {0, 64, 128, 191, 255};
static_assert(QUARTER_LEVELS[1] == coverage_level(0.25f) &&
              QUARTER_LEVELS[2] == coverage_level(0.5f) &&
              QUARTER_LEVELS[3] == coverage_level(0.75f) &&
              QUARTER_LEVELS[4] == coverage_level(1.0f));
static_assert(coverage_level(0.5f / 255.0f) == 1.0f && coverage_level(0.4999f / 255.0f) == 0.0f &&
              coverage_level(2.5f / 255.0f) == 3.0f && coverage_level(254.5f / 255.0f) == 255.0f &&
              coverage_level(2.0f) == 255.0f && coverage_level(-1.0f) == 0.0f);

// One row's runs from the pixels holding span ends, walked through their
// bits; the pixels between two of them are covered by the spans running on
// past the first, a quarter each. The cells and bits are cleared on the way.
template <bool ORDERED>
void emit_sparse(const CoverRow& row, std::int32_t r, Touched t,
                 FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
                 std::vector<Run>* record) {
  static constexpr std::array<float, 5> quarters = {0, 0.25f, 0.5f, 0.75f, 1.0f};
  Cell* const cells = row.cells;
  std::uint64_t* const marks = row.marks;
  const std::int64_t x0 = row.x0;
  Runs runs(r, x0, callback, record);
  std::size_t inside = 0;    // spans running on past the last pixel visited, at most 4
  std::int64_t next = t.lo;  // the first pixel not yet emitted
  for (std::int64_t w = t.lo >> 6; w <= t.hi >> 6; ++w) {
    std::uint64_t bits = marks[w];
    marks[w] = 0;
    while (bits != 0) {
      const std::int64_t i = w * 64 + std::countr_zero(bits);
      bits &= bits - 1;
      if (i > next) runs.put(next, i, QUARTER_LEVELS[inside]);
      const Cell c = cells[i];
      cells[i] = {};
      inside = std::min<std::size_t>(inside - c.counts / ENDS, 4);
      const float cov = c.cov + (ORDERED && ordered_column(x0 + i) ? 0.0f : quarters[inside]);
      runs.put(i, i + 1, coverage_level(cov));
      inside = std::min<std::size_t>(inside + c.counts % ENDS, 4);
      next = i + 1;
    }
  }
  runs.flush();
}

// One row's runs with every pixel summed on its own.
void emit_dense(const CoverRow& row, std::int32_t r, Touched t,
                FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
                std::vector<Run>* record) {
  Runs runs(r, row.x0, callback, record);
  for (std::int64_t i = t.lo; i <= t.hi; ++i) {
    runs.put(i, i + 1, coverage_level(row.cells[i].cov));
    row.cells[i].cov = 0;
  }
  runs.flush();
}

}  // namespace

void fill_spans(const Polylines& polys, bool even_odd, const Rect& clip,
                FnRef<void(std::int32_t, float, float)> callback) {
  if (has_nan(clip)) return;
  ScratchLease lease;
  Scratch& m = *lease;
  Bounds b;
  m.open_right = false;
  std::uint32_t ne = gather(polys, m.edges, b);
  const float cx0 = clip.x, cx1 = clip.x + clip.w;
  const float y_end = std::min(b.ymax, clip.y + clip.h);
  const std::int64_t r0 = tarn::sat_floor<std::int32_t>(std::max(b.ymin, clip.y));
  const std::int64_t rows = row_count(r0, y_end);
  if (ne == 0 || rows == 0) return;
  if (b.xmin < cx0 || b.xmax > cx1) ne = trim_columns(m, ne, cx0, cx1);
  bucket(m, ne, r0, rows, 0.5f);
  if (m.active.size() < ne) m.active.resize(ne);
  m.n_active = 0;
  for (std::int64_t r = r0; r < r0 + rows; ++r) {
    const float fr = static_cast<float>(r);
    if (!(fr < y_end)) break;
    const auto row = static_cast<std::int32_t>(r);
    const std::size_t n = scan_row1(m, r - r0, fr + 0.5f);
    float covered = -std::numeric_limits<float>::infinity();  // where the row's last span ends
    spans_of(m.xs.data(), n, even_odd, m.open_right, [&](float lo, float hi) {
      lo = lo < cx0 ? cx0 : lo;
      hi = hi > cx1 ? cx1 : hi;
      if (!(hi > lo)) return;
      // A sliver between two pixel centres still marks the pixel it lies in,
      // from where the span before it ends, so that spans stay in order.
      if (std::ceil(hi - 0.5f) <= std::ceil(lo - 0.5f)) {
        const float mid = std::floor((lo + hi) * 0.5f);
        lo = std::max(std::max(mid, cx0), covered);
        hi = std::min(mid + 1.0f, cx1);
        if (!(hi > lo)) return;
      }
      covered = hi;
      callback(row, lo, hi);
    });
  }
}

// Per row, four sub-lines give spans; a pixel's coverage is the sum of each
// touching span's exact horizontal share times a quarter. A pixel that holds
// no span end is either untouched or wholly inside some spans (a multiple of
// a quarter), so only pixels holding a span end get a coverage sum of their
// own: the row is walked from one such pixel to the next through a bit per
// pixel, and a count of the spans running on past each one gives the
// coverage of the pixels in between. Near column 0 the sums are formed in
// the order of the plain algorithm (sub-line, then span); elsewhere the order
// cannot change them (see ordered_column). Far from the origin every pixel
// is summed one by one, in that order.
void fill_spans_aa(const Polylines& polys, bool even_odd, const Rect& clip,
                   FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  if (has_nan(clip)) return;
  ScratchLease lease;
  Scratch& m = *lease;
  Bounds b;
  m.open_right = false;
  std::uint32_t ne = gather(polys, m.edges, b);
  const float x_lo = std::max(b.xmin, clip.x), x_hi = std::min(b.xmax, clip.x + clip.w);
  const float y_lo = std::max(b.ymin, clip.y), y_hi = std::min(b.ymax, clip.y + clip.h);
  if (ne == 0 || !(x_lo <= x_hi) || !(y_lo <= y_hi)) return;
  if (b.xmin < x_lo || b.xmax > x_hi) ne = trim_columns(m, ne, x_lo, x_hi);
  const std::int64_t x0 = tarn::sat_floor<std::int32_t>(x_lo);
  const std::int64_t x1_all = tarn::sat_ceil<std::int32_t>(x_hi);
  const std::int64_t x1 = std::min(x1_all, x0 + MAX_EXTENT);
  if (x1 - x0 < 1) return;
  std::int64_t r0 = tarn::sat_floor<std::int32_t>(y_lo);
  std::int64_t rows = row_count(r0, y_hi);
  // A first row whose sub-lines all lie above the clip draws nothing; the
  // scan starts below it, so that every row it carries over from scans its
  // last sub-line.
  if (rows > 0 && !(y_lo <= static_cast<float>(r0) + 0.875f)) {
    ++r0;
    --rows;
  }
  if (rows == 0) return;
  bucket(m, ne, r0, rows, 0.875f);
  if (m.active.size() < ne) m.active.resize(ne);
  m.n_active = 0;

  const bool sparse = x0 >= -EXACT_LIMIT && x1_all <= EXACT_LIMIT && x1 == x1_all;
  const bool no_ordered_columns = x0 > 1 || x1 <= -2;
  const auto width = static_cast<std::size_t>(x1 - x0);
  if (!m.clean) {
    m.cells.clear();
    m.marks.clear();
  }
  m.clean = false;
  if (m.cells.size() < width) m.cells.resize(width);
  if (m.marks.size() < width / 64 + 1) m.marks.resize(width / 64 + 1);
  const CoverRow cover{m.cells.data(), m.marks.data(), x0, x1, x_lo, x_hi};

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const F4 offsets = {0.125f, 0.375f, 0.625f, 0.875f};  // (i + 0.5) × 0.25
  const F4 nans = {nan, nan, nan, nan};
  bool repeat = false;  // the last row's runs stand for this one too, if it has no new edges
  for (std::int64_t r = r0; r < r0 + rows; ++r) {
    const float fr = static_cast<float>(r);
    if (!(fr < y_hi)) break;
    const F4 s = fr + offsets;
    const auto row = static_cast<std::int32_t>(r);
    const I4 scanned = (y_lo <= s) & (s < y_hi);
    const bool full = lane_mask(scanned) == 0xF;  // all four sub-lines are scanned
    if (repeat && full && repeats(m, r - r0, fr + 0.875f)) {
      for (const Run& run : m.replay) callback(row, run.x0, run.x1, run.alpha);
      continue;
    }
    const RowCrossings rc = scan_row4(m, r - r0, scanned ? s : nans);
    // Vertical edges cross every line at the same x; while they alone are
    // active, cross every line, and none joins or leaves, every row is the
    // same.
    repeat = full && rc.n[0] == rc.active && rc.n[1] == rc.active && rc.n[2] == rc.active &&
             rc.n[3] == rc.active && all_vertical(m);
    std::vector<Run>* const record = repeat ? &m.replay : nullptr;
    m.replay.clear();
    if (rc.n[0] + rc.n[1] + rc.n[2] + rc.n[3] == 0) continue;
    Touched t;
    // Four equal sub-lines: each share counted four times over at once,
    // which is exact away from the ordered columns.
    const bool once = rc.same && sparse && no_ordered_columns;
    float* const los = m.span_lo.data();
    float* const his = m.span_hi.data();
    const std::size_t ns = rc.pairs
                               ? pair_spans(rc, once ? 1 : 4, even_odd, x_lo, x_hi, los, his)
                               : collect_spans(rc, once ? 1 : 4, even_odd, x_lo, x_hi, los, his);
    if (ns == 0) continue;
    if (!sparse) {
      add_spans_dense(cover, los, his, ns, t);
      emit_dense(cover, row, t, callback, record);
      continue;
    }
    add_spans_sparse(cover, los, his, ns, once ? 4 : 1, no_ordered_columns, t);
    if (no_ordered_columns) {
      emit_sparse<false>(cover, row, t, callback, record);
    } else {
      emit_sparse<true>(cover, row, t, callback, record);
    }
  }
  m.clean = true;
}

// ---------------------------------------------------------------------------
// Masks

SpanMask SpanMask::from_polys(const Polylines& polys, const Rect& clip) {
  SpanMask m;
  m.first_row = tarn::sat_floor<std::int32_t>(clip.y);
  const std::int64_t n = std::clamp<std::int64_t>(
      std::int64_t{tarn::sat_ceil<std::int32_t>(clip.y + clip.h)} - m.first_row, 0, MAX_EXTENT);
  m.rows.resize(static_cast<std::size_t>(n));
  fill_spans(polys, false, clip, [&](std::int32_t r, float lo, float hi) {
    const std::int64_t i = std::int64_t{r} - m.first_row;
    if (i >= 0 && i < n) m.rows[static_cast<std::size_t>(i)].push_back({lo, hi});
  });
  return m;
}

SpanMask SpanMask::build(const std::vector<std::shared_ptr<const Polylines>>& paths,
                         const Rect& clip, float sx, float sy) {
  auto scaled = [&](const Polylines& src) {
    Polylines out = src;
    for (Polyline& pl : out) {
      for (Vec2& p : pl) p = {p.x * sx, p.y * sy};
    }
    return from_polys(out, clip);
  };
  if (paths.empty()) return from_polys({}, clip);
  SpanMask m = scaled(*paths.front());
  std::vector<Span> cut;
  for (std::size_t pi = 1; pi < paths.size(); ++pi) {
    const SpanMask n = scaled(*paths[pi]);
    const std::int64_t shift = std::int64_t{m.first_row} - n.first_row;
    for (std::size_t i = 0; i < m.rows.size(); ++i) {
      std::vector<Span>& row = m.rows[i];
      if (row.empty()) continue;
      const std::int64_t j = static_cast<std::int64_t>(i) + shift;
      cut.clear();
      if (j >= 0 && j < static_cast<std::int64_t>(n.rows.size())) {
        for (const Span& a : row) {
          for (const Span& b : n.rows[static_cast<std::size_t>(j)]) {
            const float lo = std::max(a.start, b.start), hi = std::min(a.end, b.end);
            if (hi > lo) cut.push_back({lo, hi});
          }
        }
      }
      row.swap(cut);
    }
  }
  return m;
}

bool SpanMask::contains(float x, float y) const {
  const std::int64_t i = std::int64_t{tarn::sat_floor<std::int32_t>(y)} - first_row;
  if (std::isnan(y) || i < 0 || i >= static_cast<std::int64_t>(rows.size())) return false;
  const float centre = std::floor(x) + 0.5f;
  for (const Span& s : rows[static_cast<std::size_t>(i)]) {
    if (centre >= s.start && centre < s.end) return true;
  }
  return false;
}

void SpanMask::clip_span(std::int32_t row, float x0, float x1,
                         FnRef<void(float, float)> callback) const {
  const std::int64_t i = std::int64_t{row} - first_row;
  if (i < 0 || i >= static_cast<std::int64_t>(rows.size())) return;
  for (const Span& s : rows[static_cast<std::size_t>(i)]) {
    const float lo = std::max(x0, s.start), hi = std::min(x1, s.end);
    if (hi > lo) callback(lo, hi);
  }
}

// ---------------------------------------------------------------------------
// Strokes

namespace {

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, float k) { return {a.x * k, a.y * k}; }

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
