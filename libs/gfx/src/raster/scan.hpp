#pragma once
// The edge list and crossing scan that both fillers share: edges gathered
// from the polylines, taken in row by row, and the sorted crossings of each
// sample line. Private to the scan converter.
#include <gfx/raster.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <tarn/saturate.hpp>
#include <tarn/saturate_lanes.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gfx::raster::detail {

// Widest row and most rows one call works on; only absurd clip rectangles
// reach them, and drawing beyond them is cut off.
constexpr std::int64_t MAX_EXTENT = std::int64_t{1} << 22;

inline bool has_nan(const Rect& r) {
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

// Whole floats as integers, lane by lane, through the saturating conversion:
// a value out of range or NaN can never index past a row table.
inline I4 whole_to_int(F4 v) { return tarn::sat_cast_i32x4(v); }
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

// The thread's working memory while it is free, fresh memory otherwise.
// Defined beside the thread's memory itself, which no other file touches.
class ScratchLease {
 public:
  ScratchLease();
  ~ScratchLease();
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& operator*() const { return *s_; }

 private:
  static thread_local Scratch shared_;
  static thread_local bool busy_;
  Scratch* s_;
  std::unique_ptr<Scratch> own_;
};

struct Bounds {
  float xmin, xmax, ymin, ymax;
};

// The edges of all polylines in gathering order, and the bounds of their
// points (see scan.cpp).
std::uint32_t gather(const Polylines& polys, std::vector<Edge>& edges, Bounds& b);
// Edges wholly left or right of the columns [left, right] (see scan.cpp).
std::uint32_t trim_columns(Scratch& s, std::uint32_t n, float left, float right);
// Sorts the edges into the rows they are taken in at (see scan.cpp).
void bucket(Scratch& s, std::uint32_t n, std::int64_t r0, std::int64_t rows, float last_offset);
void sort_keys_long(std::uint64_t* k, std::size_t n);
void grow_lines(Scratch& s, std::size_t na);

// Keys are unique, so any sort gives the one order; up to four keys go
// through a sorting network without branches.
inline void sort_keys(std::uint64_t* k, std::size_t n) {
  auto order = [k](std::size_t i, std::size_t j) __attribute__((always_inline)) {
    const std::uint64_t a = k[i], b = k[j];
    k[i] = std::min(a, b);
    k[j] = std::max(a, b);
  };
  if (n > 4) return sort_keys_long(k, n);
  if (n == 4) {
    order(0, 1);
    order(2, 3);
    order(0, 2);
    order(1, 3);
    order(1, 2);
  } else if (n == 3) {
    order(0, 1);
    order(1, 2);
    order(0, 1);
  } else if (n == 2) {
    order(0, 1);
  }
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
[[gnu::always_inline]] inline std::size_t scan_row1(Scratch& s, std::int64_t b, float line) {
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
[[gnu::always_inline]] inline RowCrossings scan_row4(Scratch& s, std::int64_t b, F4 lines) {
  begin_row(s, b);
  const Edge* edges = s.edges.data();
  std::uint64_t* o0 = s.xs.data();
  std::uint64_t* o1 = o0 + s.lane;
  std::uint64_t* o2 = o1 + s.lane;
  std::uint64_t* o3 = o2 + s.lane;
  std::uint32_t* const act = s.active.data();
  const std::size_t na = s.n_active;
  // How many crossings each line has so far, one lane per line.
  I4 count = {0, 0, 0, 0};
  for (std::size_t j = 0; j < na; ++j) {
    const std::uint32_t ei = act[j];
    // The edge in two loads, each field then spread over four lanes.
    F4 head, tail;
    std::memcpy(&head, &edges[ei], sizeof head);
    std::memcpy(&tail, reinterpret_cast<const char*>(&edges[ei]) + sizeof head, sizeof tail);
    const F4 ax = __builtin_shufflevector(head, head, 0, 0, 0, 0);
    const F4 ay = __builtin_shufflevector(head, head, 1, 1, 1, 1);
    const F4 dx = __builtin_shufflevector(head, head, 2, 2, 2, 2);
    const F4 dy = __builtin_shufflevector(head, head, 3, 3, 3, 3);
    const F4 ymin = __builtin_shufflevector(tail, tail, 0, 0, 0, 0);
    const F4 ymax = __builtin_shufflevector(tail, tail, 1, 1, 1, 1);
    const F4 x = ax + (lines - ay) / dy * dx;
    const I4 in = (ymin <= lines) & (lines < ymax);
    const U4 bits = std::bit_cast<U4>(x);
    const U4 key = bits ^ (std::bit_cast<U4>(std::bit_cast<I4>(bits) >> 31) | 0x80000000u);
    // Each key above the edge's low word: the 64-bit keys of lines 0, 1 and 2, 3.
    const U4 t = std::bit_cast<U4>(tail);
    const U4 low = __builtin_shufflevector(t, t, 3, 3, 3, 3);
    const U2 k01 = std::bit_cast<U2>(__builtin_shufflevector(low, key, 0, 4, 1, 5));
    const U2 k23 = std::bit_cast<U2>(__builtin_shufflevector(low, key, 2, 6, 3, 7));
    const I4 at = count;
    o0[static_cast<std::uint32_t>(at[0])] = k01[0];
    o1[static_cast<std::uint32_t>(at[1])] = k01[1];
    o2[static_cast<std::uint32_t>(at[2])] = k23[0];
    o3[static_cast<std::uint32_t>(at[3])] = k23[1];
    // The edges crossing the last line, compacted in place in scan order:
    // what carry() makes of the last line's list while it is left unsorted.
    act[static_cast<std::uint32_t>(at[3])] = ei;
    count -= in;  // a true lane is -1
  }
  const auto n0 = static_cast<std::size_t>(static_cast<std::uint32_t>(count[0]));
  const auto n1 = static_cast<std::size_t>(static_cast<std::uint32_t>(count[1]));
  const auto n2 = static_cast<std::size_t>(static_cast<std::uint32_t>(count[2]));
  const auto n3 = static_cast<std::size_t>(static_cast<std::uint32_t>(count[3]));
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
inline std::int64_t row_count(std::int64_t r0, float y_end) {
  const std::int64_t end = tarn::sat_ceil<std::int32_t>(y_end);
  return std::clamp<std::int64_t>(end - r0, 0, MAX_EXTENT);
}

}  // namespace gfx::raster::detail
