// Anti-aliased fill: four sample lines per row, summed into coverage per
// pixel and emitted as runs of equal coverage byte.
#include "raster/scan.hpp"

namespace gfx::raster {

using namespace detail;

namespace {

// The coverage byte, min(round(clamp(cov, 0, 1) × 255), 255) with halves
// rounded away from zero, as a whole float; worked out in floats alone, so
// no conversion stands between a sum and its run, and without a branch on
// the fraction. Adding and taking away 1.5 · 2^23 rounds to the nearest
// integer with ties to even (exact below 2^22); a tie that went down then
// goes up.
// `finite` says the sum cannot be NaN, which spares the test.
template <bool FINITE = false>
constexpr float coverage_level(float cov) {
  const float v = clamp_f(cov, 0.0f, 1.0f) * 255.0f;
  if (!FINITE && !(v == v)) return 0.0f;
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

// The crossings of one row's four sub-lines, each list sorted.
struct RowCrossings {
  std::array<const std::uint64_t*, 4> xs;
  std::array<std::size_t, 4> n;
  bool same;  // all four lines gathered the very same crossings (and so spans)
  bool open;  // a list may leave its last span unfinished (open_right)
};

// The crossings of a row's four sub-lines, listed one after the other from
// `lists` with counts n, each list sorted. When the four lists come out
// equal (vertical edges only), the first stands for all. Lists are compared
// unsorted: equal lists hold equal crossings (though equal crossings may
// come listed apart).
inline RowCrossings row_crossings(std::uint64_t* lists, I4 n4, bool open, LineSort& sort) {
  RowCrossings rc{};
  std::array<std::uint64_t*, 4> xs;
  for (std::uint32_t k = 0; k < 4; ++k) {
    xs[k] = lists;
    rc.n[k] = static_cast<std::uint32_t>(n4[k]);
    lists += rc.n[k];
  }
  const std::size_t n = rc.n[0];
  rc.open = open;
  bool same = n == rc.n[1] && n == rc.n[2] && n == rc.n[3];
  for (std::size_t j = 0; same && j < n; ++j) {
    same = xs[0][j] == xs[1][j] && xs[0][j] == xs[2][j] && xs[0][j] == xs[3][j];
  }
  rc.same = same;
  for (std::uint32_t k = 0; k < 4; ++k) {
    if (k == 0 || !same) sort(xs[k], rc.n[k]);
    rc.xs[k] = xs[same ? 0 : k];
  }
  return rc;
}

// Whether a row whose four lines agree (`same`), known by its first line's
// n keys, is the row whose runs were kept.
[[gnu::always_inline]] inline bool repeats_kept(const Scratch& m, bool same,
                                                const std::uint64_t* keys, std::size_t n) {
  return same && m.replay_keys.size() == n && std::equal(keys, keys + n, m.replay_keys.begin());
}

// Whether each of `lines` lines has as many spans, from where each line's
// spans end in the list of them all.
inline bool as_many_per_line(const std::array<std::size_t, 4>& ends, int lines) {
  return lines == 1 || (ends[1] == 2 * ends[0] && ends[2] == 3 * ends[0] && ends[3] == 4 * ends[0]);
}

// One row's spans, clipped to [x_lo, x_hi], sub-lines in order and each
// sub-line's spans in order, empty ones left out: [los, his) pairs.
// `equal` tells whether every line has as many.
inline std::size_t collect_spans(const RowCrossings& rc, int lines, bool even_odd, float x_lo,
                                 float x_hi, float* los, float* his, bool& equal) {
  std::size_t ns = 0;
  std::array<std::size_t, 4> ends{};
  for (int k = 0; k < lines; ++k) {
    spans_of(rc.xs[k], rc.n[k], even_odd, rc.open, [&](float lo, float hi) {
      lo = max_f(lo, x_lo);
      hi = min_f(hi, x_hi);
      los[ns] = lo;
      his[ns] = hi;
      ns += hi > lo ? 1 : 0;
    });
    ends[static_cast<std::size_t>(k)] = ns;
  }
  equal = as_many_per_line(ends, lines);
  return ns;
}

// collect_spans for sub-lines of two crossings each, sorted or not, side by
// side: a line has one span from its smaller crossing to its larger, under
// the nonzero rule only when the two run opposite ways. Two crossings of
// equal x make an empty span in either order.
struct PairSpans {
  F4 lo, hi;
  I4 keep;
};
// A row's four lines of two crossings each, each line's two keys in one
// vector (low and high words of both), held in registers; and whether the
// four are equal.
struct PairLines {
  U4 l0, l1, l2, l3;
  bool same;
};
[[gnu::always_inline]] inline PairLines pair_lines(const std::uint64_t* lists) {
  PairLines p;
  std::memcpy(&p.l0, lists, sizeof p.l0);
  std::memcpy(&p.l1, lists + 2, sizeof p.l1);
  std::memcpy(&p.l2, lists + 4, sizeof p.l2);
  std::memcpy(&p.l3, lists + 6, sizeof p.l3);
  p.same = lane_mask(std::bit_cast<I4>(p.l0 == p.l1) & std::bit_cast<I4>(p.l0 == p.l2) &
                     std::bit_cast<I4>(p.l0 == p.l3)) == 0xF;
  return p;
}
// A row whose four lines agree keeps its runs for the rows that repeat it,
// known by its first line's n keys: where to keep them, or null when the
// lines differ and nothing is kept.
[[gnu::always_inline]] inline std::vector<Run>* keep_row(Scratch& m, const std::uint64_t* keys,
                                                         std::size_t n, bool same) {
  m.replay.clear();
  if (!same) {
    m.replay_keys.clear();
    return nullptr;
  }
  m.replay_keys.assign(keys, keys + n);
  return &m.replay;
}
// The spans of four lines of two crossings at x0 and x1, clipped: kept
// where they are not empty. Where a span is kept its ends are the smaller
// and the larger x whatever the order of the two; a NaN x leaves it empty,
// as it does sorted among the keys, and so do −0 and +0.
[[gnu::always_inline]] inline PairSpans pair_span(F4 x0, F4 x1, float x_lo, float x_hi) {
  PairSpans p{vmax(vmin(x0, x1), splat(x_lo)), vmin(vmax(x0, x1), splat(x_hi)), {}};
  p.keep = p.hi > p.lo;
  return p;
}
[[gnu::always_inline]] inline PairSpans pair_spans(const PairLines& pl, bool even_odd, float x_lo,
                                                   float x_hi) {
  const U4 l0 = pl.l0, l1 = pl.l1, l2 = pl.l2, l3 = pl.l3;
  const U4 hi01 = __builtin_shufflevector(l0, l1, 1, 3, 5, 7),
           hi23 = __builtin_shufflevector(l2, l3, 1, 3, 5, 7);
  const U4 lo01 = __builtin_shufflevector(l0, l1, 0, 2, 4, 6),
           lo23 = __builtin_shufflevector(l2, l3, 0, 2, 4, 6);
  const U4 k0 = __builtin_shufflevector(hi01, hi23, 0, 2, 4, 6),
           k1 = __builtin_shufflevector(hi01, hi23, 1, 3, 5, 7);
  const U4 da = __builtin_shufflevector(lo01, lo23, 0, 2, 4, 6),
           db = __builtin_shufflevector(lo01, lo23, 1, 3, 5, 7);
  PairSpans p = pair_span(keys_x(k0), keys_x(k1), x_lo, x_hi);
  if (!even_odd) p.keep &= std::bit_cast<I4>(((da ^ db) & 1u) != 0u);
  return p;
}

// The kept spans of the first `lines` lines, in order: collect_spans's
// result for lines of two crossings each.
inline std::size_t store_pair_spans(const PairSpans& p, std::size_t lines, float* los, float* his) {
  std::size_t ns = 0;
  for (std::size_t k = 0; k < lines; ++k) {
    los[ns] = p.lo[k];
    his[ns] = p.hi[k];
    ns += p.keep[k] != 0 ? 1 : 0;
  }
  return ns;
}

// span_cover for four spans, each at its own pixel (a whole float). This
// lane helper, and Runs' put and flush, are inlined by force: the fill is
// one function past the compiler's inlining budget, and a call costs more
// than their bodies.
[[gnu::always_inline]] inline F4 vspan_cover(F4 lo, F4 hi, F4 px) {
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
  // A row of at most 64 pixels, as most glyphs' are, has its marks in one
  // word, gathered in a register: every span's marks going through memory
  // made one chain of updates to that word.
  const bool one_word = row.x1 - row.x0 <= 64;
  std::uint64_t word = 0;
  auto mark = [&](std::size_t i) __attribute__((always_inline)) {
    if (one_word) {
      word |= std::uint64_t{1} << (i & 63);
    } else {
      marks[i >> 6] |= std::uint64_t{1} << (i & 63);
    }
  };
  for (std::size_t j = 0; j < ns; j += 4) {
    F4 lo, hi;
    std::memcpy(&lo, los + j, sizeof lo);
    std::memcpy(&hi, his + j, sizeof hi);
    const F4 fl = vfloor(lo);
    const F4 last = vmax(fl, vceil(hi) - splat(1.0f));
    const F4 c0 = vspan_cover(lo, hi, fl) * weight;
    const F4 c1 = last > fl ? vspan_cover(lo, hi, last) * weight : splat(0.0f);
    const I4 fi = whole_to_int(fl), li = whole_to_int(last);
    std::size_t n = std::min<std::size_t>(4, ns - j);
    if (n == 4 && any_order) {
      // Four spans from one pixel to one pixel (steep edges): their shares
      // go in at once, which the order cannot change here.
      const I4 same = (fl == splat(fl[0])) & (last == splat(last[0]));
      if (lane_mask(same) == 0xF) {
        const std::int64_t f = fi[0], l = li[0];
        const auto i0 = static_cast<std::size_t>(f - x0), i1 = static_cast<std::size_t>(l - x0);
        const std::uint32_t more = l > f ? 4 * times : 0;
        cells[i0].cov += ((c0[0] + c0[1]) + c0[2]) + c0[3];
        cells[i0].counts += more;
        cells[i1].cov += ((c1[0] + c1[1]) + c1[2]) + c1[3];
        cells[i1].counts += more * ENDS;
        mark(i0);
        mark(i1);
        lo_i = std::min(lo_i, static_cast<std::int64_t>(i0));
        hi_i = std::max(hi_i, static_cast<std::int64_t>(i1));
        n = 0;
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t f = fi[k], l = li[k];
      const auto i0 = static_cast<std::size_t>(f - x0), i1 = static_cast<std::size_t>(l - x0);
      const std::uint32_t more = l > f ? times : 0;
      cells[i0].cov += c0[k];
      cells[i0].counts += more;
      cells[i1].cov += c1[k];
      cells[i1].counts += more * ENDS;
      mark(i0);
      mark(i1);
      lo_i = std::min(lo_i, static_cast<std::int64_t>(i0));
      hi_i = std::max(hi_i, static_cast<std::int64_t>(i1));
      if (f < 1 && l > f + 1 && l > -2) add_ordered_inside(cells, marks, x0, f, l);
    }
  }
  marks[0] |= word;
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
// reported. Bytes are carried as whole floats (coverage_level). With RECORD,
// every run is also kept in `record`.
template <bool RECORD>
class Runs {
 public:
  Runs(std::int32_t row, std::int64_t x0,
       FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> cb, std::vector<Run>* record)
      : cb_(cb), record_(record), x0_(x0), row_(row) {}
  // Pixels [a, e) of one byte; a is where the pixels so far end.
  [[gnu::always_inline]] void put(std::int64_t a, std::int64_t e, float level) {
    const auto bits = std::bit_cast<std::uint32_t>(level);
    if (bits == level_) {
      end_ = e;
      return;
    }
    flush();
    start_ = a;
    end_ = e;
    level_ = bits;
  }
  [[gnu::always_inline]] void flush() {
    if (level_ != 0) {
      const Run run{static_cast<std::int32_t>(x0_ + start_), static_cast<std::int32_t>(x0_ + end_),
                    std::bit_cast<float>(level_) / 255.0f};
      cb_(row_, run.x0, run.x1, run.alpha);
      if constexpr (RECORD) record_->push_back(run);
    }
  }

 private:
  FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> cb_;
  std::vector<Run>* record_;
  std::int64_t x0_;
  std::int64_t start_ = 0, end_ = 0;
  std::int32_t row_;
  // The byte's bits, compared as an integer: a float comparison takes a
  // second branch for NaN, and bytes are never NaN or -0.
  std::uint32_t level_ = 0;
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
template <bool ORDERED, bool RECORD>
[[gnu::always_inline]] inline void emit_sparse(const CoverRow& row, std::int32_t r, Touched t,
                 FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
                 std::vector<Run>* record) {
  static constexpr std::array<float, 5> quarters = {0, 0.25f, 0.5f, 0.75f, 1.0f};
  Cell* const cells = row.cells;
  std::uint64_t* const marks = row.marks;
  const std::int64_t x0 = row.x0;
  Runs<RECORD> runs(r, x0, callback, record);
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
      // The shares of spans clipped to finite bounds: never NaN.
      runs.put(i, i + 1, coverage_level<true>(cov));
      inside = std::min<std::size_t>(inside + c.counts % ENDS, 4);
      next = i + 1;
    }
  }
  runs.flush();
}

// One row's runs with every pixel summed on its own.
template <bool RECORD>
[[gnu::always_inline]] inline void emit_dense(const CoverRow& row, std::int32_t r, Touched t,
                FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
                std::vector<Run>* record) {
  Runs<RECORD> runs(r, row.x0, callback, record);
  for (std::int64_t i = t.lo; i <= t.hi; ++i) {
    runs.put(i, i + 1, coverage_level(row.cells[i].cov));
    row.cells[i].cov = 0;
  }
  runs.flush();
}

// The coverage bytes of four coverage sums, coverage_level<true> lane by
// lane. With IN_UNIT the sums lie in [0, 1] already, and the clamp, which
// would only lengthen the wait for the bytes, is left out.
template <bool IN_UNIT = false>
[[gnu::always_inline]] inline F4 coverage_levels(F4 cov) {
  const F4 v = (IN_UNIT ? cov : vmin(vmax(cov, splat(0.0f)), splat(1.0f))) * splat(255.0f);
  const F4 t = vnearest(v);
  return t + std::bit_cast<F4>(std::bit_cast<U4>(v - t == splat(0.5f)) &
                               std::bit_cast<U4>(splat(1.0f)));
}
[[gnu::always_inline]] inline float lanes_min(F4 v) {
  v = vmin(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
  return min_f(v[0], v[1]);
}
[[gnu::always_inline]] inline float lanes_max(F4 v) {
  v = vmax(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
  return max_f(v[0], v[1]);
}
[[gnu::always_inline]] inline F4 select(I4 mask, F4 a, F4 b) {
  return std::bit_cast<F4>((std::bit_cast<U4>(a) & std::bit_cast<U4>(mask)) |
                           (std::bit_cast<U4>(b) & ~std::bit_cast<U4>(mask)));
}

// Rows of simple shape, which are most: every line has the same number m of
// spans, and the j-th spans of the four lines (a group) begin within two
// pixels and end within two pixels, all of those left of all of these and
// right of the group before. Away from the ordered columns a pixel's
// coverage is, exactly, the shares of the spans that begin or end in it
// plus a quarter for each span running across it, as emit_sparse works it
// out; here that is at most two pixels on either side of a group, each a
// sum over the four lines, and full coverage between them, all worked out
// in registers. With one_line, the first line's spans stand for all four.
// Returns false, having emitted nothing, for other rows.
constexpr std::size_t MAX_GROUPS = 4;

// One group: the coverage bytes of pixels a, a + 1, c and c + 1, and its
// first and last begin pixel (a, b) and end pixel (c, d); false if its
// pixels are not as emit_simple_row needs them, right of pixel `after`.
// With MASKED, only the lines of `keep` have a span in the group, and the
// others' lo and hi are passed over.
struct Zone {
  F4 levels;
  std::int32_t a, b, c, d;
};
// The first half of zone_of, which decides: the group's first and last
// pixels, and a, b, c and d as whole floats.
struct ZoneEnds {
  F4 first, last, ends;
};
template <bool MASKED = false>
[[gnu::always_inline]] inline bool zone_ends(F4 lo, F4 hi, float after, ZoneEnds& z, float& d_out,
                                             I4 keep = I4{-1, -1, -1, -1}) {
  const F4 first = vfloor(lo), last = vmax(first, vceil(hi) - splat(1.0f));
  // The least and greatest first and last pixels, both reduced at once.
  F4 low_first = first, low_last = last, high_first = first, high_last = last;
  if constexpr (MASKED) {
    const F4 none = splat(std::numeric_limits<float>::infinity());
    low_first = select(keep, first, none);
    low_last = select(keep, last, none);
    high_first = select(keep, first, -none);
    high_last = select(keep, last, -none);
  }
  F4 lows = vmin(__builtin_shufflevector(low_first, low_last, 0, 1, 4, 5),
                 __builtin_shufflevector(low_first, low_last, 2, 3, 6, 7));
  F4 highs = vmax(__builtin_shufflevector(high_first, high_last, 0, 1, 4, 5),
                  __builtin_shufflevector(high_first, high_last, 2, 3, 6, 7));
  lows = vmin(lows, __builtin_shufflevector(lows, lows, 1, 0, 3, 2));
  highs = vmax(highs, __builtin_shufflevector(highs, highs, 1, 0, 3, 2));
  const F4 ends_f = __builtin_shufflevector(lows, highs, 0, 4, 2, 6);
  // b − a and d − c at most 1, which for whole pixels is below 2, b left of
  // c, and a right of `after`, in one test: {b − a, d − c, b − c, after − a}
  // below {2, 2, 0, 0}.
  const F4 gaps = __builtin_shufflevector(ends_f, splat(after), 1, 3, 1, 4) -
                  __builtin_shufflevector(ends_f, ends_f, 0, 2, 2, 0);
  if (lane_mask(gaps < F4{2.0f, 2.0f, 0.0f, 0.0f}) != 0xF) return false;
  z = {first, last, ends_f};
  d_out = ends_f[3];
  return true;
}

// The second half: the group's pixel bytes, once every group of the row
// has passed the first, so that no byte is worked out for a row that goes
// another way.
template <bool MASKED = false>
[[gnu::always_inline]] inline void zone_levels(F4 lo, F4 hi, const ZoneEnds& e, Zone& z,
                                               I4 keep = I4{-1, -1, -1, -1}) {
  const F4 first = e.first, last = e.last;
  const float a = e.ends[0], c = e.ends[2];
  // Every span ends past the pixel after the one it begins in, so its share
  // of its first pixel runs from lo to that pixel's end and of its last from
  // that pixel's start to hi (span_cover's very differences, unclamped).
  const F4 c0 = ((first + splat(1.0f)) - lo) * splat(0.25f), c1 = (hi - last) * splat(0.25f);
  const F4 quarter = splat(0.25f);
  const I4 at_a = first == splat(a), at_c = last == splat(c);
  // Per line: its share of pixel a, of a + 1 (a quarter when it began in
  // a), of c (a quarter when it ends in c + 1) and of c + 1.
  F4 s0 = select(at_a, c0, splat(0.0f)), s1 = select(at_a, quarter, c0);
  F4 s2 = select(at_c, c1, quarter), s3 = select(at_c, splat(0.0f), c1);
  if constexpr (MASKED) {
    s0 = select(keep, s0, splat(0.0f));
    s1 = select(keep, s1, splat(0.0f));
    s2 = select(keep, s2, splat(0.0f));
    s3 = select(keep, s3, splat(0.0f));
  }
  // Sums over the lines, one pixel per lane: of four shares of at most a
  // quarter, none negative, so in [0, 1].
  const F4 t01 = __builtin_shufflevector(s0, s1, 0, 4, 1, 5);
  const F4 t23 = __builtin_shufflevector(s2, s3, 0, 4, 1, 5);
  const F4 u01 = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
  const F4 u23 = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
  z.levels = coverage_levels<true>((__builtin_shufflevector(t01, t23, 0, 1, 4, 5) +
                              __builtin_shufflevector(t01, t23, 2, 3, 6, 7)) +
                             (__builtin_shufflevector(u01, u23, 0, 1, 4, 5) +
                              __builtin_shufflevector(u01, u23, 2, 3, 6, 7)));
  const I4 ends = whole_to_int(e.ends);
  z.a = ends[0];
  z.b = ends[1];
  z.c = ends[2];
  z.d = ends[3];
}

template <bool MASKED = false>
[[gnu::always_inline]] inline bool zone_of(F4 lo, F4 hi, float after, Zone& z, float& d_out,
                                           I4 keep = I4{-1, -1, -1, -1}) {
  ZoneEnds e;
  if (!zone_ends<MASKED>(lo, hi, after, e, d_out, keep)) return false;
  zone_levels<MASKED>(lo, hi, e, z, keep);
  return true;
}

// A group's pixels; those inside all of its spans take `full`.
template <bool RECORD>
[[gnu::always_inline]] inline void emit_zone(Runs<RECORD>& runs, const Zone& z,
                                             float full = QUARTER_LEVELS[4]) {
  runs.put(z.a, z.a + 1, z.levels[0]);
  if (z.b > z.a) runs.put(z.b, z.b + 1, z.levels[1]);
  if (z.c > z.b + 1) runs.put(z.b + 1, z.c, full);
  runs.put(z.c, z.c + 1, z.levels[2]);
  if (z.d > z.c) runs.put(z.d, z.d + 1, z.levels[3]);
}

// A row of one span per line, lo to hi.
template <bool RECORD>
[[gnu::always_inline]] inline bool emit_simple_row(
    std::int32_t r, F4 lo, F4 hi, FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
    std::vector<Run>* record) {
  Zone z;
  float d;
  if (!zone_of(lo, hi, -std::numeric_limits<float>::infinity(), z, d)) return false;
  Runs<RECORD> runs(r, 0, callback, record);
  emit_zone(runs, z);
  runs.flush();
  return true;
}

template <bool RECORD>
[[gnu::always_inline]] inline bool emit_simple_row(
    std::int32_t r, const float* los, const float* his, std::size_t m, bool one_line,
    FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
    std::vector<Run>* record) {
  float d = -std::numeric_limits<float>::infinity();
  if (m == 1) {
    F4 lo, hi;
    if (one_line) {
      lo = splat(los[0]);
      hi = splat(his[0]);
    } else {
      std::memcpy(&lo, los, sizeof lo);
      std::memcpy(&hi, his, sizeof hi);
    }
    return emit_simple_row<RECORD>(r, lo, hi, callback, record);
  }
  if (m > MAX_GROUPS) return false;
  std::array<Zone, MAX_GROUPS> zones;
  std::array<ZoneEnds, MAX_GROUPS> ends;
  std::array<F4, MAX_GROUPS> lo, hi;
  const std::size_t step = one_line ? 0 : m;
  for (std::size_t j = 0; j < m; ++j) {
    lo[j] = F4{los[j], los[j + step], los[j + 2 * step], los[j + 3 * step]};
    hi[j] = F4{his[j], his[j + step], his[j + 2 * step], his[j + 3 * step]};
    if (!zone_ends(lo[j], hi[j], d, ends[j], d)) return false;
  }
  for (std::size_t j = 0; j < m; ++j) zone_levels(lo[j], hi[j], ends[j], zones[j]);
  Runs<RECORD> runs(r, 0, callback, record);
  for (std::size_t j = 0; j < m; ++j) {
    // Uncovered pixels since the group before.
    if (j > 0 && zones[j].a > zones[j - 1].d + 1) runs.put(zones[j - 1].d + 1, zones[j].a, 0.0f);
    emit_zone(runs, zones[j]);
  }
  runs.flush();
  return true;
}

// A row of at most two spans per line: the first spans of the lines of
// keep0 (lo0 to hi0) and the second spans of those of keep1 (lo1 to hi1),
// in registers. The pixels inside every span of a group take a quarter for
// each of its lines. Without MASKED, every line has both.
template <bool RECORD, bool MASKED>
[[gnu::always_inline]] inline bool emit_two_groups(
    std::int32_t r, F4 lo0, F4 hi0, I4 keep0, F4 lo1, F4 hi1, I4 keep1,
    FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback, std::vector<Run>* record) {
  const unsigned m0 = lane_mask(keep0), m1 = lane_mask(keep1);
  Zone z0{}, z1{};
  ZoneEnds e0{}, e1{};
  float d = -std::numeric_limits<float>::infinity();
  if (m0 == 0 || !zone_ends<MASKED>(lo0, hi0, d, e0, d, keep0)) return false;
  if (m1 != 0 && !zone_ends<MASKED>(lo1, hi1, d, e1, d, keep1)) return false;
  zone_levels<MASKED>(lo0, hi0, e0, z0, keep0);
  if (m1 != 0) zone_levels<MASKED>(lo1, hi1, e1, z1, keep1);
  Runs<RECORD> runs(r, 0, callback, record);
  emit_zone(runs, z0, QUARTER_LEVELS[lane_count(m0)]);
  if (m1 != 0) {
    if (z1.a > z0.d + 1) runs.put(z0.d + 1, z1.a, 0.0f);
    emit_zone(runs, z1, QUARTER_LEVELS[lane_count(m1)]);
  }
  runs.flush();
  return true;
}

// A row of one span per line whose ends spread wider than emit_simple_row
// takes, away from the ordered columns: the pixels holding span ends are
// visited in order, each summing the shares of the spans that begin or end
// in it and a quarter for each span running across it, and the pixels
// between take a quarter for each span running across them. When every
// span begins left of where any ends, as most such rows do, the pixels
// come in order from sorting the spans' first pixels and their last.
template <bool RECORD>
[[gnu::always_inline]] inline void wide_row(
    std::int32_t r, F4 lo, F4 hi, FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
    std::vector<Run>* record) {
  const F4 first = vfloor(lo), last = vmax(first, vceil(hi) - splat(1.0f));
  const F4 c0 = vspan_cover(lo, hi, first);
  const F4 c1 = select(last > first, vspan_cover(lo, hi, last), splat(0.0f));
  const F4 none = splat(std::numeric_limits<float>::infinity());
  Runs<RECORD> runs(r, 0, callback, record);
  const float b = lanes_max(first), c = lanes_min(last);
  if (b < c) {
    // Every span begins left of where any ends: the pixels they begin in,
    // in order, then those they end in. A pixel a span begun before lies
    // inside it; one a span ends after lies inside it too.
    std::array<float, 4> f, w, l, v;
    for (int k = 0; k < 4; ++k) {
      f[static_cast<std::size_t>(k)] = first[k];
      w[static_cast<std::size_t>(k)] = c0[k];
      l[static_cast<std::size_t>(k)] = last[k];
      v[static_cast<std::size_t>(k)] = c1[k];
    }
    // Pixels in order, each with its span's share of it.
    auto sort = [](std::array<float, 4>& key, std::array<float, 4>& with) __attribute__((always_inline)) {
      auto order = [&](std::size_t i, std::size_t j) __attribute__((always_inline)) {
        const bool swap = key[j] < key[i];
        const float ki = swap ? key[j] : key[i], kj = swap ? key[i] : key[j];
        const float wi = swap ? with[j] : with[i], wj = swap ? with[i] : with[j];
        key[i] = ki;
        key[j] = kj;
        with[i] = wi;
        with[j] = wj;
      };
      order(0, 1);
      order(2, 3);
      order(0, 2);
      order(1, 3);
      order(1, 2);
    };
    sort(f, w);
    sort(l, v);
    for (std::size_t i = 0; i < 4;) {
      const float at = f[i];
      float cov = 0.25f * static_cast<float>(i);
      for (; i < 4 && f[i] == at; ++i) cov += w[i];
      const std::int32_t px = tarn::sat_cast<std::int32_t>(at);
      runs.put(px, px + 1, coverage_level<true>(cov));
      const float to = i < 4 ? f[i] : c;
      if (to > at + 1.0f) runs.put(px + 1, tarn::sat_cast<std::int32_t>(to), QUARTER_LEVELS[i]);
    }
    for (std::size_t i = 0; i < 4;) {
      const float at = l[i];
      float cov = 0;
      for (; i < 4 && l[i] == at; ++i) cov += v[i];
      cov += 0.25f * static_cast<float>(4 - i);
      const std::int32_t px = tarn::sat_cast<std::int32_t>(at);
      runs.put(px, px + 1, coverage_level<true>(cov));
      if (i < 4 && l[i] > at + 1.0f) {
        runs.put(px + 1, tarn::sat_cast<std::int32_t>(l[i]), QUARTER_LEVELS[4 - i]);
      }
    }
    runs.flush();
    return;
  }
  float p = lanes_min(first);
  for (;;) {
    const F4 at = splat(p);
    const F4 shares = (select(first == at, c0, splat(0.0f)) + select(last == at, c1, splat(0.0f))) +
                      select((first < at) & (last > at), splat(0.25f), splat(0.0f));
    const float cov = (shares[0] + shares[1]) + (shares[2] + shares[3]);
    const std::int32_t px = tarn::sat_cast<std::int32_t>(p);
    runs.put(px, px + 1, coverage_level<true>(cov));
    const float q = lanes_min(vmin(select(first > at, first, none), select(last > at, last, none)));
    if (q == none[0]) break;
    if (q > p + 1.0f) {
      const unsigned across = lane_count(lane_mask((first <= at) & (last >= splat(q))));
      runs.put(px + 1, tarn::sat_cast<std::int32_t>(q), QUARTER_LEVELS[across]);
    }
    p = q;
  }
  runs.flush();
}

// Such rows are few, and out of line they leave the loops that take rows
// of spans in registers small.
[[gnu::always_inline]] inline void emit_wide_row_body(
    std::int32_t r, F4 lo, F4 hi, FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
    std::vector<Run>* record) {
  record != nullptr ? wide_row<true>(r, lo, hi, callback, record)
                    : wide_row<false>(r, lo, hi, callback, record);
}

HOT_LOOP(emit_wide_row,
         (std::int32_t r, F4 lo, F4 hi,
          FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
          std::vector<Run>* record),
         (r, lo, hi, callback, record))

// A row of one span per line, lo to hi, away from the ordered columns: its
// runs from registers, kept in `record` when it is not null.
[[gnu::always_inline]] inline void emit_span_row(
    std::int32_t r, F4 lo, F4 hi, FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback,
    std::vector<Run>* record) {
  if (record != nullptr ? !emit_simple_row<true>(r, lo, hi, callback, record)
                        : !emit_simple_row<false>(r, lo, hi, callback, record)) {
    emit_wide_row(r, lo, hi, callback, record);
  }
}

// The kept runs again, for a row with the very same crossings.
[[gnu::always_inline]] inline void replay_runs(
    const std::vector<Run>& runs, std::int32_t r,
    FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  for (const Run& run : runs) callback(r, run.x0, run.x1, run.alpha);
}

// Four keys: one per sub-line, or one line's four.
using Q4 = std::uint64_t __attribute__((vector_size(32)));
using U8 = std::uint32_t __attribute__((vector_size(32)));

// Four keys, one per lane: their x, whether each runs down, and the
// smaller of two in a and the larger in b, lane by lane.
[[gnu::always_inline]] inline F4 lanes_x(const Q4& k) {
  const U8 w = __builtin_bit_cast(U8, k);
  return keys_x(__builtin_shufflevector(w, w, 1, 3, 5, 7));
}
[[gnu::always_inline]] inline I4 lanes_down(const Q4& k) {
  const U8 w = __builtin_bit_cast(U8, k);
  return std::bit_cast<I4>(__builtin_shufflevector(w, w, 0, 2, 4, 6) & 1u);
}
// Each select takes its own comparison: the compiler makes the pair a
// minimum and a maximum where the processor has them (AVX-512), and one
// comparison where it does not; a comparison kept in a variable it lowers
// to the AVX2 form even there.
[[gnu::always_inline]] inline void order_lanes(Q4& a, Q4& b) {
  const Q4 lo = b < a ? b : a, hi = b < a ? a : b;
  a = lo;
  b = hi;
}

// The spans of a row of four crossings per line, worked out side by side
// (collect_spans's, without its winding loop): each line's keys sorted by
// a network across the four lines, then, the directions of a line's four
// crossings adding up to zero, under the nonzero rule two first crossings
// running the same way make one span from the first to the last (the
// winding runs 1, 2, 1), and otherwise, and always under even-odd, the
// first two make one span and the last two another. A line of two
// crossings, or none, comes filled up with the largest key, which sorts
// last and whose x is NaN, so that it makes no span. `valid` is false when
// some line's directions do not add up to zero (`n` has the lines' counts).
// The lines' sorted keys are left in `keys`, key i of line k at 4i + k.
struct QuadSpans {
  F4 lo0, hi0, lo1, hi1;
  I4 keep0, keep1;
  bool valid, same;
};
[[gnu::always_inline]] inline QuadSpans quad_spans(const std::uint64_t* lists, I4 n, bool even_odd,
                                                   float x_lo, float x_hi, Q4* keys) {
  Q4 l0, l1, l2, l3;
  std::memcpy(&l0, lists, sizeof l0);
  std::memcpy(&l1, lists + 4, sizeof l1);
  std::memcpy(&l2, lists + 8, sizeof l2);
  std::memcpy(&l3, lists + 12, sizeof l3);
  QuadSpans q;  // every field is set below; clearing it first costs a string store
  const auto eq = (l0 == l1) & (l0 == l2) & (l0 == l3);
  q.same = (eq[0] & eq[1] & eq[2] & eq[3]) != 0;
  // Key i of every line in one vector.
  const Q4 t0 = __builtin_shufflevector(l0, l1, 0, 4, 2, 6), t1 = __builtin_shufflevector(l0, l1, 1, 5, 3, 7);
  const Q4 t2 = __builtin_shufflevector(l2, l3, 0, 4, 2, 6), t3 = __builtin_shufflevector(l2, l3, 1, 5, 3, 7);
  Q4 k0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5), k2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  Q4 k1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5), k3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  order_lanes(k0, k1);
  order_lanes(k2, k3);
  order_lanes(k0, k2);
  order_lanes(k1, k3);
  order_lanes(k1, k2);
  keys[0] = k0;
  keys[1] = k1;
  keys[2] = k2;
  keys[3] = k3;
  const I4 d0 = lanes_down(k0), d1 = lanes_down(k1);
  // Half of a line's crossings run down, and so does every filler key.
  q.valid = even_odd || lane_mask((d0 + d1 + lanes_down(k2) + lanes_down(k3)) == 4 - (n >> 1)) == 0xF;
  const I4 one = even_odd ? I4{0, 0, 0, 0} : (d0 == d1);
  const F4 x0 = lanes_x(k0), x1 = lanes_x(k1), x2 = lanes_x(k2), x3 = lanes_x(k3);
  q.lo0 = vmax(x0, splat(x_lo));
  q.hi0 = vmin(select(one, x3, x1), splat(x_hi));
  q.lo1 = vmax(x2, splat(x_lo));
  q.hi1 = vmin(x3, splat(x_hi));
  q.keep0 = q.hi0 > q.lo0;
  q.keep1 = (q.hi1 > q.lo1) & ~one;
  return q;
}

// QuadSpans's spans of the first `lines` lines in collect_spans's order;
// `equal` tells whether every line has as many.
inline std::size_t store_quad_spans(const QuadSpans& q, int lines, float* los, float* his,
                                    bool& equal) {
  std::size_t ns = 0;
  std::array<std::size_t, 4> ends{};
  for (int k = 0; k < lines; ++k) {
    los[ns] = q.lo0[k];
    his[ns] = q.hi0[k];
    ns += q.keep0[k] != 0 ? 1 : 0;
    los[ns] = q.lo1[k];
    his[ns] = q.hi1[k];
    ns += q.keep1[k] != 0 ? 1 : 0;
    ends[static_cast<std::size_t>(k)] = ns;
  }
  equal = as_many_per_line(ends, lines);
  return ns;
}

// The spans of a row of N crossings in every line (six or eight, as
// letters of three stems or with holes give) when each line's crossings
// pair up, first with second, third with fourth and so on: always under
// even-odd, and under the nonzero rule when every pair runs opposite ways
// (the winding runs 1, 0, 1, 0...). The four lines' keys are sorted side by
// side by a network; span j of line k is lane k of lo[j] and hi[j]. False
// when a pair runs one way or some span is empty once clipped, for the
// general path to take. `first` is line 0's sorted keys; `same`, whether
// the four lines gathered the very same crossings.
template <std::size_t N>
struct PairedSpans {
  std::array<F4, N / 2> lo, hi;
  std::array<std::uint64_t, N> first;
  bool same;
};
template <std::size_t N, std::size_t C>
[[gnu::always_inline]] inline bool paired_spans(const std::uint64_t* lists, bool even_odd,
                                                float x_lo, float x_hi,
                                                const std::array<Network, C>& net,
                                                PairedSpans<N>& out) {
  std::array<Q4, N> k;
  // Key i of every line in one vector; the lines are equal when every key
  // is the same in all four.
  Q4 differ = {0, 0, 0, 0};
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint64_t key_i[4] = {lists[i], lists[N + i], lists[2 * N + i], lists[3 * N + i]};
    std::memcpy(&k[i], key_i, sizeof k[i]);
    differ |= k[i] ^ __builtin_shufflevector(k[i], k[i], 0, 0, 0, 0);
  }
  out.same = (differ[0] | differ[1] | differ[2] | differ[3]) == 0;
#pragma GCC unroll 32
  for (const auto& [a, b] : net) order_lanes(k[a], k[b]);
  for (std::size_t i = 0; i < N; ++i) out.first[i] = k[i][0];
  I4 fine = {-1, -1, -1, -1};
  for (std::size_t j = 0; j < N / 2; ++j) {
    if (!even_odd) fine &= lanes_down(k[2 * j]) != lanes_down(k[2 * j + 1]);
    out.lo[j] = vmax(lanes_x(k[2 * j]), splat(x_lo));
    out.hi[j] = vmin(lanes_x(k[2 * j + 1]), splat(x_hi));
    fine &= out.hi[j] > out.lo[j];
  }
  return lane_mask(fine) == 0xF;
}

// Rows of two crossings per line, away from the ordered columns and with
// no span left open, from `row` until `end`, a row of other counts or one
// whose spans some line lacks, which the row loop takes (`row` is left
// there): such rows, which convex outlines give, in a small loop of their
// own, whose state stays in registers. `lists` and `counts` are row's
// crossings and counts, which follow one another.
[[gnu::always_inline]] inline void pair_rows_body(
    const std::uint64_t* lists, const std::uint32_t* counts, std::int64_t& row, std::int64_t end,
    bool even_odd, float x_lo, float x_hi, Scratch& m,
    FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  const I4 twos = {2, 2, 2, 2};
  for (; row < end; ++row, lists += 8, counts += 4) {
    I4 n;
    std::memcpy(&n, counts, sizeof n);
    if (lane_mask(n == twos) != 0xF) return;
    const auto r = static_cast<std::int32_t>(row);
    const PairLines pl = pair_lines(lists);
    if (repeats_kept(m, pl.same, lists, 2)) {
      replay_runs(m.replay, r, callback);
      continue;
    }
    const PairSpans p = pair_spans(pl, even_odd, x_lo, x_hi);
    if (lane_mask(p.keep) != 0xF) return;
    emit_span_row(r, p.lo, p.hi, callback, keep_row(m, lists, 2, pl.same));
  }
}

HOT_LOOP(pair_rows,
         (const std::uint64_t* lists, const std::uint32_t* counts, std::int64_t& row, std::int64_t end,
          bool even_odd, float x_lo, float x_hi, Scratch& m,
          FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback),
         (lists, counts, row, end, even_odd, x_lo, x_hi, m, callback))

// A row of a band of pairs, from the x of its lines' crossings of edges
// running down and of those running up: the lines' spans, clipped, whether
// the four lines are equal, and the first line's two x as one word, which
// stands for the row's crossings when its runs are kept.
struct PairX {
  PairSpans p;
  bool same;
  std::uint64_t first;
};
[[gnu::always_inline]] inline PairX pair_x_spans(const float* down, const float* up, float x_lo,
                                                 float x_hi) {
  U4 a, b;
  std::memcpy(&a, down, sizeof a);
  std::memcpy(&b, up, sizeof b);
  PairX px;
  const I4 same = std::bit_cast<I4>(a == __builtin_shufflevector(a, a, 0, 0, 0, 0)) &
                  std::bit_cast<I4>(b == __builtin_shufflevector(b, b, 0, 0, 0, 0));
  px.same = lane_mask(same) == 0xF;
  px.first = std::uint64_t{b[0]} << 32 | a[0];
  px.p = pair_span(std::bit_cast<F4>(a), std::bit_cast<F4>(b), x_lo, x_hi);
  return px;
}

// pair_rows for the rows of a band of pairs, from `down` and `up`, the x of
// row's lines, four a row in each.
[[gnu::always_inline]] inline void pair_x_rows_body(
    const float* down, const float* up, std::int64_t& row, std::int64_t end, float x_lo,
    float x_hi, Scratch& m, FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  for (; row < end; ++row, down += 4, up += 4) {
    const auto r = static_cast<std::int32_t>(row);
    const PairX px = pair_x_spans(down, up, x_lo, x_hi);
    if (repeats_kept(m, px.same, &px.first, 1)) {
      replay_runs(m.replay, r, callback);
      continue;
    }
    if (lane_mask(px.p.keep) != 0xF) return;
    emit_span_row(r, px.p.lo, px.p.hi, callback, keep_row(m, &px.first, 1, px.same));
  }
}

HOT_LOOP(pair_x_rows,
         (const float* down, const float* up, std::int64_t& row, std::int64_t end, float x_lo,
          float x_hi, Scratch& m, FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback),
         (down, up, row, end, x_lo, x_hi, m, callback))

// What the sums of a row's spans need of its fill: the row of cells, where
// the spans are (m.span_lo and m.span_hi), and where the row lies.
struct RowSums {
  CoverRow cover;
  Scratch* m;
  bool sparse, no_ordered_columns;
};

// The runs of a row from its ns spans, [span_lo, span_hi) pairs, line after
// line (or, with `once`, the first line's standing for all four); `equal`
// says whether every line has as many. These are the rows that no path in
// registers took, which are few: a function of their own, so that the row
// loop, which runs for every row, stays small enough for the instruction
// cache.
[[gnu::always_inline]] inline void row_sums_body(
    const RowSums& env, std::int32_t row, std::size_t ns, bool once, bool equal,
    std::vector<Run>* record, FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  const CoverRow& cover = env.cover;
  const bool sparse = env.sparse, no_ordered_columns = env.no_ordered_columns;
  const float* const los = env.m->span_lo.data();
  const float* const his = env.m->span_hi.data();
  const std::size_t per_line = once ? ns : ns / 4;
  if (equal && sparse && no_ordered_columns &&
      (record != nullptr
           ? emit_simple_row<true>(row, los, his, per_line, once, callback, record)
           : emit_simple_row<false>(row, los, his, per_line, once, callback, record))) {
    return;
  }
  Touched t;
  if (!sparse) {
    add_spans_dense(cover, los, his, ns, t);
    record != nullptr ? emit_dense<true>(cover, row, t, callback, record)
                      : emit_dense<false>(cover, row, t, callback, record);
    return;
  }
  add_spans_sparse(cover, los, his, ns, once ? 4 : 1, no_ordered_columns, t);
  if (record != nullptr) {
    no_ordered_columns ? emit_sparse<false, true>(cover, row, t, callback, record)
                       : emit_sparse<true, true>(cover, row, t, callback, record);
  } else {
    no_ordered_columns ? emit_sparse<false, false>(cover, row, t, callback, record)
                       : emit_sparse<true, false>(cover, row, t, callback, record);
  }
}

HOT_LOOP(row_sums,
         (const RowSums& env, std::int32_t row, std::size_t ns, bool once, bool equal,
          std::vector<Run>* record,
          FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback),
         (env, row, ns, once, equal, record, callback))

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
[[gnu::always_inline]] inline void fill_aa_body(
    const Polylines& polys, bool even_odd, const Rect& clip,
    FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  ScratchLease lease;
  Scratch& m = *lease;
  const Outline o = survey(polys);
  const float x_lo = std::max(o.xmin, clip.x), x_hi = std::min(o.xmax, clip.x + clip.w);
  const float y_lo = std::max(o.ymin, clip.y), y_hi = std::min(o.ymax, clip.y + clip.h);
  if (o.edges == 0 || !(x_lo <= x_hi) || !(y_lo <= y_hi)) return;
  const std::int64_t x0 = tarn::sat_floor<std::int32_t>(x_lo);
  const std::int64_t x1_all = tarn::sat_ceil<std::int32_t>(x_hi);
  const std::int64_t x1 = std::min(x1_all, x0 + MAX_EXTENT);
  if (x1 - x0 < 1) return;
  std::int64_t r0 = tarn::sat_floor<std::int32_t>(y_lo);
  std::int64_t rows = row_count(r0, y_hi);
  // A first row whose sub-lines all lie above the clip draws nothing; the
  // scan starts below it.
  if (rows > 0 && !(y_lo <= static_cast<float>(r0) + SUB_LINES[3])) {
    ++r0;
    --rows;
  }
  if (rows == 0) return;
  // The scanned lines: those with y_lo <= s < y_hi.
  Lines lines{r0, rows, 4, SUB_LINES.data()};
  lines.scan_between(y_lo, y_hi);
  const Columns columns{x_lo, x_hi};
  const bool trim = o.xmin < x_lo || o.xmax > x_hi;
  Bands bands(m, polys, o, lines, trim ? &columns : nullptr);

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

  // The spans of a row (at most half its crossings, plus one per line when
  // open), one group of four more than add_spans_sparse reads, through the
  // sparse or dense sums; `equal` says whether every line has as many.
  const RowSums row_env{cover, &m, sparse, no_ordered_columns};
  auto sums = [&](std::int32_t row, std::size_t ns, bool once, bool equal,
                  std::vector<Run>* record) __attribute__((always_inline)) {
    row_sums(row_env, row, ns, once, equal, record, callback);
  };
  auto room = [&](std::size_t crossings) __attribute__((always_inline)) {
    if (m.span_lo.size() < crossings / 2 + 8) {
      m.span_lo.resize(crossings / 2 + 8);
      m.span_hi.resize(crossings / 2 + 8);
    }
  };
  // The runs of the last row whose four sub-lines were equal, and its
  // crossings, kept in m.replay and m.replay_keys: a row with the very same
  // crossings has the very same runs.
  auto replay = [&](std::int32_t row) __attribute__((always_inline)) {
    replay_runs(m.replay, row, callback);
  };
  const bool open = m.open_right;
  const I4 twos = {2, 2, 2, 2}, fours = {4, 4, 4, 4};
  LineSort sort(m);
  // A row's spans for the sums, or none when the row was emitted (or
  // replayed) on its way.
  struct RowSpans {
    std::size_t ns = 0;
    bool once = false, equal = false;
    std::vector<Run>* record = nullptr;
  };
  // A row of lines of one span at most, known by p: its spans, or with
  // `same` (and away from the ordered columns) the first line's, each
  // share counted four times over at once, which is exact there.
  auto pair_row_spans = [&](const PairSpans& p, bool same, std::vector<Run>* record)
      __attribute__((always_inline)) -> RowSpans {
    const bool once = same && sparse && no_ordered_columns;
    room(8);
    const std::size_t ns = store_pair_spans(p, once ? 1 : 4, m.span_lo.data(), m.span_hi.data());
    return {ns, once, false, record};
  };
  // The rule for lines of two crossings. Around a closed polyline a line is
  // crossed going down as often as going up, so a line of two crossings in
  // all has one of each, and the nonzero rule gives the span between them,
  // as even-odd does: its test of their directions is left out. That holds
  // unless an edge was dropped (open, when these lines take another path)
  // or a NaN height made an edge cross every line below it.
  const bool pair_even_odd = even_odd || !o.nan_y;
  auto row_spans = [&](std::int32_t row, std::uint64_t* lists, I4 n) __attribute__((always_inline))
      -> RowSpans {
    if (lane_mask(n == twos) == 0xF && !open) {
      // Lines of two crossings each: their spans side by side.
      const PairLines pl = pair_lines(lists);
      const bool same = pl.same;
      if (repeats_kept(m, same, lists, 2)) {
        replay(row);
        return {};
      }
      std::vector<Run>* const record = keep_row(m, lists, 2, same);
      // Here some line lacks its span, or the row lies near or far from
      // the origin: pair_rows took the others.
      return pair_row_spans(pair_spans(pl, pair_even_odd, x_lo, x_hi), same, record);
    }
    const I4 zeros = {0, 0, 0, 0};
    const unsigned all_four = lane_mask(n == fours);
    if ((all_four == 0xF || (lane_mask((n == fours) | (n == twos) | (n == zeros)) == 0xF &&
                             lane_mask(n == zeros) != 0xF)) &&
        !open && sparse && no_ordered_columns) {
      // Lines of four crossings, two or none: their spans side by side.
      const std::uint64_t* four = lists;
      std::array<std::uint64_t, 16> filled;
      if (all_four != 0xF) {
        // Four keys from each line's first, the lanes past its own taken
        // by the largest key, without a copy of variable length (a library
        // call). The band's lists have room for four keys past their end.
        constexpr std::uint64_t all = ~std::uint64_t{0};
        static constexpr std::uint64_t first_lanes[5][4] = {
            {0, 0, 0, 0}, {all, 0, 0, 0}, {all, all, 0, 0}, {all, all, all, 0}, {all, all, all, all}};
        const std::uint64_t* from = lists;
        for (std::uint32_t k = 0; k < 4; ++k) {
          const auto nk = static_cast<std::uint32_t>(n[k]);
          Q4 v, own;
          std::memcpy(&v, from, sizeof v);
          std::memcpy(&own, first_lanes[nk], sizeof own);
          v = (v & own) | ~own;
          std::memcpy(&filled[4 * k], &v, sizeof v);
          from += nk;
        }
        four = filled.data();
      }
      std::array<Q4, 4> keys;
      const QuadSpans q = quad_spans(four, n, even_odd, x_lo, x_hi, keys.data());
      if (q.valid) {
        const std::array<std::uint64_t, 4> first = {keys[0][0], keys[1][0], keys[2][0], keys[3][0]};
        if (repeats_kept(m, q.same, first.data(), 4)) {
          replay(row);
          return {};
        }
        std::vector<Run>* const record = keep_row(m, first.data(), 4, q.same);
        const unsigned k0 = lane_mask(q.keep0), k1 = lane_mask(q.keep1);
        const bool both = k0 == 0xF && k1 == 0xF;
        if (both &&
            (record != nullptr
                 ? emit_two_groups<true, false>(row, q.lo0, q.hi0, q.keep0, q.lo1, q.hi1, q.keep1, callback, record)
                 : emit_two_groups<false, false>(row, q.lo0, q.hi0, q.keep0, q.lo1, q.hi1, q.keep1, callback, record))) {
          return {};
        }
        if (k0 == 0xF && k1 == 0) {
          emit_span_row(row, q.lo0, q.hi0, callback, record);
          return {};
        }
        // When every line keeps both spans, the groups with lines left out
        // and the sums' own try of groups in registers are the very try that
        // just failed.
        if (!both &&
            (record != nullptr
                 ? emit_two_groups<true, true>(row, q.lo0, q.hi0, q.keep0, q.lo1, q.hi1, q.keep1, callback, record)
                 : emit_two_groups<false, true>(row, q.lo0, q.hi0, q.keep0, q.lo1, q.hi1, q.keep1, callback, record))) {
          return {};
        }
        room(16);
        bool equal = true;
        const std::size_t ns = store_quad_spans(q, q.same ? 1 : 4, m.span_lo.data(), m.span_hi.data(), equal);
        return {ns, q.same, equal && !both, record};
      }
    }
    // Lines of six or eight crossings each that pair up: their spans
    // side by side, with no sort of the lists and no winding loop.
    RowSpans pending;
    auto paired_row = [&](auto count, const auto& net) __attribute__((always_inline)) {
      constexpr std::size_t N = decltype(count)::value;
      PairedSpans<N> p;
      if (!paired_spans(lists, even_odd, x_lo, x_hi, net, p)) return false;
      if (repeats_kept(m, p.same, p.first.data(), N)) {
        replay(row);
        return true;
      }
      std::vector<Run>* const record = keep_row(m, p.first.data(), N, p.same);
      room(4 * N);
      float* const los = m.span_lo.data();
      float* const his = m.span_hi.data();
      const std::size_t lines_kept = p.same ? 1 : 4;
      std::size_t ns = 0;
      for (std::size_t l = 0; l < lines_kept; ++l) {
        for (std::size_t j = 0; j < N / 2; ++j, ++ns) {
          los[ns] = p.lo[j][l];
          his[ns] = p.hi[j][l];
        }
      }
      pending = {ns, p.same, true, record};
      return true;
    };
    const bool even_counts = lane_mask(n == __builtin_shufflevector(n, n, 0, 0, 0, 0)) == 0xF;
    if ((n[0] == 6 || n[0] == 8) && even_counts && !open && sparse && no_ordered_columns &&
        (n[0] == 6 ? paired_row(std::integral_constant<std::size_t, 6>{}, SIX)
                   : paired_row(std::integral_constant<std::size_t, 8>{}, EIGHT))) {
      return pending;
    }
    const RowCrossings rc = row_crossings(lists, n, open, sort);
    if (repeats_kept(m, rc.same, rc.xs[0], rc.n[0])) {
      replay(row);
      return {};
    }
    std::vector<Run>* const record = keep_row(m, rc.xs[0], rc.n[0], rc.same);
    const std::size_t crossings = rc.n[0] + rc.n[1] + rc.n[2] + rc.n[3];
    if (crossings == 0) return {};
    room(crossings);
    const bool once = rc.same && sparse && no_ordered_columns;
    bool equal = true;
    const std::size_t ns = collect_spans(rc, once ? 1 : 4, even_odd, x_lo, x_hi,
                                         m.span_lo.data(), m.span_hi.data(), equal);
    return {ns, once, equal, record};
  };
  while (bands.next()) {
    sort.forget();
    // Rows keep their runs by their crossings, as keys or, in a band of
    // pairs, as x: a band takes none kept by the one before.
    m.replay.clear();
    m.replay_keys.clear();
    const std::int64_t top_row = r0 + bands.b0 / 4, end_row = r0 + bands.b1 / 4;
    if (bands.pairs()) {
      const float* const down = bands.pair_down();
      const float* const up = bands.pair_up();
      for (std::int64_t band_row = top_row; band_row < end_row; ++band_row) {
        if (sparse && no_ordered_columns) {
          const std::int64_t from = 4 * (band_row - top_row);
          pair_x_rows(down + from, up + from, band_row, end_row, x_lo, x_hi, m, callback);
          if (band_row == end_row) break;
        }
        // A row some line of which lacks its span, or near or far from the
        // origin.
        const auto row = static_cast<std::int32_t>(band_row);
        const std::int64_t at = 4 * (band_row - top_row);
        const PairX px = pair_x_spans(down + at, up + at, x_lo, x_hi);
        if (repeats_kept(m, px.same, &px.first, 1)) {
          replay(row);
          continue;
        }
        const RowSpans rs = pair_row_spans(px.p, px.same, keep_row(m, &px.first, 1, px.same));
        if (rs.ns != 0) sums(row, rs.ns, rs.once, rs.equal, rs.record);
      }
      continue;
    }
    // The band's rows: row k's counts are those of lines 4k to 4k + 3, and
    // its lists begin with its first line's.
    const std::uint32_t* const counts = bands.counts();
    for (std::int64_t band_row = top_row; band_row < end_row; ++band_row) {
      const auto row = static_cast<std::int32_t>(band_row);
      const auto at = static_cast<std::uint32_t>(4 * (band_row - top_row));
      I4 n;
      std::memcpy(&n, counts + at, sizeof n);
      std::uint64_t* const lists = bands.line(bands.b0 + at);
      if (lane_mask(n == twos) == 0xF && !open && sparse && no_ordered_columns) {
        // This row and those after it like it, in a loop of their own.
        const std::int64_t from = band_row;
        pair_rows(lists, counts + at, band_row, end_row, pair_even_odd, x_lo, x_hi, m, callback);
        if (band_row != from) {
          --band_row;
          continue;
        }
      }
      const RowSpans rs = row_spans(row, lists, n);
      if (rs.ns != 0) sums(row, rs.ns, rs.once, rs.equal, rs.record);
    }
  }
  m.clean = true;
}

HOT_LOOP(fill_aa,
         (const Polylines& polys, bool even_odd, const Rect& clip,
          FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback),
         (polys, even_odd, clip, callback))

}  // namespace

void fill_spans_aa(const Polylines& polys, bool even_odd, const Rect& clip,
                   FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  if (has_nan(clip)) return;
  fill_aa(polys, even_odd, clip, callback);
}

}  // namespace gfx::raster
