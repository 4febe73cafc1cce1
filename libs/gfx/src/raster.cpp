#include <gfx/raster.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include <tarn/saturate.hpp>

namespace gfx::raster {

namespace {

// Widest row and most rows one call works on; only absurd clip rectangles
// reach them, and drawing beyond them is cut off.
constexpr std::int64_t MAX_EXTENT = std::int64_t{1} << 22;

bool has_nan(const Rect& r) {
  return std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.w) || std::isnan(r.h);
}

// IEEE 754 totalOrder as an unsigned key: -NaN < -inf < ... < -0 < +0 < ...
// < +inf < +NaN.
std::uint32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::uint32_t>(x);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

struct Edge {
  Vec2 a;             // the first end as given: the crossing formula starts here
  float dx, dy;       // b - a
  float ymin, ymax;   // crosses every sample s with ymin <= s < ymax
  std::int32_t dir;   // +1 downwards, -1 otherwise
  std::uint32_t seq;  // gathering order: polyline, then edge
  std::int32_t next;  // next edge starting in the same row, or -1
};

struct Crossing {
  std::uint64_t key;  // totalOrder of x, then gathering order
  float x;
  std::int32_t dir;
  std::uint32_t edge;
};

constexpr std::uint64_t NOT_YET = ~std::uint64_t{0};

// The crossings of one sample line: the first n entries of v.
struct CrossingList {
  std::vector<Crossing> v;
  std::size_t n = 0;
};

// Rows narrower than this many pixels are summed pixel by pixel.
constexpr std::int64_t DENSE_ROW = 48;

// One span of one sub-line, clipped, with its first and last pixel.
struct SubSpan {
  std::int64_t fl, last;
  float lo, hi;
};

// Working memory of one fill, kept per thread so that a fill allocates
// nothing once warm. A fill started from inside another fill's callback
// gets fresh memory.
struct Scratch {
  std::vector<Edge> edges;
  std::vector<std::int32_t> heads;
  std::vector<Crossing> active;
  std::array<CrossingList, 4> xs;
  std::array<std::vector<SubSpan>, 4> sub;
  std::vector<std::int64_t> ends;

  std::size_t bytes() const {
    std::size_t n = edges.capacity() * sizeof(Edge) + heads.capacity() * 4 +
                    active.capacity() * sizeof(Crossing) + ends.capacity() * 8;
    for (const auto& v : sub) n += v.capacity() * sizeof(SubSpan);
    for (const auto& v : xs) n += v.v.capacity() * sizeof(Crossing);
    return n;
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
    if (shared_.bytes() > (std::size_t{1} << 20)) shared_ = Scratch{};  // give back a big one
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

// The edges of a polyline list and, for sample heights that never go down
// within rows r0, r0 + 1, ..., the sorted crossings of each sample line.
// Edges wait in a bucket of the row they start in, and only edges that can
// cross the current row are looked at. The crossings come out exactly as a
// stable sort of the whole edge list by totalOrder would leave them:
// ascending x, equal x in gathering order (polyline, then edge).
// Every subpath is closed by the edge from its last point back to its
// first; for a closed outline that edge has no length and never crosses.
class Scanner {
 public:
  Scanner(Scratch& s, const Polylines& polys, std::int64_t r0, std::int64_t rows)
      : s_(s), r0_(r0) {
    s_.edges.clear();
    s_.active.clear();
    std::uint32_t seq = 0;
    for (const Polyline& pl : polys) {
      const std::size_t n = pl.size();
      if (n < 2) continue;
      for (std::size_t i = 0; i < n; ++i) add(pl[i], pl[i + 1 < n ? i + 1 : 0], seq++);
    }
    s_.heads.assign(static_cast<std::size_t>(std::max<std::int64_t>(rows, 0)), -1);
    for (std::size_t i = 0; i < s_.edges.size(); ++i) {
      const std::int64_t b =
          std::max<std::int64_t>(tarn::sat_floor<std::int32_t>(s_.edges[i].ymin) - r0_, 0);
      if (b >= rows) continue;  // starts below the last row
      s_.edges[i].next = s_.heads[static_cast<std::size_t>(b)];
      s_.heads[static_cast<std::size_t>(b)] = static_cast<std::int32_t>(i);
    }
  }

  bool empty() const { return s_.edges.empty(); }

  // Takes in the edges that start in row r; rows come in increasing order.
  void begin_row(std::int64_t r) {
    const std::int64_t b = r - r0_;
    if (b < 0 || b >= static_cast<std::int64_t>(s_.heads.size())) return;
    for (std::int32_t e = s_.heads[static_cast<std::size_t>(b)]; e >= 0;
         e = s_.edges[static_cast<std::size_t>(e)].next) {
      s_.active.push_back({NOT_YET, 0, s_.edges[static_cast<std::size_t>(e)].dir,
                           static_cast<std::uint32_t>(e)});
    }
  }

  // The sorted crossings of the lines at heights s[0] < s[1] < ... (n of
  // them, at most 4, all in the current row) into xs[0..n-1]; heights never
  // go down from one call to the next. One pass over the active edges serves
  // all the lines, and the active list keeps the order of the last line, so
  // the next row's lists come out nearly sorted already.
  void row(const float* s, int n, std::array<CrossingList, 4>& xs) {
    std::vector<Crossing>& act = s_.active;
    const Edge* edges = s_.edges.data();
    const std::size_t na = act.size();
    for (int i = 0; i < n; ++i) {
      if (xs[i].v.size() < na) xs[i].v.resize(na);
      xs[i].n = 0;
    }
    if (n == 0) return;
    std::size_t k = 0;
    for (std::size_t j = 0; j < na; ++j) {
      Crossing c = act[j];
      const Edge& e = edges[c.edge];
      if (!(s[0] < e.ymax)) continue;  // finished: heights never go down again
      for (int i = 0; i < n; ++i) {
        if (!(e.ymin <= s[i] && s[i] < e.ymax)) continue;
        c.x = e.a.x + (s[i] - e.a.y) / e.dy * e.dx;
        c.key = (std::uint64_t{total_order_key(c.x)} << 32) | e.seq;
        xs[i].v[xs[i].n++] = c;
      }
      act[k++] = c;  // keyed by its last crossing, or as before
    }
    act.resize(k);
    sort_by_key(act.data(), k);
    for (int i = 0; i < n; ++i) sort_by_key(xs[i].v.data(), xs[i].n);
  }

 private:
  void add(Vec2 a, Vec2 b, std::uint32_t seq) {
    const bool na = std::isnan(a.y), nb = std::isnan(b.y);
    float lo, hi;
    if (na && nb) return;
    if (na || nb) {
      // A NaN end is never at or above a line, so the edge crosses every line
      // at or below its other end (at a NaN x).
      lo = na ? b.y : a.y;
      hi = std::numeric_limits<float>::infinity();
    } else {
      if (a.y == b.y) return;  // horizontal edges never cross
      lo = std::min(a.y, b.y);
      hi = std::max(a.y, b.y);
    }
    s_.edges.push_back({a, b.x - a.x, b.y - a.y, lo, hi, b.y > a.y ? 1 : -1, seq, -1});
  }

  // The lists keep the last line's order, so insertion sort is usually a
  // single pass; a long list falls back to an O(n log n) sort. Keys are
  // unique, so both give the same order.
  static void sort_by_key(Crossing* act, std::size_t n) {
    if (n > 48) {
      std::sort(act, act + n, [](const Crossing& l, const Crossing& r) { return l.key < r.key; });
      return;
    }
    for (std::size_t i = 1; i < n; ++i) {
      const Crossing c = act[i];
      std::size_t j = i;
      while (j > 0 && act[j - 1].key > c.key) {
        act[j] = act[j - 1];
        --j;
      }
      act[j] = c;
    }
  }

  Scratch& s_;
  std::int64_t r0_;
};

// The spans of one sorted crossing list by the fill rule: emit(start, end).
template <class F>
void spans_of(const Crossing* xs, std::size_t n, bool even_odd, F&& emit) {
  if (even_odd) {
    for (std::size_t i = 0; i + 1 < n; i += 2) emit(xs[i].x, xs[i + 1].x);
    return;
  }
  std::int32_t wind = 0;
  float start = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (wind == 0) start = xs[i].x;
    wind += xs[i].dir;
    if (wind == 0) emit(start, xs[i].x);
  }
}

// Y bounds over every point, NaN passed over; false when there is none.
bool y_bounds(const Polylines& polys, float& ymin, float& ymax) {
  ymin = std::numeric_limits<float>::infinity();
  ymax = -ymin;
  bool any = false;
  for (const Polyline& pl : polys) {
    for (const Vec2& p : pl) {
      if (std::isnan(p.y)) continue;
      any = true;
      ymin = std::min(ymin, p.y);
      ymax = std::max(ymax, p.y);
    }
  }
  return any;
}

// The rows r0, r0 + 1, ... while r < y_end, at most MAX_EXTENT of them.
std::int64_t row_count(std::int64_t r0, float y_end) {
  const std::int64_t end = tarn::sat_ceil<std::int32_t>(y_end);
  return std::clamp<std::int64_t>(end - r0, 0, MAX_EXTENT);
}

// Round half away from zero of the coverage times 255, without a libm call.
inline std::uint8_t coverage_byte(float cov) {
  const float v = std::clamp(cov, 0.0f, 1.0f) * 255.0f;
  const auto t = tarn::sat_cast<std::int32_t>(v);
  const std::int32_t b = t + (v - static_cast<float>(t) >= 0.5f ? 1 : 0);
  return static_cast<std::uint8_t>(std::min(b, 255));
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

// The coverage of one span in pixel px: its exact horizontal share, a
// quarter per sub-line.
inline float span_cover(const SubSpan& sp, std::int64_t px) {
  const float fp = static_cast<float>(px);
  return std::clamp(std::min(sp.hi, fp + 1.0f) - std::max(sp.lo, fp), 0.0f, 1.0f) * 0.25f;
}

}  // namespace

void fill_spans(const Polylines& polys, bool even_odd, const Rect& clip,
                FnRef<void(std::int32_t, float, float)> callback) {
  float ymin, ymax;
  if (has_nan(clip) || !y_bounds(polys, ymin, ymax)) return;
  const float cx0 = clip.x, cx1 = clip.x + clip.w;
  const float y_end = std::min(ymax, clip.y + clip.h);
  const std::int64_t r0 = tarn::sat_floor<std::int32_t>(std::max(ymin, clip.y));
  const std::int64_t rows = row_count(r0, y_end);
  ScratchLease lease;
  Scanner scan(*lease, polys, r0, rows);
  if (scan.empty()) return;
  for (std::int64_t r = r0; r < r0 + rows; ++r) {
    const float fr = static_cast<float>(r);
    if (!(fr < y_end)) break;
    scan.begin_row(r);
    const auto row = static_cast<std::int32_t>(r);
    const float s = fr + 0.5f;
    scan.row(&s, 1, (*lease).xs);
    spans_of((*lease).xs[0].v.data(), (*lease).xs[0].n, even_odd, [&](float lo, float hi) {
      lo = lo < cx0 ? cx0 : lo;
      hi = hi > cx1 ? cx1 : hi;
      if (!(hi > lo)) return;
      // A sliver between two pixel centres still marks the pixel it lies in.
      if (std::ceil(hi - 0.5f) <= std::ceil(lo - 0.5f)) {
        const float m = std::floor((lo + hi) * 0.5f);
        lo = std::max(m, cx0);
        hi = std::min(m + 1.0f, cx1);
        if (!(hi > lo)) return;
      }
      callback(row, lo, hi);
    });
  }
}

// Per row, four sub-lines give spans. The coverage of a pixel is the sum, in
// sub-line order and span order, of each touching span's exact horizontal
// share times a quarter. A pixel holding no span end is either untouched or
// wholly inside some spans, so its sum is a multiple of a quarter and needs
// no pixel-by-pixel work: the row is walked from one span end to the next,
// and only the pixels holding a span end are summed one by one, in the same
// order as above, so the float sums are the same to the last bit.
void fill_spans_aa(const Polylines& polys, bool even_odd, const Rect& clip,
                   FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback) {
  if (has_nan(clip)) return;
  const float inf = std::numeric_limits<float>::infinity();
  float xmin = inf, xmax = -inf, ymin = inf, ymax = -inf;
  for (const Polyline& pl : polys) {
    for (const Vec2& p : pl) {
      if (!std::isnan(p.x)) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
      }
      if (!std::isnan(p.y)) {
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
      }
    }
  }
  const float x_lo = std::max(xmin, clip.x), x_hi = std::min(xmax, clip.x + clip.w);
  const float y_lo = std::max(ymin, clip.y), y_hi = std::min(ymax, clip.y + clip.h);
  if (!(x_lo <= x_hi) || !(y_lo <= y_hi)) return;
  const std::int64_t x0 = tarn::sat_floor<std::int32_t>(x_lo);
  const std::int64_t x1 =
      std::min<std::int64_t>(tarn::sat_ceil<std::int32_t>(x_hi), x0 + MAX_EXTENT);
  if (x1 - x0 < 1) return;
  const std::int64_t r0 = tarn::sat_floor<std::int32_t>(y_lo);
  const std::int64_t rows = row_count(r0, y_hi);
  ScratchLease lease;
  Scratch& m = *lease;
  Scanner scan(m, polys, r0, rows);
  if (scan.empty()) return;

  std::array<std::uint8_t, 5> quarter_byte{};
  for (int k = 0; k <= 4; ++k) quarter_byte[k] = coverage_byte(static_cast<float>(k) * 0.25f);

  for (std::int64_t r = r0; r < r0 + rows; ++r) {
    const float fr = static_cast<float>(r);
    if (!(fr < y_hi)) break;
    scan.begin_row(r);
    // The sub-lines of this row inside the shape's rows and the clip.
    std::array<float, 4> heights{};
    std::array<int, 4> which{};
    int ns = 0;
    for (int i = 0; i < 4; ++i) {
      m.sub[i].clear();
      const float s = fr + (static_cast<float>(i) + 0.5f) * 0.25f;
      if (!(y_lo <= s && s < y_hi)) continue;
      heights[ns] = s;
      which[ns++] = i;
    }
    scan.row(heights.data(), ns, m.xs);
    bool any = false;
    for (int k = 0; k < ns; ++k) {
      std::vector<SubSpan>& out = m.sub[which[k]];
      spans_of(m.xs[k].v.data(), m.xs[k].n, even_odd, [&](float lo, float hi) {
        lo = lo < x_lo ? x_lo : lo;
        hi = hi > x_hi ? x_hi : hi;
        if (!(hi > lo)) return;
        const std::int64_t fl = floor_px(lo);
        out.push_back({fl, std::max(fl, ceil_px(hi) - 1), lo, hi});
      });
      any |= !out.empty();
    }
    if (!any) continue;

    // Neighbouring pixels of equal byte form one run.
    const auto row = static_cast<std::int32_t>(r);
    std::int64_t run_start = 0, run_end = 0;
    std::uint8_t run_byte = 0;
    auto put = [&](std::int64_t a, std::int64_t b, std::uint8_t byte) {
      if (byte == run_byte && a == run_end) {
        run_end = b;
        return;
      }
      if (run_byte != 0) {
        callback(row, static_cast<std::int32_t>(run_start), static_cast<std::int32_t>(run_end),
                 static_cast<float>(run_byte) / 255.0f);
      }
      run_start = a;
      run_end = b;
      run_byte = byte;
    };

    // A narrow row is summed pixel by pixel into a small buffer.
    std::int64_t lo_px = std::numeric_limits<std::int64_t>::max(), hi_px = -1;
    std::size_t n_spans = 0;
    for (const auto& list : m.sub) {
      n_spans += list.size();
      if (list.empty()) continue;
      lo_px = std::min(lo_px, list.front().fl);
      hi_px = std::max(hi_px, list.back().last);
    }
    hi_px = std::min(hi_px, x1 - 1);
    // Pixel by pixel costs about a fifth of a span end in the walk below.
    if (hi_px - lo_px < DENSE_ROW && hi_px - lo_px < 5 * static_cast<std::int64_t>(n_spans)) {
      std::array<float, DENSE_ROW> cov{};
      for (const auto& list : m.sub) {
        for (const SubSpan& sp : list) {
          if (sp.fl > hi_px) break;
          cov[static_cast<std::size_t>(sp.fl - lo_px)] += span_cover(sp, sp.fl);
          if (sp.last == sp.fl) continue;
          const std::int64_t end = std::min(sp.last, hi_px + 1);
          for (std::int64_t px = sp.fl + 1; px < end; ++px) cov[static_cast<std::size_t>(px - lo_px)] += 0.25f;
          if (sp.last <= hi_px) cov[static_cast<std::size_t>(sp.last - lo_px)] += span_cover(sp, sp.last);
        }
      }
      for (std::int64_t px = lo_px; px <= hi_px; ++px) {
        put(px, px + 1, coverage_byte(cov[static_cast<std::size_t>(px - lo_px)]));
      }
      put(hi_px + 1, hi_px + 1, 0);
      continue;
    }

    // A wide row: only the pixels holding a span end are summed, in the same
    // order as above; every pixel between two of them is wholly inside some
    // spans or outside, a multiple of a quarter.
    std::vector<std::int64_t>& ends = m.ends;
    ends.clear();
    // Span by span across the sub-lines: the k-th spans of neighbouring
    // sub-lines usually overlap, so this order is nearly sorted already.
    std::size_t most = 0;
    for (const auto& list : m.sub) most = std::max(most, list.size());
    for (std::size_t k = 0; k < most; ++k) {
      for (const auto& list : m.sub) {
        if (k < list.size()) ends.push_back(list[k].fl);
      }
      for (const auto& list : m.sub) {
        if (k < list.size() && list[k].last != list[k].fl) ends.push_back(list[k].last);
      }
    }
    if (ends.size() > 32) {
      std::sort(ends.begin(), ends.end());
    } else {
      for (std::size_t i = 1; i < ends.size(); ++i) {
        const std::int64_t v = ends[i];
        std::size_t k = i;
        for (; k > 0 && ends[k - 1] > v; --k) ends[k] = ends[k - 1];
        ends[k] = v;
      }
    }
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::array<const SubSpan*, 4> sp_begin{}, sp_end{};
    for (int i = 0; i < 4; ++i) {
      sp_begin[i] = m.sub[i].data();
      sp_end[i] = sp_begin[i] + m.sub[i].size();
    }
    std::int64_t cur_end = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
      const std::int64_t px = ends[k];
      if (px >= x1) break;
      float cov = 0;
      std::int32_t inside = 0;
      for (int i = 0; i < 4; ++i) {
        const SubSpan* q = sp_begin[i];
        const SubSpan* const e = sp_end[i];
        while (q < e && q->last < px) ++q;
        for (const SubSpan* t = q; t < e && t->fl <= px; ++t) cov += span_cover(*t, px);
        while (q < e && q->last <= px) ++q;
        sp_begin[i] = q;
        if (q < e && q->fl <= px) ++inside;  // goes on past px
      }
      put(px, px + 1, coverage_byte(cov));
      const std::int64_t gap_end = std::min(k + 1 < ends.size() ? ends[k + 1] : px + 1, x1);
      if (gap_end > px + 1) put(px + 1, gap_end, quarter_byte[static_cast<std::size_t>(inside)]);
      cur_end = std::max(px + 1, gap_end);
    }
    put(cur_end, cur_end, 0);  // flushes the last run
  }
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

Polylines dash_polys(const Polylines& polys, const std::vector<float>& dash, float dash_offset) {
  if (dashes_solid(dash)) return polys;
  Polylines pieces;
  std::vector<float> len(dash.size());
  float period = 0;
  for (std::size_t i = 0; i < dash.size(); ++i) {
    len[i] = std::max(dash[i], 1e-6f);
    period += len[i];
  }
  if (dash.size() % 2 == 1) period *= 2;
  const std::size_t count = dash.size();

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

    const std::size_t first_piece = pieces.size();
    Polyline cur;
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
        if (q == pos || pieces.size() - first_piece >= MAX_DASH_PIECES) {
          if (!drawn) cur.assign(1, pos);
          cur.push_back(end);
          solid = true;
          break;
        }
        if (drawn) {
          cur.push_back(q);
          pieces.push_back(std::move(cur));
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
    if ((drawn || solid) && cur.size() >= 2) pieces.push_back(std::move(cur));
  }
  return pieces;
}

Polylines stroke_polys_styled(const Polylines& polys, std::uint8_t cap,
                              const std::vector<float>& dash, float width, float dash_offset) {
  const float h = std::max(width, 0.01f) * 0.5f;
  Polylines out;
  if (dashes_solid(dash)) {
    for (const Polyline& pl : polys) stroke_polyline(pl, h, cap, out);
    return out;
  }
  for (const Polyline& piece : dash_polys(polys, dash, dash_offset)) {
    stroke_polyline(piece, h, cap, out);
  }
  return out;
}

}  // namespace gfx::raster
