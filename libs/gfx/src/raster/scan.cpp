// The edge list of the fillers: the survey of the points, gathering with
// trimming to the clip's columns, the scan in bands, and the sort of long
// crossing lists.
#include "raster/scan.hpp"

#include <cstdlib>
#include <cstring>

namespace gfx::raster::detail {

extern const Isa ISA = [] {
#if defined(RASTER_BASELINE_ONLY) || !defined(__x86_64__)
  return Isa::BASE;
#else
  __builtin_cpu_init();
  Isa best = Isa::BASE;
  if (__builtin_cpu_supports("avx2")) {
    best = Isa::AVX2;
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                        __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("bmi") &&
                        __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
    if (avx512) best = Isa::AVX512;
  }
  // A lower build on request, never a higher one than the processor runs.
  if (const char* cap = std::getenv("TARN_RASTER_ISA")) {
    if (std::strcmp(cap, "base") == 0) best = Isa::BASE;
    if (std::strcmp(cap, "avx2") == 0 && best == Isa::AVX512) best = Isa::AVX2;
  }
  return best;
#endif
}();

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

// Polylines are taken while their points stay within MAX_EDGES; survey and
// gathering both stop at the first that does not fit.
template <class F>
[[gnu::always_inline]] inline void for_each_polyline(const Polylines& polys, F&& f) {
  std::size_t room = MAX_EDGES;
  for (const Polyline& pl : polys) {
    const std::size_t m = pl.size();
    if (m == 0) continue;
    if (m > room) break;
    room -= m;
    f(pl);
  }
}

namespace {

inline I4 imin(I4 a, I4 b) { return b < a ? b : a; }
inline I4 imax(I4 a, I4 b) { return a < b ? b : a; }
template <class V, class T>
inline V load4(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline F4 load4(const float* p) { return load4<F4>(p); }
inline I4 load4(const std::uint32_t* p) { return load4<I4>(p); }
template <class V, class T>
inline void store4(T* p, V v) {
  std::memcpy(p, &v, sizeof v);
}

// vmin and vmax keep their first argument against a NaN, as min_f and
// max_f do, so that the bounds pass NaN coordinates over. Points go in
// one after the other, four at a time in eight lanes (x in the even ones,
// y in the odd ones), the last few in four lanes.
[[gnu::always_inline]] inline void survey_into_body(const Polylines& polys, Outline& o) {
  using F8 = float __attribute__((vector_size(32)));
  using I8 = std::int32_t __attribute__((vector_size(32)));
  const float inf = std::numeric_limits<float>::infinity();
  F4 low = splat(inf), high = splat(-inf);
  I4 nan = {0, 0, 0, 0};
  F8 low8 = {inf, inf, inf, inf, inf, inf, inf, inf};
  F8 high8 = -low8;
  I8 nan8 = {0, 0, 0, 0, 0, 0, 0, 0};
  std::size_t edges = 0;
  for_each_polyline(polys, [&](const Polyline& pl) __attribute__((always_inline)) {
    const std::size_t m = pl.size();
    edges += m > 1 ? m : 0;
    const Vec2* p = pl.data();
    const Vec2* const end = p + m;
    for (; p + 4 <= end; p += 4) {
      F8 v;
      std::memcpy(&v, &p[0].x, sizeof v);
      low8 = v < low8 ? v : low8;
      high8 = high8 < v ? v : high8;
      nan8 |= v != v;
    }
    // Two points as x, y, x, y, then the last one twice.
    if (p + 2 <= end) {
      const F4 v = load4(&p[0].x);
      low = vmin(low, v);
      high = vmax(high, v);
      nan |= v != v;
      p += 2;
    }
    if (p < end) {
      const F4 v = {p->x, p->y, p->x, p->y};
      low = vmin(low, v);
      high = vmax(high, v);
      nan |= v != v;
    }
  });
  low = vmin(vmin(low, __builtin_shufflevector(low8, low8, 0, 1, 2, 3)),
             __builtin_shufflevector(low8, low8, 4, 5, 6, 7));
  high = vmax(vmax(high, __builtin_shufflevector(high8, high8, 0, 1, 2, 3)),
              __builtin_shufflevector(high8, high8, 4, 5, 6, 7));
  nan |= __builtin_shufflevector(nan8, nan8, 0, 1, 2, 3) |
         __builtin_shufflevector(nan8, nan8, 4, 5, 6, 7);
  o = {min_f(low[0], low[2]), max_f(high[0], high[2]), min_f(low[1], low[3]),
       max_f(high[1], high[3]), edges, (nan[1] | nan[3]) != 0};
}

HOT_LOOP(survey_into, (const Polylines& polys, Outline& o), (polys, o))

}  // namespace

Outline survey(const Polylines& polys) {
  Outline o;
  survey_into(polys, o);
  return o;
}

// Heights never go down from line to line.
std::uint32_t Lines::first_at(float y) const {
  std::uint32_t lo = 0, hi = count();
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    if (height(mid) < y) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// Near the origin a height is exactly its row plus its offset, and the
// lines above a height are counted at once; elsewhere they are searched for.
void Lines::scan_between(float y_lo, float y_hi) {
  if (near()) {
    // Held to the rows: line 0 at or above the first, count() at or past
    // the end, as the search gives them (a NaN height too gives line 0).
    const F4 y = {y_lo, y_hi, y_lo, y_hi};
    const F4 top = splat(static_cast<float>(r0)), bottom = splat(static_cast<float>(r0 + rows));
    const I4 l = per_row == 4 ? first_lines_near<4>(top, top, bottom, y)
                              : first_lines_near<1>(top, top, bottom, y);
    begin = static_cast<std::uint32_t>(l[0]);
    end = static_cast<std::uint32_t>(l[1]);
    return;
  }
  begin = first_at(y_lo);
  end = first_at(y_hi);
}

namespace {

// Crossings of one band at most, unless a single row has more; and the
// most lines whose crossings are counted while gathering.
constexpr std::uint64_t BAND_CROSSINGS = 1u << 14;
constexpr std::uint32_t COUNTED_LINES = 1u << 16;
constexpr std::uint32_t SPARE_TURNS = 8;  // groups of spare count slots, one per lane

// The edge arrays of a Scratch, held by the loops in registers: memcpy
// stores could change any field read through memory.
struct EdgeArrays {
  float *ax, *ay, *dx, *dy;
  std::uint32_t *first, *end;
  explicit EdgeArrays(Scratch& s)
      : ax(s.ax.data()), ay(s.ay.data()), dx(s.dx.data()), dy(s.dy.data()),
        first(s.first.data()), end(s.end.data()) {}
};

// Per mask of four lanes, the bytes of the lanes it has in order, to the
// front: the edges of a group that cross lines are stored one after the
// other. A byte shuffle is one instruction where lane shuffles by a
// variable mask take several.
using B16 = std::uint8_t __attribute__((vector_size(16)));
constexpr auto PACK = [] {
  std::array<std::array<std::uint8_t, 16>, 16> t{};
  for (int m = 0; m < 16; ++m) {
    int n = 0;
    for (int k = 0; k < 4; ++k) {
      if ((m >> k & 1) == 0) continue;
      for (int b = 0; b < 4; ++b) t[m][4 * n + b] = static_cast<std::uint8_t>(4 * k + b);
      ++n;
    }
  }
  return t;
}();
template <class V>
[[gnu::always_inline]] inline V packed(V v, B16 pack) {
#if defined(__clang__)
  // clang has no shuffle by a variable mask; its builds (the fuzzing) take
  // the bytes one by one.
  const B16 b = std::bit_cast<B16>(v);
  B16 r{};
  for (int i = 0; i < 16; ++i) r[i] = b[pack[i] & 15];
  return std::bit_cast<V>(r);
#else
  return std::bit_cast<V>(__builtin_shuffle(std::bit_cast<B16>(v), pack));
#endif
}

// The gathering of one fill: each edge's fields, its scanned lines, and
// with `diff` the +1 where its crossings begin and the −1 where they end.
// Heights are held to [y_first, y_last], the lowest and highest that give
// the first and the end of the scanned lines, so that every edge's lines
// come out within them. Trimming: every crossing a + t × (b − a) of an edge
// lies between a.x and a.x + dx (rounding is monotone), so these are its
// extremes; an edge wholly right of the columns is dropped, and one wholly
// left becomes a vertical edge at its own right end.
struct Gatherer {
  EdgeArrays s;
  const Lines& g;
  F4 top, y_first, y_last;
  std::uint32_t* diff;  // per line from `base`, and spare slots past them; or null
  std::uint32_t base, spare;
  I4 turns = {0, 1, 2, 3};  // which spare slots the next group marks, from `spare`
  Columns cols;
  bool near;
  std::size_t n = 0;   // the edges stored
  bool finite = true;  // every edge crossing lines has finite ends and height
  bool open = false;   // an edge crossing lines lay wholly right

  // A constructor of its own: brace initialisation cleared the whole
  // object, padding and all, by a string store before setting it.
  Gatherer(EdgeArrays s_, const Lines& g_, F4 top_, F4 y_first_, F4 y_last_, std::uint32_t base_,
           std::uint32_t spare_, Columns cols_, bool near_)
      : s(s_), g(g_), top(top_), y_first(y_first_), y_last(y_last_), diff(nullptr), base(base_),
        spare(spare_), cols(cols_), near(near_) {}

  // Trimming of four edges; `cross` loses those wholly right.
  [[gnu::always_inline]] void trim_edges(F4& ax, F4& dx, F4 ay, F4 dy, I4& cross) {
    const F4 bx = ax + dx;
    const F4 inf = splat(std::numeric_limits<float>::infinity());
    auto fin = [&](F4 v) { return vmax(v, -v) < inf; };  // |v| < inf; false for NaN
    finite &= lane_mask(~cross | (fin(ax) & fin(bx) & fin(ay) & fin(dy))) == 0xF;
    const I4 right = vmin(ax, bx) > splat(cols.right);
    const I4 left = vmax(ax, bx) < splat(cols.left);
    ax = left ? vmax(ax, bx) : ax;
    dx = left ? splat(0.0f) : dx;
    open |= lane_mask(right & cross) != 0;
    cross &= ~right;
  }

  // The +1 and −1 of four edges, summed per point: an edge crossing lines
  // gives +1 at its upper end's line and −1 at its lower end's, so where an
  // outline runs on past a point the two cancel, and only its turns count.
  // `la` has the lines of points p[0] to p[3], `lc` those of p[1] to p[4]
  // and `crosses` which edges cross lines; `carry` brings the share of the
  // point before the group and takes that of p[4] on (see flush). A point
  // whose sum is 0 marks a spare slot instead, one of eight per lane in
  // turn, so that no chain of updates to one slot holds the loop up.
  [[gnu::always_inline]] void count(I4 la, I4 lc, I4 crosses, I4& carry) {
    if (diff == nullptr) return;
    const I4 one = {1, 1, 1, 1};
    const I4 at_start = crosses & ((la < lc) ? one : -one);
    const I4 sum = __builtin_shufflevector(carry, -at_start, 3, 4, 5, 6) + at_start;
    carry = -at_start;
    // The spare slots of this turn, from spare up in lanes, and the next's.
    const I4 spares = turns + static_cast<std::int32_t>(spare);
    turns = (turns + 4) & static_cast<std::int32_t>(4 * SPARE_TURNS - 1);
    const U4 at = std::bit_cast<U4>(sum != 0 ? la - static_cast<std::int32_t>(base) : spares);
    const U4 add = std::bit_cast<U4>(sum);
    for (int k = 0; k < 4; ++k) diff[at[k]] += add[k];
  }
  // The share of the point after the last group (lane 3 of `carry`) at its
  // line, lane 3 of `ends`.
  [[gnu::always_inline]] void flush(I4 ends, I4 carry) {
    if (diff == nullptr) return;
    diff[static_cast<std::uint32_t>(ends[3] - static_cast<std::int32_t>(base))] +=
        static_cast<std::uint32_t>(carry[3]);
  }

  // The lines of points p[1] to p[4].
  template <std::uint32_t PER_ROW>
  [[gnu::always_inline]] I4 lines_after(const Vec2* p) const {
    const F4 w0 = load4(&p[1].x), w1 = load4(&p[3].x);
    return first_lines_near<PER_ROW>(top, y_first, y_last,
                                     __builtin_shufflevector(w0, w1, 1, 3, 5, 7));
  }

  // Four edges from point p[0] on; `ends` holds in its last lane the first
  // line of p[0], and comes back with those of p[1] to p[4], which `lc`
  // holds, worked out a group ahead: the stores of a group wait on how many
  // edges the group before kept, which waits on its lines, and their
  // latency held the whole loop up. Each point's line serves the edges on
  // both sides of it: first_at never goes down, so an edge's first and end
  // are the lesser and greater of its ends' lines.
  template <std::uint32_t PER_ROW, bool TRIM>
  [[gnu::always_inline]] void four(const Vec2* p, I4& ends, I4 lc, I4& carry) {
    const F4 v0 = load4(&p[0].x), v1 = load4(&p[2].x), w0 = load4(&p[1].x), w1 = load4(&p[3].x);
    four<PER_ROW, TRIM>(__builtin_shufflevector(v0, v1, 0, 2, 4, 6),
                        __builtin_shufflevector(v0, v1, 1, 3, 5, 7),
                        __builtin_shufflevector(w0, w1, 0, 2, 4, 6),
                        __builtin_shufflevector(w0, w1, 1, 3, 5, 7), ends, lc, carry);
  }
  // The same, from the edges' first ends (ax, ay) and second ends (cx, cy).
  template <std::uint32_t PER_ROW, bool TRIM>
  [[gnu::always_inline]] void four(F4 ax, F4 ay, F4 cx, F4 cy, I4& ends, I4 lc, I4& carry) {
    F4 dx = cx - ax;
    const F4 dy = cy - ay;
    const F4 ymin = vmin(ay, cy), ymax = vmax(ay, cy);
    I4 cross = ymin < ymax;
    if constexpr (TRIM) trim_edges(ax, dx, ay, dy, cross);
    const I4 la = __builtin_shufflevector(ends, lc, 3, 4, 5, 6);
    ends = lc;
    const I4 f = imin(la, lc);
    const I4 e = cross ? imax(la, lc) : f;
    const unsigned has = lane_mask(f < e);
    const B16 pack = load4<B16>(PACK[has].data());
    store4(s.ax + n, packed(ax, pack));
    store4(s.ay + n, packed(ay, pack));
    store4(s.dx + n, packed(dx, pack));
    store4(s.dy + n, packed(dy, pack));
    store4(s.first + n, packed(f, pack));
    store4(s.end + n, packed(e, pack));
    n += static_cast<std::size_t>(std::popcount(has));
    count(la, lc, f < e, carry);
  }

  // One edge, from a to c, as lane 0 of `four`; with NAN_Y, a NaN end is
  // never at or above a line, so an edge with one NaN end crosses every
  // line at or below its other end.
  template <std::uint32_t PER_ROW, bool TRIM, bool NAN_Y>
  [[gnu::always_inline]] void one(Vec2 a, Vec2 c) {
    const float inf = std::numeric_limits<float>::infinity();
    F4 ax = splat(a.x), dx = splat(c.x - a.x);
    const F4 ay = splat(a.y), dy = splat(c.y - a.y);
    float ymin, ymax;
    if constexpr (NAN_Y) {
      const bool na = std::isnan(a.y), nc = std::isnan(c.y);
      ymin = na ? c.y : nc ? a.y : min_f(a.y, c.y);
      ymax = na || nc ? inf : max_f(a.y, c.y);
    } else {
      ymin = min_f(a.y, c.y);
      ymax = max_f(a.y, c.y);
    }
    I4 cross = splat(ymin) < splat(ymax);
    if constexpr (TRIM) trim_edges(ax, dx, ay, dy, cross);
    std::uint32_t f = g.begin, e = g.begin;
    if (cross[0] != 0) {
      if (near) {
        // Both ends' lines in one go.
        const I4 fe = first_lines_near<PER_ROW>(top, y_first, y_last, F4{ymin, ymax, ymin, ymax});
        f = static_cast<std::uint32_t>(fe[0]);
        e = static_cast<std::uint32_t>(fe[1]);
      } else {
        f = std::min(std::max(g.first_at(ymin), g.begin), g.end);
        e = std::max(std::min(g.first_at(ymax), g.end), f);
      }
    }
    s.ax[n] = ax[0];
    s.ay[n] = ay[0];
    s.dx[n] = dx[0];
    s.dy[n] = dy[0];
    s.first[n] = f;
    s.end[n] = e;
    n += f < e ? 1 : 0;
    if (diff != nullptr && f < e) {
      ++diff[f - base];
      --diff[e - base];
    }
  }

  // Works on a copy, which the stores into the arrays cannot reach, so
  // that its fields stay in registers.
  template <std::uint32_t PER_ROW, bool TRIM, bool NAN_Y>
  [[gnu::always_inline]] void all(const Polylines& polys) {
    Gatherer gt = *this;
    gt.all_here<PER_ROW, TRIM, NAN_Y>(polys);
    n = gt.n;
    finite = gt.finite;
    open = gt.open;
  }
  template <std::uint32_t PER_ROW, bool TRIM, bool NAN_Y>
  [[gnu::always_inline]] void all_here(const Polylines& polys) {
    for_each_polyline(polys, [&](const Polyline& pl) __attribute__((always_inline)) {
      const std::size_t m = pl.size();
      if (m == 1) return;
      const Vec2* p = pl.data();
      std::size_t k = 0;
      if constexpr (!NAN_Y) {
        if (near) {
          I4 ends = first_lines_near<PER_ROW>(top, y_first, y_last, splat(p[0].y));
          I4 carry = {0, 0, 0, 0};
          if (m > 4) {
            I4 lc = lines_after<PER_ROW>(p);
            for (; k + 4 < m; k += 4) {
              // The next group's lines; past the last group, those of the
              // last points, which are there to read and go unused.
              const I4 next = lines_after<PER_ROW>(p + std::min(k + 4, m - 5));
              four<PER_ROW, TRIM>(p + k, ends, lc, carry);
              lc = next;
            }
          }
          // The one to four edges left, the one back to the first point
          // among them, as a group of their own: their points, then the
          // first point again, whose edges to itself cross nothing. Points
          // are taken one by one: a load of four over stores of two would
          // wait for the stores to land.
          auto at = [&](std::size_t i) __attribute__((always_inline)) {
            return k + i < m ? p[k + i] : p[0];
          };
          const Vec2 q0 = p[k], q1 = at(1), q2 = at(2), q3 = at(3), q4 = p[0];
          const F4 cy = {q1.y, q2.y, q3.y, q4.y};
          four<PER_ROW, TRIM>(F4{q0.x, q1.x, q2.x, q3.x}, F4{q0.y, q1.y, q2.y, q3.y},
                              F4{q1.x, q2.x, q3.x, q4.x}, cy, ends,
                              first_lines_near<PER_ROW>(top, y_first, y_last, cy), carry);
          flush(ends, carry);
          return;
        }
      }
      for (; k + 1 < m; ++k) one<PER_ROW, TRIM, NAN_Y>(p[k], p[k + 1]);
      one<PER_ROW, TRIM, NAN_Y>(p[m - 1], p[0]);
    });
  }
};

template <std::uint32_t PER_ROW>
[[gnu::always_inline]] inline void gather_all(Gatherer& gt, const Polylines& polys, bool trim,
                                              bool nan_y) {
  if (nan_y) {
    trim ? gt.all<PER_ROW, true, true>(polys) : gt.all<PER_ROW, false, true>(polys);
  } else {
    trim ? gt.all<PER_ROW, true, false>(polys) : gt.all<PER_ROW, false, false>(polys);
  }
}

[[gnu::always_inline]] inline void gather_body(Gatherer& gt, const Polylines& polys, bool trim,
                                               bool nan_y) {
  gt.g.per_row == 4 ? gather_all<4>(gt, polys, trim, nan_y) : gather_all<1>(gt, polys, trim, nan_y);
}

HOT_LOOP(gather, (Gatherer & gt, const Polylines& polys, bool trim, bool nan_y),
         (gt, polys, trim, nan_y))

}  // namespace

// The edges are gathered straight into their arrays, each with the lines it
// crosses and, when the lines are few, the lines' crossings counted. Bands
// are whole rows from the first scanned line's to the last one's. When the
// edges have more crossings than one band may hold, the bands get as many
// rows as hold that many on average, and the edges are sorted by the band
// they are first scanned in. Edges outside `columns` matter only through
// their winding, and a long dashed stroke can bring hundreds of thousands
// of them onto every row: one wholly to the right is dropped (a line's
// crossings left of it keep their order and winding, and a span left open
// by the dropped ones runs on past it, open_right, where it is cut anyway);
// one wholly to the left becomes a vertical edge at its own right end,
// still left of it: the same rows and direction, so the winding there is
// the same, without the slant that reorders crossings. Lists with an edge
// whose ends or height are not finite are gathered again untrimmed.
Bands::Bands(Scratch& s, const Polylines& polys, const Outline& o, const Lines& g,
             const Columns* columns)
    : s_(s), g_(g) {
  nan_y_ = o.nan_y;
  const std::size_t room = (o.edges + 3) / 4 * 4 + 4;
  // The edge arrays grow together, in this order, each wholly or not at
  // all: the last one has room only once all have.
  if (s.end.size() < room) {
    for (auto* v : {&s.ax, &s.ay, &s.dx, &s.dy}) v->resize(room);
    for (auto* v : {&s.first, &s.end}) v->resize(room);
  }
  const std::uint32_t per = g.per_row;
  // per_row is a power of two: masks, not divisions by a count unknown to
  // the compiler.
  first_ = g.begin & ~(per - 1);
  last_ = (g.end + per - 1) & ~(per - 1);
  if (g.begin >= g.end) return;
  const std::uint32_t span = last_ - first_;
  counted_ = span <= COUNTED_LINES;
  const float top = static_cast<float>(g.r0);
  const float bottom = static_cast<float>(g.r0 + g.rows);
  Gatherer gt{EdgeArrays(s),
              g,
              splat(top),
              splat(g.height(g.begin)),
              splat(g.end < g.count() ? g.height(g.end) : bottom),
              first_,
              span + 1,
              columns != nullptr ? *columns : Columns{0, 0},
              g.near()};
  auto run = [&](bool trim) {
    if (counted_) {
      s.line_n.assign(std::size_t{span} + 1 + 4 * SPARE_TURNS, 0);
      gt.diff = s.line_n.data();
    }
    gt.n = 0;
    gt.finite = true;
    gt.open = false;
    gather(gt, polys, trim, o.nan_y);
  };
  run(columns != nullptr);
  if (columns != nullptr && !gt.finite) run(false);
  s.open_right = gt.open;
  n_edges_ = gt.n;
  // Padding up to the last group of four: edges that cross nothing, at the
  // first line past every band's, whose place is the spare slot.
  const F4 nil = splat(0.0f);
  const I4 past = I4{0, 0, 0, 0} + static_cast<std::int32_t>(last_);
  for (float* v : {s.ax.data(), s.ay.data(), s.dx.data(), s.dy.data()}) store4(v + n_edges_, nil);
  for (std::uint32_t* v : {s.first.data(), s.end.data()}) store4(v + n_edges_, past);
  std::uint64_t total = 0;
  if (counted_) {
    total = place_lines(span);
  } else {
    for (std::size_t i = 0; i < n_edges_; ++i) total += s.end[i] - s.first[i];
  }
  if (total == 0) return;
  height_ = span;
  bands_ = 1;
  if (total <= BAND_CROSSINGS) return;
  counted_ = false;
  const std::uint64_t rows = span / per;
  height_ = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, rows * BAND_CROSSINGS / total)) *
            per;
  bands_ = (span + height_ - 1) / height_;
  // The edges that cross lines, by the band of their first.
  s.starts.assign(bands_, 0);
  if (s.order.size() < n_edges_) s.order.resize(n_edges_);
  if (s.live.size() < n_edges_ + 4) s.live.resize(n_edges_ + 4);
  auto band_of = [&](std::size_t i) { return (s.first[i] - first_) / height_; };
  for (std::size_t i = 0; i < n_edges_; ++i) ++s.starts[band_of(i)];
  std::uint32_t taken = 0;
  for (std::uint32_t& c : s.starts) taken += std::exchange(c, taken);
  // Afterwards band k's edges lie from starts[k - 1] (0 for the first band)
  // to starts[k], in gathering order.
  for (std::size_t i = 0; i < n_edges_; ++i) {
    s.order[s.starts[band_of(i)]++] = static_cast<std::uint32_t>(i);
  }
}

namespace {

// Bands::place_lines over lines [0, nl): the counts' running sums in
// place, the places in `cursor`, and whether every line has two.
[[gnu::always_inline]] inline void line_sums_body(std::uint32_t* count, std::uint32_t* cursor,
                                                  std::uint32_t nl, std::uint32_t& at, bool& two) {
  std::uint32_t l = 0;
  // Eight lines at a time: the running sums within a group by three shifted
  // adds, the sums before it carried in, in every lane: a carry taken out
  // of its lane and put back would hold each group up. (Taken by reference,
  // as the baseline build passes eight lanes by value unlike the AVX2 one.)
  using U8 = std::uint32_t __attribute__((vector_size(32)));
  const U8 zero = {0, 0, 0, 0, 0, 0, 0, 0}, twos = zero + 2;
  auto prefix = [&](U8& v) __attribute__((always_inline)) {
    v += __builtin_shufflevector(v, zero, 8, 0, 1, 2, 3, 4, 5, 6);
    v += __builtin_shufflevector(v, zero, 8, 9, 0, 1, 2, 3, 4, 5);
    v += __builtin_shufflevector(v, zero, 8, 9, 10, 11, 0, 1, 2, 3);
  };
  U8 runs = zero, ats = zero, other = zero;
  for (; l + 8 <= nl; l += 8) {
    U8 c, ends;
    std::memcpy(&c, count + l, sizeof c);
    prefix(c);
    c += runs;
    ends = c;
    prefix(ends);
    ends += ats;
    const U8 place = ends - c;
    std::memcpy(count + l, &c, sizeof c);
    std::memcpy(cursor + l, &place, sizeof place);
    other |= c ^ twos;
    runs = __builtin_shufflevector(c, c, 7, 7, 7, 7, 7, 7, 7, 7);
    ats = __builtin_shufflevector(ends, ends, 7, 7, 7, 7, 7, 7, 7, 7);
  }
  // Locals, which the stores into the lines cannot reach.
  std::uint32_t run = runs[0], place = ats[0];
  other |= __builtin_shufflevector(other, other, 4, 5, 6, 7, 0, 1, 2, 3);
  bool all_two = (other[0] | other[1] | other[2] | other[3]) == 0;
  for (; l < nl; ++l) {
    run += count[l];
    count[l] = run;
    cursor[l] = place;
    place += run;
    all_two &= run == 2;
  }
  for (l = nl; l < nl + 4; ++l) cursor[l] = place;
  at = place;
  two = all_two;
}

HOT_LOOP(line_sums,
         (std::uint32_t * count, std::uint32_t* cursor, std::uint32_t nl, std::uint32_t& at,
          bool& two),
         (count, cursor, nl, at, two))

}  // namespace

// From the +1 and −1 marks of nl lines, each line's count of crossings and
// the place its list begins (in line_end, where it ends once filled);
// returns the crossings in all. A line of two crossings has one of an edge
// running down and one of an edge running up: an edge crosses a line when
// its ends' first lines lie either side of it, and around a closed polyline
// the ends go from above to below as often as back. That holds unless an
// edge was dropped or a NaN height made one cross every line below it.
std::uint32_t Bands::place_lines(std::uint32_t nl) {
  // More places past the last line: for edges below it, which cross none,
  // and for the lines past an edge's last in its last group of four.
  if (s_.line_end.size() < std::size_t{nl} + 4) s_.line_end.resize(std::size_t{nl} + 4);
  std::uint32_t at = 0;
  bool two = true;
  line_sums(s_.line_n.data(), s_.line_end.data(), nl, at, two);
  pairs_ = two && nl > 0 && !s_.open_right && !nan_y_;
  return at;
}

// Each edge's crossings with the band's lines go straight into their lines'
// lists: the lists' lengths first, from where each edge begins and ends
// crossing (a running sum of +1 and −1 marks), then their places, then the
// crossings themselves: the first crossing of four edges side by side, and
// for an edge that crosses more lines, four of its lines side by side. A
// crossing of an edge that crosses none goes to a slot past the lists.
// With LIVE the edges are those in `live`, and their lines are cut to the
// band's; without, all edges, the band being all lines.
template <bool LIVE>
[[gnu::always_inline]] inline void Bands::scan(std::size_t n) {
  Scratch& s = s_;
  const std::uint32_t nl = b1 - b0;
  const I4 zero = {0, 0, 0, 0};
  const I4 band_lo = zero + static_cast<std::int32_t>(b0), band_hi = zero + static_cast<std::int32_t>(b1);
  const std::uint32_t* const live = s.live.data();
  const EdgeArrays edges(s);
  // Four edges' fields; with LIVE, through their indices.
  auto fields = [&](std::size_t j, I4& idx, F4& ax, F4& ay, F4& dx, F4& dy, I4& f, I4& e)
      __attribute__((always_inline)) {
    if constexpr (LIVE) {
      const std::uint32_t i0 = live[j], i1 = live[j + 1], i2 = live[j + 2], i3 = live[j + 3];
      idx = I4{static_cast<std::int32_t>(i0), static_cast<std::int32_t>(i1),
               static_cast<std::int32_t>(i2), static_cast<std::int32_t>(i3)};
      ax = F4{edges.ax[i0], edges.ax[i1], edges.ax[i2], edges.ax[i3]};
      ay = F4{edges.ay[i0], edges.ay[i1], edges.ay[i2], edges.ay[i3]};
      dx = F4{edges.dx[i0], edges.dx[i1], edges.dx[i2], edges.dx[i3]};
      dy = F4{edges.dy[i0], edges.dy[i1], edges.dy[i2], edges.dy[i3]};
      f = imin(imax(I4{static_cast<std::int32_t>(edges.first[i0]), static_cast<std::int32_t>(edges.first[i1]),
                       static_cast<std::int32_t>(edges.first[i2]), static_cast<std::int32_t>(edges.first[i3])},
                    band_lo),
               band_hi);
      e = imax(imin(I4{static_cast<std::int32_t>(edges.end[i0]), static_cast<std::int32_t>(edges.end[i1]),
                       static_cast<std::int32_t>(edges.end[i2]), static_cast<std::int32_t>(edges.end[i3])},
                    band_hi),
               f);
    } else {
      idx = zero + static_cast<std::int32_t>(j) + I4{0, 1, 2, 3};
      ax = load4(edges.ax + j);
      ay = load4(edges.ay + j);
      dx = load4(edges.dx + j);
      dy = load4(edges.dy + j);
      f = load4(edges.first + j);
      e = load4(edges.end + j);
    }
    f -= band_lo;
    e -= band_lo;
  };
  std::uint32_t at = 0;
  if (counted_) {
    at = s.line_end[nl - 1] + s.line_n[nl - 1];
  } else {
    s.line_n.assign(std::size_t{nl} + 1, 0);
    for (std::size_t j = 0; j < n; j += 4) {
      I4 idx, f, e;
      F4 ax, ay, dx, dy;
      fields(j, idx, ax, ay, dx, dy, f, e);
      for (int k = 0; k < 4; ++k) {
        ++s.line_n[static_cast<std::uint32_t>(f[k])];
        --s.line_n[static_cast<std::uint32_t>(e[k])];
      }
    }
    at = place_lines(nl);
  }
  counted_ = false;
  std::uint32_t* const cursor = s.line_end.data();
  // Four more slots, for crossings of the padding and of lines past an
  // edge's last, and heights past the band's last line for the last group
  // of four. In a band of pairs, each half of pair_x has four more lines,
  // the first of which takes those crossings.
  if (pairs_) {
    up_ = nl + 4;
    if (s.pair_x.size() < 2 * std::size_t{up_}) s.pair_x.resize(2 * std::size_t{up_});
  } else if (s.xs.size() < std::size_t{at} + 4) {
    s.xs.resize(std::size_t{at} + 4);
  }
  if (s.heights.size() < std::size_t{nl} + 4) s.heights.resize(std::size_t{nl} + 4);
  float* const heights = s.heights.data();
  const std::uint32_t per = g_.per_row;
  std::int64_t r = g_.r0 + (b0 >> std::countr_zero(per));
  if (per == 4) {
    const F4 offsets = load4(g_.offsets);
    for (std::uint32_t l = 0; l < nl + 4; l += 4, ++r) store4(heights + l, splat(static_cast<float>(r)) + offsets);
  } else {
    for (std::uint32_t l = 0; l < nl + 4; l += per, ++r) {
      const float fr = static_cast<float>(r);
      for (std::uint32_t k = 0; k < per; ++k) heights[l + k] = fr + g_.offsets[k];
    }
  }
  std::uint64_t* const xs = s.xs.data();
  float* const pair_x = s.pair_x.data();
  const std::uint32_t up = up_;
  const std::uint32_t spare = at;
  // The crossings of edge lanes with lines l to l + 3. With PAIRS, a line's
  // crossing of an edge running downwards goes to its place among the
  // crossings running down, and that of one running upwards to its place
  // among those running up, so that no place is loaded or moved on, and it
  // is its x alone, no key being needed to order two crossings.
  auto put = [&](auto pairs) __attribute__((always_inline)) {
    constexpr bool PAIRS = decltype(pairs)::value;
    for (std::size_t j = 0; j < n; j += 4) {
      I4 idx, f, e;
      F4 ax, ay, dx, dy;
      fields(j, idx, ax, ay, dx, dy, f, e);
      const auto line_of = [&](int k) { return static_cast<std::uint32_t>(f[k]); };
      const F4 h = {heights[line_of(0)], heights[line_of(1)], heights[line_of(2)],
                    heights[line_of(3)]};
      const F4 x = ax + (h - ay) / dy * dx;
      const U4 down = std::bit_cast<U4>(dy > splat(0.0f)) & 1u;
      const U4 low = (std::bit_cast<U4>(idx) << 1) | down;
      // Every edge scanned crosses a line of the band, but the padding,
      // which goes to the place of the line past the band's last: the spare
      // slot and the three past it (with PAIRS, that line's in either half).
      if constexpr (PAIRS) {
        const U4 slot = std::bit_cast<U4>(f) + ((down - 1u) & up);
        for (int k = 0; k < 4; ++k) pair_x[slot[k]] = x[k];
      } else {
        const U4 key = total_order_keys(x);
        const auto k01 = std::bit_cast<U2>(__builtin_shufflevector(low, key, 0, 4, 1, 5));
        const auto k23 = std::bit_cast<U2>(__builtin_shufflevector(low, key, 2, 6, 3, 7));
        const std::uint64_t keys[4] = {k01[0], k01[1], k23[0], k23[1]};
        for (int k = 0; k < 4; ++k) {
          const std::uint32_t l = line_of(k);
          const std::uint32_t c = cursor[l];
          xs[c] = keys[k];
          cursor[l] = c + 1;
        }
      }
      unsigned more = lane_mask(e - f > I4{1, 1, 1, 1});
      while (more != 0) {
        const int k = std::countr_zero(more);
        more &= more - 1;
        const F4 ax1 = splat(ax[k]), ay1 = splat(ay[k]), dx1 = splat(dx[k]), dy1 = splat(dy[k]);
        const U4 lowk = U4{0, 0, 0, 0} + low[k];
        float* const to = pair_x + (down[k] != 0 ? 0 : up);  // with PAIRS, its half
        const auto z = static_cast<std::uint32_t>(e[k]);
        std::uint32_t l = static_cast<std::uint32_t>(f[k]) + 1;
        // The keys of lines l to l + 3, each put at its list's place, or with
        // TAIL, for lines past the edge's last, at the spare slot. The places
        // are loaded and stored one by one: a load of four would wait on the
        // stores of the edge before.
        auto put_keys = [&](auto tail) __attribute__((always_inline)) {
          constexpr bool TAIL = decltype(tail)::value;
          const F4 xk = ax1 + (load4(heights + l) - ay1) / dy1 * dx1;
          std::uint64_t keys[4];
          if constexpr (!PAIRS) {
            const U4 kk = total_order_keys(xk);
            const auto k01 = std::bit_cast<U2>(__builtin_shufflevector(lowk, kk, 0, 4, 1, 5));
            const auto k23 = std::bit_cast<U2>(__builtin_shufflevector(lowk, kk, 2, 6, 3, 7));
            keys[0] = k01[0];
            keys[1] = k01[1];
            keys[2] = k23[0];
            keys[3] = k23[1];
          }
          if constexpr (TAIL) {
            // Lines past the edge's last stand in by lines past the band's,
            // one per lane, whose places are the spare slot: set back to it
            // afterwards, as they are moved on like any other. With PAIRS,
            // they stand in by the line past the band's in the edge's half.
            const I4 lv = zero + static_cast<std::int32_t>(l) + I4{0, 1, 2, 3};
            const I4 in = lv < zero + static_cast<std::int32_t>(z);
            const I4 past = PAIRS ? zero + static_cast<std::int32_t>(nl)
                                  : I4{0, 1, 2, 3} + static_cast<std::int32_t>(nl);
            const U4 at = std::bit_cast<U4>(in ? lv : past);
            for (std::uint32_t q = 0; q < 4; ++q) {
              if constexpr (PAIRS) {
                to[at[q]] = xk[q];
              } else {
                const std::uint32_t c = cursor[at[q]];
                xs[c] = keys[q];
                cursor[at[q]] = c + 1;
              }
            }
            if constexpr (!PAIRS) store4(cursor + nl, zero + static_cast<std::int32_t>(spare));
            return;
          }
          if constexpr (PAIRS) {
            store4(to + l, xk);
          } else {
            for (std::uint32_t q = 0; q < 4; ++q) {
              const std::uint32_t c = cursor[l + q];
              xs[c] = keys[q];
              cursor[l + q] = c + 1;
            }
          }
        };
        if (!PAIRS && l + 1 == z) {
          // One line more, as many edges have: its key on its own. (With
          // PAIRS the last few lines cost little.)
          const float x = ax[k] + (heights[l] - ay[k]) / dy[k] * dx[k];
          const std::uint32_t c = cursor[l];
          xs[c] = std::uint64_t{total_order_key(x)} << 32 | low[k];
          cursor[l] = c + 1;
          continue;
        }
        // Four lines the edge crosses, then the last few; lines past the
        // edge's last go to the spare slot.
        for (; l + 4 <= z; l += 4) put_keys(std::false_type{});
        if (l < z) put_keys(std::true_type{});
      }
    }
  };
  if (pairs_) {
    put(std::true_type{});
  } else {
    put(std::false_type{});
  }
}

namespace {

[[gnu::always_inline]] inline void scan_band_body(Bands& bands, bool live, std::size_t n) {
  live ? bands.scan<true>(n) : bands.scan<false>(n);
}

HOT_LOOP(scan_band, (Bands & bands, bool live, std::size_t n), (bands, live, n))

}  // namespace

bool Bands::next() {
  if (band_ == bands_) return false;
  b0 = first_ + band_ * height_;
  b1 = std::min(b0 + height_, last_);
  if (bands_ == 1) {
    scan_band(*this, false, n_edges_);
  } else {
    // The edges going on from the band before, then those starting here.
    const std::uint32_t* from = s_.order.data() + (band_ > 0 ? s_.starts[band_ - 1] : 0);
    const std::uint32_t* to = s_.order.data() + s_.starts[band_];
    std::uint32_t* live = s_.live.data();
    std::size_t k = 0;
    for (std::size_t j = 0; j < n_live_; ++j) {
      live[k] = live[j];
      k += s_.end[live[j]] > b0 ? 1 : 0;
    }
    while (from < to) live[k++] = *from++;
    n_live_ = k;
    // The last group of four is filled up with an edge that crosses nothing.
    for (std::size_t j = k; j < k + 4; ++j) live[j] = static_cast<std::uint32_t>(n_edges_);
    scan_band(*this, true, n_live_);
  }
  ++band_;
  return true;
}

LineSort::LineSort(Scratch& s) : s_(s) {}

// A key's edge is its low word without the direction bit. Places are kept
// for every edge of the last long list; an edge's place is believed only
// when that list has the edge there, so places need no clearing. The
// largest key fills the gaps; a list holding it is sorted as it comes.
void LineSort::sort_long(std::uint64_t* k, std::size_t n) {
  constexpr std::uint64_t gap = ~std::uint64_t{0};
  auto edge = [](std::uint64_t key) { return static_cast<std::uint32_t>(key) >> 1; };
  // Places for the edges the list has, which are few of a long stroke's.
  std::uint32_t last = 0;
  for (std::size_t i = 0; i < n; ++i) last = std::max(last, edge(k[i]));
  if (s_.place.size() <= last) s_.place.resize(std::size_t{last} + 1);
  std::uint32_t* const place = s_.place.data();
  if (prev_n_ != 0) {
    const std::size_t m = prev_n_;
    if (s_.spread.size() < m + n) s_.spread.resize(m + n);
    std::uint64_t* const spread = s_.spread.data();
    std::fill(spread, spread + m + n, gap);
    bool any_gap = false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t e = edge(k[i]);
      const std::uint32_t at = place[e];
      const bool known = at < m && edge(prev_[at]) == e;
      spread[known ? at : m + i] = k[i];
      any_gap |= k[i] == gap;
    }
    if (!any_gap) {
      std::size_t j = 0;
      for (std::size_t t = 0; t < m + n; ++t) {
        if (spread[t] != gap) k[j++] = spread[t];
      }
    }
  }
  sort_keys_long(k, n);
  for (std::size_t i = 0; i < n; ++i) place[edge(k[i])] = static_cast<std::uint32_t>(i);
  prev_ = k;
  prev_n_ = n;
}

namespace {

// The n <= N keys through a network of N, the largest key standing in for
// those missing.
template <std::size_t N, std::size_t C>
[[gnu::always_inline]] inline void sort_by_network(std::uint64_t* k, std::size_t n,
                                                   const std::array<Network, C>& net) {
  std::uint64_t v[N];
  for (std::size_t i = 0; i < N; ++i) v[i] = i < n ? k[i] : ~std::uint64_t{0};
#pragma GCC unroll 32
  for (const auto& [a, b] : net) {
    const std::uint64_t x = v[a], y = v[b];
    v[a] = y < x ? y : x;
    v[b] = y < x ? x : y;
  }
  for (std::size_t i = 0; i < n; ++i) k[i] = v[i];
}

}  // namespace

// Sorts keys that often come nearly in order (a line's crossings are listed
// by edge, and outlines run along their edges): up to eight keys through a
// sorting network, whose moves are all conditional where the insertion
// sort's branches mispredict; more by insertion sort, falling back to an
// O(n log n) sort when the list turns out to be far from sorted. Keys are
// unique, so all give the same order.
[[gnu::noinline]] void sort_keys_long(std::uint64_t* k, std::size_t n) {
  if (n <= 6) return sort_by_network<6>(k, n, SIX);
  if (n <= 8) return sort_by_network<8>(k, n, EIGHT);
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

}  // namespace gfx::raster::detail
