#pragma once
// The edge list and crossing scan that both fillers share: edges gathered
// from the polylines, the crossings of each sample line put into its list
// band by band, and the sort of those lists. Private to the scan converter.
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

// The hot loops are built three times, for AVX-512, for AVX2 and for the
// x86-64 baseline, and the processor is asked once which one to run. Every
// operation in them is an IEEE one that rounds alike at any vector width (no
// fused multiply-add), so all give the very same output. The AVX-512 build
// keeps the loops' vector widths; what it gains is the unsigned 64-bit minimum
// and maximum, one instruction each in the sorting networks of crossing keys
// where AVX2 takes several, three-way logic for the selects, and twice the vector
// registers, which the gathering no longer spills. The choice is a plain
// branch rather than a loader-resolved clone: a resolver runs before the
// sanitizers' runtimes are up, and ThreadSanitizer's instrumentation of it
// crashes the program at load. Defining RASTER_BASELINE_ONLY runs the baseline
// alone; the environment's TARN_RASTER_ISA, "avx2" or "base", runs no better
// build than that one, so that the tests check every build on one machine. The
// answer is set as the program starts and read inline: the loops are chosen
// per call, and per row for the rows out of line. A fill before it is set
// takes the baseline.
enum class Isa : std::uint8_t { BASE, AVX2, AVX512 };
extern const Isa ISA;
inline bool use_avx512() { return ISA == Isa::AVX512; }
inline bool use_avx2() { return ISA == Isa::AVX2; }

// Defines `name(params)`, running `name##_body(args)` (an always-inlined
// function) in its AVX-512, AVX2 or baseline form.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define HOT_LOOP(name, params, args)                                                         \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512vl,avx512bw,avx512dq,avx512cd"))) \
  void name##_avx512 params { name##_body args; }                                            \
  __attribute__((target("avx2"))) void name##_avx2 params { name##_body args; }               \
  void name##_base params { name##_body args; }                                             \
  void name params {                                                                         \
    if (use_avx512()) {                                                                      \
      name##_avx512 args;                                                                    \
    } else if (use_avx2()) {                                                                 \
      name##_avx2 args;                                                                      \
    } else {                                                                                 \
      name##_base args;                                                                      \
    }                                                                                        \
  }
#else
#define HOT_LOOP(name, params, args) \
  void name params { name##_body args; }
#endif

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

// How many bits of a four-lane mask are set, by a table in one constant:
// the baseline has no popcount instruction, and calls a library routine.
inline unsigned lane_count(unsigned mask) {
  return static_cast<unsigned>((std::uint64_t{0x4332322132212110} >> (mask * 4)) & 0xF);
}

inline F4 splat(float v) { return F4{v, v, v, v}; }

// Whole floats as integers, lane by lane, through the saturating conversion:
// a value out of range or NaN can never index past a row table.
[[gnu::always_inline]] inline I4 whole_to_int(F4 v) { return tarn::sat_cast_i32x4(v); }
inline F4 vmin(F4 a, F4 b) { return b < a ? b : a; }  // std::min, lane by lane
inline F4 vmax(F4 a, F4 b) { return a < b ? b : a; }  // std::max, lane by lane

// The nearest integer, ties to even, exact for |v| <= 2^22: adding and
// taking away 1.5 · 2^23 rounds there. These are inlined by force, as the
// fill is past the compiler's inlining budget and a call costs more than
// their bodies.
[[gnu::always_inline]] inline F4 vnearest(F4 v) {
  return (v + splat(12582912.0f)) - splat(12582912.0f);
}
// floor, exact for |v| <= 2^22.
[[gnu::always_inline]] inline F4 vfloor(F4 v) {
  const F4 t = vnearest(v);
  return t > v ? t - splat(1.0f) : t;
}
// ceil, exact for |v| <= 2^22.
[[gnu::always_inline]] inline F4 vceil(F4 v) {
  const F4 t = vnearest(v);
  return t < v ? t + splat(1.0f) : t;
}

// A crossing is one 64-bit key: the IEEE 754 totalOrder of its x above, the
// edge's place among the gathered edges (which keep gathering order) and
// its direction below. Keys are unique, and sorting them is the stable
// totalOrder sort of the crossings in gathering order (polyline, then edge).
inline U4 total_order_keys(F4 x) {
  const U4 bits = std::bit_cast<U4>(x);
  return bits ^ (std::bit_cast<U4>(std::bit_cast<I4>(bits) >> 31) | 0x80000000u);
}
// total_order_keys of one x.
inline std::uint32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  return bits ^ (static_cast<std::uint32_t>(static_cast<std::int32_t>(bits) >> 31) | 0x80000000u);
}
inline float key_x(std::uint64_t key) {
  const auto k = static_cast<std::uint32_t>(key >> 32);
  return std::bit_cast<float>(
      k ^ (~static_cast<std::uint32_t>(static_cast<std::int32_t>(k) >> 31) | 0x80000000u));
}
// key_x of four keys' high words.
inline F4 keys_x(U4 k) {
  return std::bit_cast<F4>(k ^ (~std::bit_cast<U4>(std::bit_cast<I4>(k) >> 31) | 0x80000000u));
}
inline std::int32_t key_dir(std::uint64_t key) {
  return static_cast<std::int32_t>(key & 1) * 2 - 1;
}

// Gathering indices fit in a key's low word beside the direction.
constexpr std::size_t MAX_EDGES = std::size_t{1} << 31;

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
  // The edges that cross scanned lines, in gathering order, one array per
  // field: the first end a, b − a (dy > 0 for an edge running downwards)
  // and the scanned lines it crosses, [first, end). Edges that cross none
  // (horizontal ones among them) are left out; an edge's place here keeps
  // the gathering order, and stands for it in the crossing keys.
  std::vector<float> ax, ay, dx, dy;
  std::vector<std::uint32_t> first, end;
  std::vector<std::uint32_t> live;    // in several bands: the edges crossing the band's lines
  std::vector<std::uint32_t> order;   // in several bands: edge indices by their first band
  std::vector<std::uint32_t> starts;  // per band, where its edges end in `order`
  std::vector<std::uint32_t> line_n;  // per line of the band, how many crossings it has
  std::vector<std::uint32_t> line_end;  // per line of the band, where its crossings end in xs
  std::vector<float> heights;           // per line of the band, its height
  std::vector<std::uint64_t> xs;        // the crossings of the band, line by line
  std::vector<float> pair_x;            // in a band of pairs, each line's two x (see Bands::pair_down)
  std::vector<std::uint32_t> place;     // per edge, its place in the long list sorted last
  std::vector<std::uint64_t> spread;    // a long list in that list's order, with gaps
  std::vector<std::uint64_t> replay_keys;  // the crossings of the row whose runs are kept
  std::vector<float> span_lo, span_hi;     // one row's spans, clipped, room for all four lines
  std::vector<Run> replay;                 // the last row's runs, when the next may repeat them
  std::vector<Cell> cells;
  std::vector<std::uint64_t> marks;
  bool clean = true;  // false while a fill runs, and after one that threw
  bool open_right = false;  // edges right of the clip were dropped: a line's last span runs on

  std::size_t bytes() const {
    return (ax.capacity() + ay.capacity() + dx.capacity() + dy.capacity() + first.capacity() +
            end.capacity() + live.capacity() + order.capacity() + starts.capacity() +
            line_n.capacity() + line_end.capacity() + heights.capacity() + pair_x.capacity() +
            span_lo.capacity() + span_hi.capacity() + place.capacity()) * 4 +
           (xs.capacity() + spread.capacity() + replay_keys.capacity() + marks.capacity()) * 8 +
           replay.capacity() * sizeof(Run) + cells.capacity() * sizeof(Cell);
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

// The points of all polylines: their bounds with NaN coordinates passed
// over, how many edges they make, and whether a y is NaN.
struct Outline {
  float xmin, xmax, ymin, ymax;
  std::size_t edges;
  bool nan_y;
};
Outline survey(const Polylines& polys);

// The sample lines of a row, each in the middle of its share: four at
// (i + 0.5) × 0.25, or one.
inline constexpr std::array<float, 4> SUB_LINES = {0.125f, 0.375f, 0.625f, 0.875f};
inline constexpr std::array<float, 1> MID_LINE = {0.5f};
static_assert(
    [] {
      for (std::size_t i = 0; i < SUB_LINES.size(); ++i) {
        if (SUB_LINES[i] != (static_cast<float>(i) + 0.5f) / 4.0f) return false;
      }
      return MID_LINE[0] == 0.5f;
    }(),
    "first_lines_near counts lines in the middle of their shares");

// The sample lines of a fill: `per_row` of them (a power of two) in each
// of the rows r0, r0 + 1, ..., line l at height float(r0 + l / per_row) +
// offsets[l % per_row], as the scan computes it. Lines [begin, end) are
// scanned.
struct Lines {
  std::int64_t r0, rows;
  std::uint32_t per_row;
  const float* offsets;
  std::uint32_t begin = 0, end = 0;

  std::uint32_t count() const { return static_cast<std::uint32_t>(rows) * per_row; }
  // A shift and a mask: a division by per_row, unknown to the compiler,
  // held up every step of the searches.
  float height(std::uint32_t l) const {
    return static_cast<float>(r0 + (l >> std::countr_zero(per_row))) + offsets[l & (per_row - 1)];
  }
  // The first line at or below y (count() if none).
  std::uint32_t first_at(float y) const;
  // Scans the lines at or below y_lo and above y_hi: both ends in one go.
  void scan_between(float y_lo, float y_hi);
  // Whether the lines are SUB_LINES or MID_LINE in rows near the origin,
  // where first_lines_near finds them.
  bool near() const {
    constexpr std::int64_t NEAR = std::int64_t{1} << 19;
    return r0 >= -NEAR && r0 + rows <= NEAR &&
           ((per_row == 4 && offsets == SUB_LINES.data()) ||
            (per_row == 1 && offsets == MID_LINE.data()));
  }
};

// Lines::first_at of four heights held to [y_first, y_last], which lie in
// rows near the origin, the first at `top`. Line l lies (2l + 1) / 2P below
// top (P lines a row), so the lines above y are those with 2l + 1 below
// 2P (y − top): (ceil(2P y) − 2P top) / 2 of them, rounded down. Every step
// is exact while 2P y is within 2^22; a NaN height gives line 0.
template <std::uint32_t PER_ROW>
[[gnu::always_inline]] inline I4 first_lines_near(F4 top, F4 y_first, F4 y_last, F4 y) {
  constexpr float scale = 2.0f * static_cast<float>(PER_ROW);
  y = vmin(vmax(y, y_first), y_last);
  return whole_to_int(vceil(y * splat(scale)) - top * splat(scale)) >> 1;
}

// Edges wholly right of `right` are dropped and those wholly left of `left`
// stand in by vertical ones (see scan.cpp).
struct Columns {
  float left, right;
};

void sort_keys_long(std::uint64_t* k, std::size_t n);

// Sorting networks of six and eight keys: pairs of places to put in order,
// which the compiler unrolls into conditional moves on registers.
using Network = std::pair<int, int>;
inline constexpr std::array<Network, 12> SIX = {{{0, 5}, {1, 3}, {2, 4}, {1, 2}, {3, 4}, {0, 3},
                                                 {2, 5}, {0, 1}, {2, 3}, {4, 5}, {1, 2}, {3, 4}}};
inline constexpr std::array<Network, 19> EIGHT = {{{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5},
                                                   {2, 6}, {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7},
                                                   {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4},
                                                   {5, 6}}};

// Keys are unique, so any sort gives the one order; up to four keys go
// through a sorting network without branches, three of them with the
// largest key standing in for a fourth.
inline void sort_keys(std::uint64_t* k, std::size_t n) {
  // Keys in registers, so that the compiler swaps them by conditional
  // moves rather than branches.
  auto order = [](std::uint64_t& a, std::uint64_t& b) __attribute__((always_inline)) {
    const std::uint64_t lo = b < a ? b : a, hi = b < a ? a : b;
    a = lo;
    b = hi;
  };
  if (n > 4) return sort_keys_long(k, n);
  if (n < 2) return;
  std::uint64_t a = k[0], b = k[1];
  if (n == 2) {
    order(a, b);
  } else {
    std::uint64_t c = k[2], d = n == 4 ? k[3] : ~std::uint64_t{0};
    order(a, b);
    order(c, d);
    order(a, c);
    order(b, d);
    order(b, c);
    k[2] = c;
    if (n == 4) k[3] = d;
  }
  k[0] = a;
  k[1] = b;
}

// Sorts the crossing lists of a band line after line. Lines are sorted in
// order, and from one line to the next the edges mostly keep their order:
// a long list is first put in the order its edges had in the long list
// sorted before it (those that list did not have go after, as listed), so
// that the sort that finishes it has little left to do.
class LineSort {
 public:
  explicit LineSort(Scratch& s);
  void operator()(std::uint64_t* k, std::size_t n) {
    if (n <= LONG) return sort_keys(k, n);
    sort_long(k, n);
  }
  // A new band has overwritten the lists.
  void forget() { prev_n_ = 0; }

 private:
  static constexpr std::size_t LONG = 16;
  void sort_long(std::uint64_t* k, std::size_t n);
  Scratch& s_;
  const std::uint64_t* prev_ = nullptr;
  std::size_t prev_n_ = 0;
};

// The scan in bands of whole rows: every edge puts its crossings with a
// band's lines straight into the lists of the lines it crosses. A shape of
// few crossings is one band.
class Bands {
 public:
  // Gathers the edges of the polylines (surveyed as o), with those outside
  // `columns` trimmed, and plans the bands.
  Bands(Scratch& s, const Polylines& polys, const Outline& o, const Lines& lines,
        const Columns* columns);
  // Scans the next band: false once there is none. Its lines are [b0, b1).
  bool next();
  std::uint32_t b0 = 0, b1 = 0;

  // Line l's crossings (l in the band), unsorted; in a band of pairs()
  // they are in pair_down() and pair_up() instead.
  std::uint64_t* line(std::uint32_t l) const {
    return s_.xs.data() + (s_.line_end[l - b0] - s_.line_n[l - b0]);
  }
  std::size_t line_count(std::uint32_t l) const { return s_.line_n[l - b0]; }
  // The crossing counts of the band's lines, from b0.
  const std::uint32_t* counts() const { return s_.line_n.data(); }
  // Whether every line of the band has two crossings, one of an edge
  // running downwards and one of an edge running upwards. Such a line
  // holds one span, from the smaller x to the larger, by either rule.
  bool pairs() const { return pairs_; }
  // In a band of pairs(), the x of line l's crossing of the edge running
  // downwards at l − b0 of pair_down(), and of the one running upwards at
  // l − b0 of pair_up(): an edge's x on four lines are four floats side by
  // side, stored at once, and so are a row's.
  const float* pair_down() const { return s_.pair_x.data(); }
  const float* pair_up() const { return s_.pair_x.data() + up_; }

  // The scan of the band next() has planned, over the first n live edges,
  // or over all edges (see scan.cpp).
  template <bool LIVE>
  [[gnu::always_inline]] void scan(std::size_t n);

 private:
  std::uint32_t place_lines(std::uint32_t nl);
  Scratch& s_;
  const Lines& g_;
  std::size_t n_edges_ = 0;  // the edges that cross lines
  std::uint32_t first_ = 0, last_ = 0;  // the lines of all bands
  std::uint32_t height_ = 0;            // lines per band
  std::uint32_t bands_ = 0, band_ = 0;
  bool counted_ = false;  // the one band's lines were counted while gathering
  // Every line of the band has two crossings, one of an edge running
  // upwards and one of an edge running downwards (see place_lines).
  bool pairs_ = false;
  std::uint32_t up_ = 0;  // where pair_up() starts in pair_x
  bool nan_y_ = false;
  std::size_t n_live_ = 0;
};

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
