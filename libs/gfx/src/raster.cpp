#include <gfx/raster.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <tarn/saturate.hpp>

namespace gfx::raster {

namespace {

// Widest coverage buffer and tallest mask one call allocates; only absurd
// clip rectangles reach it, and drawing beyond it is cut off.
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
  Vec2 a, b;          // as given: the crossing formula starts from a
  float ymin, ymax;   // crosses every sample s with ymin <= s < ymax
  std::int32_t dir;   // +1 downwards, -1 otherwise
  std::uint32_t seq;  // gathering order: polyline, then edge
};

struct Crossing {
  std::uint64_t key;  // totalOrder of x, then gathering order
  float x;
  std::int32_t dir;
  std::uint32_t edge;
};

// The edges of a polyline list with, for sample heights that never go down,
// the sorted crossings of each sample line. Only edges that can cross the
// current line are looked at, and the crossings come out in exactly the order
// a stable sort by totalOrder of the full edge list would give: ascending x,
// equal x in gathering order. Every subpath is closed by the edge from its
// last point back to its first; for a closed outline that edge is a point
// and never crosses.
class Scanner {
 public:
  explicit Scanner(const Polylines& polys) {
    std::uint32_t seq = 0;
    for (const Polyline& pl : polys) {
      const std::size_t n = pl.size();
      if (n < 2) continue;
      for (std::size_t i = 0; i < n; ++i) {
        add(pl[i], pl[i + 1 < n ? i + 1 : 0], seq++);
      }
    }
    std::stable_sort(edges_.begin(), edges_.end(),
                     [](const Edge& l, const Edge& r) { return l.ymin < r.ymin; });
  }

  bool empty() const { return edges_.empty(); }

  const std::vector<Crossing>& at(float s) {
    // Drop edges whose range ended; s never decreases, so they never return.
    std::size_t k = 0;
    for (const Crossing& c : active_) {
      if (s < edges_[c.edge].ymax) active_[k++] = c;
    }
    active_.resize(k);
    while (next_ < edges_.size() && edges_[next_].ymin <= s) {
      if (s < edges_[next_].ymax) {
        active_.push_back({0, 0, edges_[next_].dir, static_cast<std::uint32_t>(next_)});
      }
      ++next_;
    }
    for (Crossing& c : active_) {
      const Edge& e = edges_[c.edge];
      c.x = e.a.x + (s - e.a.y) / (e.b.y - e.a.y) * (e.b.x - e.a.x);
      c.key = (std::uint64_t{total_order_key(c.x)} << 32) | e.seq;
    }
    sort_by_key();
    return active_;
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
    edges_.push_back({a, b, lo, hi, b.y > a.y ? 1 : -1, seq});
  }

  // The active list keeps last line's order, so insertion sort is usually a
  // single pass; big lists fall back to an O(n log n) sort. Keys are unique,
  // so both give the same order.
  void sort_by_key() {
    const std::size_t n = active_.size();
    if (n > 48) {
      std::sort(active_.begin(), active_.end(),
                [](const Crossing& l, const Crossing& r) { return l.key < r.key; });
      return;
    }
    for (std::size_t i = 1; i < n; ++i) {
      const Crossing c = active_[i];
      std::size_t j = i;
      while (j > 0 && active_[j - 1].key > c.key) {
        active_[j] = active_[j - 1];
        --j;
      }
      active_[j] = c;
    }
  }

  std::vector<Edge> edges_;
  std::size_t next_ = 0;
  std::vector<Crossing> active_;
};

// The spans of one sorted crossing list by the fill rule: emit(start, end).
template <class F>
void spans_of(const std::vector<Crossing>& xs, bool even_odd, F&& emit) {
  if (even_odd) {
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) emit(xs[i].x, xs[i + 1].x);
    return;
  }
  std::int32_t wind = 0;
  float start = 0;
  for (const Crossing& c : xs) {
    if (wind == 0) start = c.x;
    wind += c.dir;
    if (wind == 0) emit(start, c.x);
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

// Round half away from zero of v in [0, 255], without a libm call per pixel.
inline std::uint8_t coverage_byte(float cov) {
  const float v = std::clamp(cov, 0.0f, 1.0f) * 255.0f;
  const auto t = tarn::sat_cast<std::int32_t>(v);
  const std::int32_t b = t + (v - static_cast<float>(t) >= 0.5f ? 1 : 0);
  return static_cast<std::uint8_t>(std::min(b, 255));
}

}  // namespace

void fill_spans(const Polylines& polys, bool even_odd, const Rect& clip,
                FnRef<void(std::int32_t, float, float)> callback) {
  float ymin, ymax;
  if (has_nan(clip) || !y_bounds(polys, ymin, ymax)) return;
  Scanner scan(polys);
  if (scan.empty()) return;
  const float cx0 = clip.x, cx1 = clip.x + clip.w;
  const float y_end = std::min(ymax, clip.y + clip.h);
  const std::int64_t r0 = tarn::sat_floor<std::int32_t>(std::max(ymin, clip.y));
  for (std::int64_t r = r0; r <= std::numeric_limits<std::int32_t>::max(); ++r) {
    const float fr = static_cast<float>(r);
    if (!(fr < y_end)) break;
    const auto row = static_cast<std::int32_t>(r);
    spans_of(scan.at(fr + 0.5f), even_odd, [&](float lo, float hi) {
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
  const std::int64_t x1 = std::min<std::int64_t>(tarn::sat_ceil<std::int32_t>(x_hi), x0 + MAX_EXTENT);
  const std::int64_t width = x1 - x0;
  if (width < 1) return;
  Scanner scan(polys);
  if (scan.empty()) return;

  std::vector<float> cov(static_cast<std::size_t>(width), 0.0f);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width), 0);
  float* const c = cov.data();

  const std::int64_t r0 = tarn::sat_floor<std::int32_t>(y_lo);
  for (std::int64_t r = r0; r <= std::numeric_limits<std::int32_t>::max(); ++r) {
    const float fr = static_cast<float>(r);
    if (!(fr < y_hi)) break;
    std::int64_t t_lo = width, t_hi = -1;  // index range written this row
    for (int i = 0; i < 4; ++i) {
      const float s = fr + (static_cast<float>(i) + 0.5f) * 0.25f;
      if (!(y_lo <= s && s < y_hi)) continue;
      spans_of(scan.at(s), even_odd, [&](float lo, float hi) {
        lo = lo < x_lo ? x_lo : lo;
        hi = hi > x_hi ? x_hi : hi;
        if (!(hi > lo)) return;
        const std::int64_t fl = tarn::sat_floor<std::int64_t>(lo);
        const std::int64_t last = std::max(fl, tarn::sat_ceil<std::int64_t>(hi) - 1);
        // Exact horizontal coverage of the span in each pixel, a quarter per
        // sub-line; pixels strictly inside get exactly a quarter.
        auto edge_px = [&](std::int64_t px) {
          const std::int64_t k = px - x0;
          if (k < 0 || k >= width) return;
          const float fp = static_cast<float>(px);
          c[k] += std::clamp(std::min(hi, fp + 1.0f) - std::max(lo, fp), 0.0f, 1.0f) * 0.25f;
        };
        edge_px(fl);
        if (last > fl) {
          const std::int64_t a = std::max<std::int64_t>(fl + 1 - x0, 0);
          const std::int64_t b = std::min<std::int64_t>(last - x0, width);
          for (std::int64_t k = a; k < b; ++k) c[k] += 0.25f;
          edge_px(last);
        }
        t_lo = std::min(t_lo, std::max<std::int64_t>(fl - x0, 0));
        t_hi = std::min(std::max(t_hi, last - x0), width - 1);
      });
    }
    if (t_hi < t_lo) continue;
    for (std::int64_t k = t_lo; k <= t_hi; ++k) bytes[k] = coverage_byte(c[k]);
    const auto row = static_cast<std::int32_t>(r);
    std::int64_t k = t_lo;
    while (k <= t_hi) {
      const std::uint8_t v = bytes[k];
      std::int64_t e = k + 1;
      while (e <= t_hi && bytes[e] == v) ++e;
      if (v != 0) {
        callback(row, static_cast<std::int32_t>(x0 + k), static_cast<std::int32_t>(x0 + e),
                 static_cast<float>(v) / 255.0f);
      }
      k = e;
    }
    std::fill(c + t_lo, c + t_hi + 1, 0.0f);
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
