// The software framebuffer's drawing operations. Colour channels become
// bytes by truncation; fully opaque colours are written without blending.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <gfx/font.hpp>
#include <gfx/font/prop.hpp>
#include <gfx/font/shape.hpp>
#include <gfx/image.hpp>
#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>
#include <tarn/saturate_lanes.hpp>

namespace gfx::image::draw {
namespace {

using I64 = std::int64_t;

std::uint32_t byte_of(float c) {
  return std::min<std::uint32_t>(tarn::sat_cast<std::uint32_t>(std::clamp(c, 0.0f, 1.0f) * 255.0f),
                                 255);
}

std::uint32_t pack(const Color& c) {
  return byte_of(c.r) << 16 | byte_of(c.g) << 8 | byte_of(c.b);
}

using tarn::F32x4;
using tarn::I32x4;

// Source-over of one colour at alpha a (0 < a < 1) onto opaque pixels; the
// products with the source are computed once per colour.
struct Blender {
  float a, ar, ag, ab, inv;
  F32x4 src;  // ab, ag, ar, 0: the channels in the order of a pixel's bytes
  explicit Blender(const Color& c, float alpha)
      : a(alpha), ar(alpha * c.r), ag(alpha * c.g), ab(alpha * c.b), inv(1.0f - alpha),
        src{ab, ag, ar, 0} {}
  std::uint32_t channel(float src, std::uint32_t d) const {
    return byte_of(src + inv * static_cast<float>(d) / 255.0f);
  }
  // The three channels side by side, each lane through the operations of
  // channel() in the same order (a division, not a multiplication by its
  // inverse), so the bytes are the same; the divisions overlap.
  std::uint32_t operator()(std::uint32_t p) const {
    const I32x4 d = {static_cast<std::int32_t>(p & 0xFF), static_cast<std::int32_t>(p >> 8 & 0xFF),
                     static_cast<std::int32_t>(p >> 16 & 0xFF), 0};
    F32x4 v = src + inv * __builtin_convertvector(d, F32x4) / 255.0f;
    // std::clamp(v, 0, 1), NaN kept (and then made 0, as byte_of does).
    v = v < 0.0f ? F32x4{} : v;
    v = v > 1.0f ? F32x4{1, 1, 1, 1} : v;
    const I32x4 b = tarn::sat_cast_i32x4(v * 255.0f);
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16;
  }
};

// The blend of one colour at one alpha for every destination byte: the same
// numbers as Blender, looked up instead of computed for every pixel.
struct Lut {
  std::uint8_t r[256], g[256], b[256];
  Lut(const Color& c, float alpha) {
    const Blender bl(c, alpha);
    for (std::uint32_t d = 0; d < 256; ++d) {
      r[d] = static_cast<std::uint8_t>(bl.channel(bl.ar, d));
      g[d] = static_cast<std::uint8_t>(bl.channel(bl.ag, d));
      b[d] = static_cast<std::uint8_t>(bl.channel(bl.ab, d));
    }
  }
  std::uint32_t operator()(std::uint32_t p) const {
    return std::uint32_t{r[p >> 16 & 0xFF]} << 16 | std::uint32_t{g[p >> 8 & 0xFF]} << 8 |
           b[p & 0xFF];
  }
};

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// A cache key made of float bit patterns (so -0 and NaN payloads are kept
// apart, and equal keys mean equal results).
template <std::size_t N>
struct BitsKey {
  std::uint32_t v[N];
  bool operator==(const BitsKey& o) const { return std::memcmp(v, o.v, sizeof v) == 0; }
  struct Hash {
    std::size_t operator()(const BitsKey& k) const noexcept {
      std::uint64_t h = 1469598103934665603ull;
      for (std::uint32_t x : k.v) h = (h ^ x) * 1099511628211ull;
      return static_cast<std::size_t>(h);
    }
  };
};

// A per-thread cache that empties itself when full.
template <class Key, class Value, std::size_t Limit, class Make>
std::shared_ptr<Value> cached(const Key& key, Make&& make) {
  thread_local std::unordered_map<Key, std::shared_ptr<Value>, typename Key::Hash> cache;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (cache.size() >= Limit) cache.clear();
  auto v = make();
  cache.emplace(key, v);
  return v;
}

// This thread's tables, by colour and alpha.
std::shared_ptr<const Lut> lut_for(const Color& c, float alpha) {
  return cached<BitsKey<5>, const Lut, 1024>(
      BitsKey<5>{{bits(c.r), bits(c.g), bits(c.b), bits(c.a), bits(alpha)}},
      [&] { return std::make_shared<const Lut>(c, alpha); });
}

// n pixels of one value. Rows from 128 pixels on go through the
// processor's string store, which writes whole cache lines without reading
// them first: from 256 pixels (a side panel has 352) on it takes about 0.6
// of the time of vector stores; below 128 it starts too slowly.
void fill_pixels(std::uint32_t* p, I64 n, std::uint32_t v) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (n >= 128) {
    auto count = static_cast<std::uint64_t>(n);
    asm volatile("rep stosl" : "+D"(p), "+c"(count) : "a"(v) : "memory");
    return;
  }
#endif
  std::fill(p, p + n, v);
}

// Paints runs of one colour at one alpha: written at alpha >= 1, blended
// between (by table once a run is long enough to pay for one), nothing at
// alpha <= 0 or NaN.
class Painter {
 public:
  Painter(const Color& c, float alpha) : Painter(c, alpha, pack(c)) {}
  // With c's solid value, pack(c), known.
  Painter(const Color& c, float alpha, std::uint32_t solid) : c_(c), a_(alpha), solid_(solid) {}
  // Writes this pixel value.
  explicit Painter(std::uint32_t solid) : c_{}, a_(1), solid_(solid) {}
  void run(std::uint32_t* p, I64 n) {
    if (a_ >= 1) {
      fill_pixels(p, n, solid_);
    } else if (a_ > 0 && n > 0) {
      if (!lut_ && n >= 64) lut_ = lut_for(c_, a_);
      if (lut_) {
        blend(p, n, *lut_);
      } else {
        blend(p, n, Blender(c_, a_));
      }
    }
  }

  // One pixel, as a run of one would be, without the run's set-up: for
  // pixels painted down a column.
  void pixel(std::uint32_t* p) {
    if (a_ >= 1) {
      *p = solid_;
    } else if (a_ > 0) {
      if (!held_ || *p != in_) {
        in_ = *p;
        out_ = lut_ ? (*lut_)(in_) : Blender(c_, a_)(in_);
        held_ = true;
      }
      *p = out_;
    }
  }

 private:
  // Runs mostly cross areas of one colour, and the short runs beside a box
  // that hides the rest of a row meet the same colour row after row: a pixel
  // equal to the last one blended takes the same result again.
  template <class Blend>
  void blend(std::uint32_t* p, I64 n, const Blend& f) {
    if (!held_) {
      in_ = p[0];
      out_ = f(in_);
      held_ = true;
    }
    for (I64 i = 0; i < n;) {
      const std::uint32_t v = p[i];
      if (v != in_) {
        in_ = v;
        out_ = f(v);
      }
      p[i++] = out_;
      // The rest of a stretch of that pixel, four at a time.
      const std::uint64_t in2 = std::uint64_t{in_} << 32 | in_, out2 = std::uint64_t{out_} << 32 | out_;
      for (; i + 4 <= n; i += 4) {
        std::uint64_t q[2];
        std::memcpy(q, p + i, sizeof q);
        if (q[0] != in2 || q[1] != in2) break;
        const std::uint64_t o[2] = {out2, out2};
        std::memcpy(p + i, o, sizeof o);
      }
    }
  }

  Color c_;
  float a_;
  std::uint32_t solid_;
  std::shared_ptr<const Lut> lut_;
  bool held_ = false;  // whether in_ and out_ hold a blend
  std::uint32_t in_ = 0, out_ = 0;
};

// The pieces of columns [c0, c1) of one row that no hidden box holds, in
// order, as f(a, b).
template <class F>
void visible(const Framebuffer& fb, I64 row, I64 c0, I64 c1, F&& f) {
  if (c0 >= c1) return;
  I64 at = c0;
  for (const PixelBox& b : fb.hidden) {
    if (b.x0 >= c1) break;
    if (row < b.y0 || row >= b.y1 || b.x1 <= at) continue;
    if (b.x0 > at) f(at, b.x0);
    at = b.x1;
    if (at >= c1) return;
  }
  f(at, c1);
}

// The pieces of rows [r0, r1) of one column that no hidden box holds, in
// order, as f(a, b).
template <class F>
void visible_rows(const Framebuffer& fb, I64 col, I64 r0, I64 r1, F&& f) {
  thread_local std::vector<std::pair<I64, I64>> held;
  held.clear();
  for (const PixelBox& b : fb.hidden) {
    if (b.x0 > col) break;
    if (col < b.x1 && b.y0 < r1 && r0 < b.y1) held.emplace_back(b.y0, b.y1);
  }
  std::sort(held.begin(), held.end());
  I64 at = r0;
  for (const auto& [y0, y1] : held) {
    if (y0 > at) f(at, std::min(y0, r1));
    at = std::max(at, y1);
    if (at >= r1) return;
  }
  f(at, r1);
}

// Pixels [c0, c1) of one row, clamped to the band and width.
void paint_run(Framebuffer& fb, I64 row, I64 c0, I64 c1, Painter& paint) {
  if (row < fb.first_row || row >= fb.end_row) return;
  c0 = std::max<I64>(c0, 0);
  c1 = std::min<I64>(c1, fb.width);
  std::uint32_t* line = fb.pixels.data() + static_cast<std::size_t>(row - fb.first_row) * fb.width;
  visible(fb, row, c0, c1, [&](I64 a, I64 b) { paint.run(line + a, b - a); });
}

// The unmasked rows and columns of fill: pixel centres in r.
struct Snapped {
  I64 r0, r1, c0, c1;
  Snapped(const Framebuffer& fb, const Rect& r)
      : r0(std::max<I64>(tarn::sat_ceil<I64>(r.y - 0.5f), fb.first_row)),
        r1(std::min<I64>(tarn::sat_ceil<I64>(r.y + r.h - 0.5f), fb.end_row)),
        c0(tarn::sat_ceil<I64>(r.x - 0.5f)),
        c1(tarn::sat_ceil<I64>(r.x + r.w - 0.5f)) {}
};

void fill_snapped(Framebuffer& fb, const Rect& r, Painter& paint) {
  const Snapped s(fb, r);
  for (I64 row = s.r0; row < s.r1; ++row) paint_run(fb, row, s.c0, s.c1, paint);
}

// A rounded-rectangle geometry evaluated at pixel centres.
struct RoundedBox {
  float hx, hy, r, cx, cy;
  RoundedBox(const Rect& rect, float radius) {
    hx = rect.w / 2;
    hy = rect.h / 2;
    r = tarn::fmin(tarn::fmax(radius, 0.0f), tarn::fmin(hx, hy));
    cx = rect.x + hx;
    cy = rect.y + hy;
  }
  float qx(float px) const { return std::fabs(px - cx) - (hx - r); }
  float qy(float py) const { return std::fabs(py - cy) - (hy - r); }
  // Called with finite q only (the walk leaves NaN rectangles out), where
  // these comparisons equal fmax and fmin.
  float dist(float qx, float qy) const {
    const float mx = qx > 0 ? qx : 0.0f, my = qy > 0 ? qy : 0.0f;
    const float m = qx > qy ? qx : qy;
    return std::sqrt(mx * mx + my * my) + (m < 0 ? m : 0.0f) - r;
  }
  // Columns whose centres satisfy |px - cx| - (hx - r) <= t with a safety
  // margin of a pixel, so the float value there is surely <= t; empty when t
  // leaves no room.
  void columns_within(float t, I64& a, I64& b) const {
    const float s = hx - r + t - 1.0f;
    if (!(s >= 0)) {
      a = b = 0;
      return;
    }
    a = tarn::sat_ceil<I64>(cx - s - 0.5f);
    b = tarn::sat_floor<I64>(cx + s - 0.5f) + 1;
  }
};

// The columns [c0, c1) whose pixel centres lie in [lo, hi], both ends
// included, starting from a range that holds them all.
void centre_columns(float lo, float hi, I64& c0, I64& c1) {
  while (c0 < c1 && !(static_cast<float>(c0) + 0.5f >= lo)) ++c0;
  while (c1 > c0 && !(static_cast<float>(c1 - 1) + 0.5f <= hi)) --c1;
}

// The rows and columns of the band whose pixel centres lie in `area`, both
// ends included: the pixels the rounded walk visits.
struct CentreBox {
  I64 r0 = 0, r1 = 0, c0 = 0, c1 = 0;
  CentreBox(const Framebuffer& fb, const Rect& area) {
    if (!(area.w > 0 && area.h > 0)) return;
    r0 = std::max<I64>(tarn::sat_floor<I64>(area.y), fb.first_row);
    r1 = std::min<I64>(tarn::sat_ceil<I64>(area.y + area.h), fb.end_row);
    c0 = std::max<I64>(tarn::sat_floor<I64>(area.x), 0);
    c1 = std::min<I64>(tarn::sat_ceil<I64>(area.x + area.w), fb.width);
    centre_columns(area.x, area.x + area.w, c0, c1);
    centre_columns(area.y, area.y + area.h, r0, r1);
  }
  bool empty() const { return c0 >= c1 || r0 >= r1; }
};

// The end of the stretch k = 0, 1, ... (at most n) where holds(k), given
// that it holds on a prefix of [0, n) and nowhere after; looked for from
// `guess`, so that a stretch that changes little from one row to the next
// costs a test or two.
template <class Holds>
I64 prefix_end(I64 guess, I64 n, Holds&& holds) {
  I64 k = std::clamp<I64>(guess, 0, n);
  if (k > 0 && !holds(k - 1)) {
    do {
      --k;
    } while (k > 0 && !holds(k - 1));
    return k;
  }
  while (k < n && holds(k)) ++k;
  return k;
}

// The shared walk of fill_rounded and border_rounded over `area`: rows and
// columns whose centres lie in it, the mask, and per pixel the coverage
// shape(d) of the distance d = box.dist(qx, qy). The shape must not fall
// while d rises to 0 or rise while it rises beyond 0 (it may do either below
// 0): a fill's and an outline's do so.
//
// The distance needs the square root only where both q are positive (the
// corners). In a row with qy <= 0 it is qy - r wherever qx <= qy, and a
// function of qx alone elsewhere, computed once per column. Two runs of a
// row take one coverage each and are painted whole: wherever qx <= min(qy, 0)
// the distance is qy - r, and where both q are at most `inner` the coverage
// is `inner_cov`.
//
// Across a row the distance falls to its least value at the column of least
// qx and rises after it (every operation on the way keeps the order of its
// operands), so in a row with qy > 0 the pixels of that least coverage's
// value around it, and those with anything to paint, are one stretch each.
// Their ends are looked for from where they were in the row before: the
// inside of a corner is painted as part of a run, and its outside is not
// visited.
//
// Between the corners, in rows whose qy is at most 0, at most every qx
// outside [ka, kb) and of a flat coverage equal to the run's, every column
// keeps one coverage from row to row: its pixels there are painted down the
// column, a block of rows at a time, by a painter that remembers its last
// blend, instead of a few per row.
template <class Shape>
void rounded_walk(Framebuffer& fb, const Rect& area, const RoundedBox& box, const Color& c,
                  const SpanMask* mask, Shape&& shape, float inner, float inner_cov) {
  const CentreBox cb(fb, area);
  if (cb.empty()) return;
  const I64 r0 = cb.r0, r1 = cb.r1, c0 = cb.c0, c1 = cb.c1;
  auto coverage = [&](float qx, float qy) { return shape(box.dist(qx, qy)); };
  I64 ia = 0, ib = 0;
  box.columns_within(inner, ia, ib);
  // Per column: qx, and the coverage of a row with qy <= min(qx, 0).
  thread_local std::vector<float> qxs, side;
  qxs.resize(static_cast<std::size_t>(c1 - c0));
  side.resize(qxs.size());
  for (I64 col = c0; col < c1; ++col) {
    const auto i = static_cast<std::size_t>(col - c0);
    qxs[i] = box.qx(static_cast<float>(col) + 0.5f);
    side[i] = coverage(qxs[i], -std::numeric_limits<float>::infinity());
  }
  // The columns around the centre where side is one value k. In a row with
  // qy <= 0 whose flat coverage is k too, every one of them has coverage k,
  // whichever of the two applies: one run.
  I64 ka = c0, kb = c0;
  float k = std::numeric_limits<float>::quiet_NaN();
  // The column of least qx: qx falls up to the last centre left of cx and
  // rises from the next one on, and the guess at that column is off by at
  // most one.
  I64 least = c0;
  {
    const I64 guess = tarn::sat_floor<I64>(box.cx - 0.5f);
    for (I64 d = -1; d <= 2; ++d) {
      const I64 col = std::clamp<I64>(guess + d, c0, c1 - 1);
      if (qxs[static_cast<std::size_t>(col - c0)] < qxs[static_cast<std::size_t>(least - c0)]) least = col;
    }
    const auto m = static_cast<std::size_t>(least - c0);
    k = side[m];
    std::size_t a = m, b = m + 1;
    while (a > 0 && side[a - 1] == k) --a;
    while (b < side.size() && side[b] == k) ++b;
    ka = c0 + static_cast<I64>(a);
    kb = c0 + static_cast<I64>(b);
  }
  // The columns whose qx is surely at most 0: in a row with qy > 0 they all
  // have the distance of qx = 0.
  I64 za = 0, zb = 0;
  box.columns_within(0, za, zb);
  za = std::clamp(za, c0, c1);
  zb = std::clamp(zb, za, c1);
  if (za >= zb) {
    za = least;
    zb = least + 1;
  }
  // Where the run of a row with qy > 0 and its painted pixels ended on either
  // side in the row before.
  I64 run_l = za, run_r = zb, lit_l = za, lit_r = zb;
  const std::uint32_t solid = pack(c);
  // Down an edge a column sees the same coverage over the same pixel row
  // after row: each column remembers its last blend.
  struct Memo {
    float a;
    std::uint32_t in, out;
  };
  thread_local std::vector<Memo> memo;
  memo.assign(qxs.size(), Memo{std::numeric_limits<float>::quiet_NaN(), 0, 0});
  auto put = [&](std::size_t i, std::uint32_t& p, float cov) {
    if (!(cov > 0)) return;
    const float a = cov * c.a;
    if (a >= 1) {
      p = solid;
    } else if (a > 0) {
      Memo& m = memo[i];
      if (!(m.a == a && m.in == p)) m = {a, p, Blender(c, a)(p)};
      p = m.out;
    }
  };
  std::optional<Painter> paint;  // kept while rows share one alpha
  float paint_alpha = 0;
  auto painter = [&](float a) -> Painter& {
    if (!paint || paint_alpha != a) {
      paint.emplace(c, a);
      paint_alpha = a;
    }
    return *paint;
  };
  // The least qx outside [ka, kb), and the rows painted down the columns.
  float edge_qx = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < qxs.size(); ++i) {
    const I64 col = c0 + static_cast<I64>(i);
    if (col < ka || col >= kb) edge_qx = tarn::fmin(edge_qx, qxs[i]);
  }
  // Painted in blocks of rows, while their pixels are still in the cache;
  // not beside a solid run, which the string store leaves out of the cache.
  const bool down_ok = !mask && !(k * c.a >= 1);
  I64 down0 = 0, down1 = 0;
  auto paint_down = [&] {
    for (I64 col = c0; col < c1; ++col) {
      if (col == ka) col = std::max(ka, kb);
      if (col >= c1) break;
      const float cov = side[static_cast<std::size_t>(col - c0)];
      if (!(cov > 0)) continue;
      Painter down(c, cov * c.a);
      visible_rows(fb, col, down0, down1, [&](I64 ya, I64 yb) {
        std::uint32_t* p = fb.pixels.data() + static_cast<std::size_t>(ya - fb.first_row) * fb.width + col;
        for (I64 row = ya; row < yb; ++row, p += fb.width) down.pixel(p);
      });
    }
    down0 = down1 = 0;
  };
  for (I64 row = r0; row < r1; ++row) {
    const float py = static_cast<float>(row) + 0.5f;
    if (!(area.y <= py && py <= area.y + area.h)) continue;
    std::uint32_t* line =
        fb.pixels.data() + static_cast<std::size_t>(row - fb.first_row) * fb.width;
    const float qy = box.qy(py);
    const float t = qy < 0 ? qy : 0.0f;
    const float flat = coverage(t, qy);  // where qx <= min(qy, 0)
    // Columns [sa, sb) take one coverage, painted as a run when it is not 0;
    // only [la, lb) may have any.
    I64 sa = c0, sb = c0, la = c0, lb = c1;
    float cov = flat;
    bool run = false;
    if (!mask && qy > 0) {
      const float d_least = box.dist(qxs[static_cast<std::size_t>(least - c0)], qy);
      cov = shape(d_least);
      // Nothing to paint anywhere in the row.
      if (!(d_least < 0 || cov > 0)) continue;
      auto dist_at = [&](I64 col) { return box.dist(qxs[static_cast<std::size_t>(col - c0)], qy); };
      // On either side both hold on a stretch from the centre out.
      auto in_run = [&](I64 col) {
        const float d = dist_at(col);
        return shape(d) == cov && (d <= 0 || d_least >= 0);
      };
      auto lit = [&](I64 col) {
        const float d = dist_at(col);
        return d < 0 || shape(d) > 0;
      };
      run_r = zb + prefix_end(run_r - zb, c1 - zb, [&](I64 k) { return in_run(zb + k); });
      lit_r = run_r + prefix_end(lit_r - run_r, c1 - run_r, [&](I64 k) { return lit(run_r + k); });
      run_l = za - prefix_end(za - run_l, za - c0, [&](I64 k) { return in_run(za - 1 - k); });
      lit_l = run_l - prefix_end(run_l - lit_l, run_l - c0, [&](I64 k) { return lit(run_l - 1 - k); });
      sa = run_l;
      sb = run_r;
      la = lit_l;
      lb = lit_r;
      run = cov > 0;
    } else if (down_ok && qy <= 0 && flat == k && qy <= edge_qx) {
      if (k > 0) {
        Painter& p = painter(k * c.a);
        visible(fb, row, ka, kb, [&](I64 a, I64 b) { p.run(line + a, b - a); });
      }
      if (down1 != row || down1 - down0 >= 32) {
        if (down0 < down1) paint_down();
        down0 = row;
      }
      down1 = row + 1;
      continue;
    } else if (!mask) {
      box.columns_within(t, sa, sb);
      if (qy <= 0 && flat == k) {
        sa = ka;
        sb = kb;
      } else if (qy <= inner && ib - ia > sb - sa) {
        sa = ia;
        sb = ib;
        cov = inner_cov;
      }
      sa = std::clamp(sa, c0, c1);
      sb = std::clamp(sb, sa, c1);
      run = sa < sb && cov > 0;
    }
    if (run) painter(cov * c.a);
    auto pixels = [&](I64 a, I64 b) {
      for (I64 col = a; col < b; ++col) {
        const auto i = static_cast<std::size_t>(col - c0);
        if (mask && !mask->contains(static_cast<float>(col) + 0.5f, py)) continue;
        const float qx = qxs[i];
        put(i, line[col], qy <= 0 ? (qx >= qy ? side[i] : flat) : coverage(qx, qy));
      }
    };
    visible(fb, row, la, lb, [&](I64 a, I64 b) {
      if (sb <= a || b <= sa) {
        pixels(a, b);
        return;
      }
      pixels(a, std::max(a, sa));
      const I64 ra = std::max(a, sa), rb = std::min(b, sb);
      if (run && ra < rb) paint->run(line + ra, rb - ra);
      pixels(std::min(b, sb), b);
    });
  }
  if (down0 < down1) paint_down();
}

}  // namespace

void Framebuffer::blend(std::int32_t x, std::int32_t y, const Color& c) {
  Painter paint(c, c.a);
  paint_run(*this, y, x, I64{x} + 1, paint);
}

void Framebuffer::clear(const Rect& r, std::uint32_t pixel) {
  Painter paint(pixel);
  fill_snapped(*this, r, paint);
}

void Framebuffer::fill(const Rect& r, const Color& c, const SpanMask* mask) {
  Painter paint(c, c.a);
  if (!mask) {
    fill_snapped(*this, r, paint);
    return;
  }
  // The mask decides the rows: a row the rectangle only touches is drawn
  // where the mask covers it.
  const I64 r0 = std::max<I64>(tarn::sat_floor<I64>(r.y), first_row);
  const I64 r1 = std::min<I64>(tarn::sat_ceil<I64>(r.y + r.h), end_row);
  for (I64 row = r0; row < r1; ++row) {
    mask->clip_span(static_cast<std::int32_t>(row), r.x, r.x + r.w, [&](float lo, float hi) {
      paint_run(*this, row, tarn::sat_ceil<I64>(lo - 0.5f), tarn::sat_ceil<I64>(hi - 0.5f), paint);
    });
  }
}

std::optional<PixelBox> Framebuffer::solid_fill(const Rect& r, const Color& c) const {
  if (!(c.a >= 1)) return std::nullopt;
  const Snapped s(*this, r);
  const PixelBox b{std::max<I64>(s.c0, 0), s.r0, std::min<I64>(s.c1, width), s.r1};
  if (b.x0 >= b.x1 || b.y0 >= b.y1) return std::nullopt;
  return b;
}

std::size_t Framebuffer::solid_rounded(const Rect& r, const Rect& clip, const Color& c,
                                       float radius, PixelBox out[2]) const {
  if (!(c.a >= 1 && r.w >= 0 && r.h >= 0)) return 0;
  const RoundedBox box(r, radius);
  // Far from the float limits a pixel's error is far below the margin of a
  // pixel kept here; beyond them nothing is promised.
  constexpr float far = 1048576.0f;
  if (!(std::fabs(box.cx) < far && std::fabs(box.cy) < far && box.hx < far && box.hy < far &&
        box.r >= 0)) {
    return 0;
  }
  const CentreBox area(*this, overlap(r, clip));
  if (area.empty()) return 0;
  // With q at most r - 1.5 on one axis and min(0, r - 0.5) - 1 on the other
  // the distance is at most -1.5, so the coverage is 1: the horizontal bar
  // reaches to |px - cx| <= hx - 1.5 over the rows with
  // |py - cy| <= hy - 1 - max(r, 0.5), the vertical bar the other way round.
  const float edge = 1.0f + tarn::fmax(box.r, 0.5f);
  auto span = [](float centre, float reach, I64 lo, I64 hi, I64& a, I64& b) {
    a = std::max(lo, tarn::sat_ceil<I64>(centre - reach - 0.5f));
    b = std::min(hi, tarn::sat_floor<I64>(centre + reach - 0.5f) + 1);
    if (!(reach >= 0)) a = b = lo;
  };
  std::size_t n = 0;
  for (const auto& [rx, ry] : {std::pair{box.hx - 1.5f, box.hy - edge}, {box.hx - edge, box.hy - 1.5f}}) {
    PixelBox b;
    span(box.cx, rx, area.c0, area.c1, b.x0, b.x1);
    span(box.cy, ry, area.r0, area.r1, b.y0, b.y1);
    if (b.x0 < b.x1 && b.y0 < b.y1) out[n++] = b;
  }
  return n;
}

void Framebuffer::fill_rounded(const Rect& r, const Rect& clip, const Color& c,
                               const SpanMask* mask, float radius) {
  if (!(r.w >= 0 && r.h >= 0)) return;
  const RoundedBox box(r, radius);
  // Where both q are at most -0.5 the distance is max(qx, qy) - r <= -0.5:
  // full coverage.
  rounded_walk(
      *this, overlap(r, clip), box, c, mask, [](float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); },
      -0.5f, 1.0f);
}

void Framebuffer::border_rounded(const Rect& r, const Rect& clip, const Color& c,
                                 const SpanMask* mask, float radius, float line_width) {
  if (!(r.w >= 0 && r.h >= 0)) return;
  const RoundedBox box(r, radius);
  const float half = line_width * 0.5f;
  const float g = half + 1.0f;
  const Rect grown{r.x - g, r.y - g, r.w + 2 * g, r.h + 2 * g};
  // Deep inside, with both q at most t <= -1, the distance is at least
  // half + 1.5 below the outline: no coverage.
  const float t = tarn::fmin(box.r - half - 1.5f, -1.0f);
  rounded_walk(
      *this, overlap(grown, clip), box, c, mask,
      [&](float d) { return std::clamp(half + 0.5f - std::fabs(d), 0.0f, 1.0f); },
      t, 0.0f);
}

void Framebuffer::border(const Rect& r, const Rect& clip, const Color& c, const SpanMask* mask) {
  const Rect edges[4] = {{r.x, r.y, r.w, 1},
                         {r.x, r.y + r.h - 1, r.w, 1},
                         {r.x, r.y, 1, r.h},
                         {r.x + r.w - 1, r.y, 1, r.h}};
  for (const Rect& e : edges) fill(overlap(e, clip), c, mask);
}

void Framebuffer::fill_polys(const Polylines& polys, const Color& c, bool even_odd,
                             const Rect& clip, const SpanMask* mask) {
  const std::uint32_t solid = pack(c);
  raster::fill_spans_aa(polys, even_odd, clip,
                        [&](std::int32_t row, std::int32_t x0, std::int32_t x1, float alpha) {
                          Painter run(c, c.a * alpha, solid);
                          if (!mask) {
                            paint_run(*this, row, x0, x1, run);
                            return;
                          }
                          mask->clip_span(row, static_cast<float>(x0), static_cast<float>(x1),
                                          [&](float lo, float hi) {
                                            paint_run(*this, row, tarn::sat_round<I64>(lo),
                                                      tarn::sat_round<I64>(hi), run);
                                          });
                        });
}

namespace {

// One colour at the alphas of the 255 coverage bytes, kept for this thread
// (at most 64 colours). What each byte does (nothing, write, blend) is
// settled once per colour. Glyph edges mostly lie on one background, so the
// last pixel blended at each byte is remembered, by its colour bytes (the
// only ones a blend reads); anything else is blended afresh, which beats
// tables too large for the cache.
class Tint {
 public:
  enum Op : std::uint8_t { SKIP, WRITE, BLEND };
  explicit Tint(const Color& c) : c_(c) {
    for (std::uint32_t b = 0; b < 256; ++b) {
      const float a = alpha(b);
      ops_[b] = b == 0 ? SKIP : a >= 1 ? WRITE : a > 0 ? BLEND : SKIP;
      last_in_[b] = 0xFF000000;
      last_out_[b] = 0;
    }
  }
  Op op(std::uint8_t b) const { return static_cast<Op>(ops_[b]); }
  // Byte b's blend over p.
  std::uint32_t blend(std::uint8_t b, std::uint32_t p) {
    const std::uint32_t key = p & 0xFFFFFF;
    if (last_in_[b] != key) {
      last_in_[b] = key;
      last_out_[b] = Blender(c_, alpha(b))(p);
    }
    return last_out_[b];
  }

  static std::shared_ptr<Tint> of(const Color& c) {
    return cached<BitsKey<4>, Tint, 64>(BitsKey<4>{{bits(c.r), bits(c.g), bits(c.b), bits(c.a)}},
                                        [&] { return std::make_shared<Tint>(c); });
  }

 private:
  float alpha(std::uint32_t b) const { return c_.a * (static_cast<float>(b) / 255.0f); }

  Color c_;
  std::uint8_t ops_[256];
  std::uint32_t last_in_[256], last_out_[256];  // an input no pixel's colour bytes match
};

// Shifted: the bitmap lies at a whole pixel column, so column col lands on
// pixel x0 + col and needs no table.
template <bool Masked, bool Shifted>
void blit_rows(Framebuffer& fb, const std::uint8_t* coverage, std::uint32_t w, std::uint32_t h,
               std::uint32_t ca, std::uint32_t cb, const std::int32_t* txs, const Rect& clip,
               std::uint32_t solid, const SpanMask* mask, float x, float y, Tint& tint) {
  const float cy1 = clip.y + clip.h;
  const I64 x0 = Shifted ? static_cast<I64>(x) : 0;
  for (std::uint32_t row = 0; row < h; ++row) {
    const float py = y + static_cast<float>(row);
    if (!(clip.y <= py && py < cy1)) continue;
    const I64 ty = tarn::sat_cast<I64>(py);
    if (ty < fb.first_row || ty >= fb.end_row) continue;
    std::uint32_t* line = fb.pixels.data() + static_cast<std::size_t>(ty - fb.first_row) * fb.width;
    const std::uint8_t* src = coverage + std::size_t{row} * w;
    auto put = [&](std::uint32_t col) {
      const std::uint8_t b = src[col];
      const Tint::Op op = tint.op(b);
      if (op == Tint::SKIP) return;
      if constexpr (Masked) {
        if (!mask->contains(x + static_cast<float>(col), py)) return;
      }
      std::uint32_t& p = Shifted ? line[x0 + col] : line[txs[col]];
      p = op == Tint::WRITE ? solid : tint.blend(b, p);
    };
    std::uint32_t col = ca;
    // Glyph bitmaps are mostly empty: bytes are read eight at a time and only
    // the nonzero ones visited.
    for (; col + 8 <= cb; col += 8) {
      std::uint64_t eight;
      std::memcpy(&eight, src + col, sizeof eight);
      if (eight == 0) continue;
      if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t LOW7 = 0x7F7F7F7F7F7F7F7Full, HIGH = 0x8080808080808080ull;
        // The high bit of every nonzero byte.
        for (std::uint64_t nz = (((eight & LOW7) + LOW7) | eight) & HIGH; nz != 0; nz &= nz - 1) {
          put(col + static_cast<std::uint32_t>(std::countr_zero(nz) >> 3));
        }
      } else {
        for (std::uint32_t k = 0; k < 8; ++k) put(col + k);
      }
    }
    for (; col < cb; ++col) put(col);
  }
}

void blit(Framebuffer& fb, std::span<const std::uint8_t> coverage, std::uint32_t w,
          std::uint32_t h, const Rect& clip, const Color& c, const SpanMask* mask, float x, float y,
          Tint& tint) {
  if (w == 0 || h == 0 || coverage.size() < std::size_t{w} * h) return;
  if (!(c.a > 0)) return;
  const float cx1 = clip.x + clip.w;
  // Columns whose position passes the clip; x + col grows with col.
  std::uint32_t ca = 0, cb = w;
  while (ca < cb && !(x + static_cast<float>(ca) >= clip.x)) ++ca;
  while (cb > ca && !(x + static_cast<float>(cb - 1) < cx1)) --cb;
  // Each column's pixel, trunc(x + col), once for all rows. It grows with
  // the column too, so the columns inside the buffer are one range.
  thread_local std::vector<std::int32_t> txs;
  txs.resize(w);
  for (std::uint32_t col = ca; col < cb; ++col) {
    txs[col] = static_cast<std::int32_t>(
        std::clamp<I64>(tarn::sat_cast<I64>(x + static_cast<float>(col)), -1, fb.width));
  }
  while (ca < cb && txs[ca] < 0) ++ca;
  while (cb > ca && txs[cb - 1] >= static_cast<I64>(fb.width)) --cb;
  if (ca >= cb) return;
  const std::uint32_t solid = pack(c);
  // At a whole column x + col is exact, and so is its pixel.
  const bool shifted = x == std::trunc(x) && std::fabs(x) < 8388608.0f && w < 8388608u;
  const std::uint8_t* cov = coverage.data();
  if (mask) {
    blit_rows<true, false>(fb, cov, w, h, ca, cb, txs.data(), clip, solid, mask, x, y, tint);
  } else if (shifted) {
    blit_rows<false, true>(fb, cov, w, h, ca, cb, txs.data(), clip, solid, mask, x, y, tint);
  } else {
    blit_rows<false, false>(fb, cov, w, h, ca, cb, txs.data(), clip, solid, mask, x, y, tint);
  }
}

// A glyph tinted over one background pixel: what blit writes over a
// destination of that pixel alone, kept for this thread. An entry holds its
// coverage, so the address that keys it cannot be reused meanwhile.
struct Tinted {
  font::Coverage coverage;
  std::vector<std::uint32_t> pixels;
  // Per row, the columns [lo, hi) around its nonzero coverage bytes, widened
  // to pieces of four within the glyph: blit leaves every other pixel alone.
  struct Span {
    std::uint16_t lo, hi;
  };
  std::vector<Span> spans;
  std::uint32_t top = 0, bottom = 0;  // the rows with a span
};

struct TintedKey {
  const void* coverage;
  std::uint32_t w, h, bg;
  std::uint32_t color[4];
  bool operator==(const TintedKey& o) const = default;
  struct Hash {
    std::size_t operator()(const TintedKey& k) const noexcept {
      std::uint64_t h = 1469598103934665603ull;
      auto mix = [&](std::uint64_t x) { h = (h ^ x) * 1099511628211ull; };
      mix(reinterpret_cast<std::uintptr_t>(k.coverage));
      mix(k.w);
      mix(k.h);
      mix(k.bg);
      for (std::uint32_t x : k.color) mix(x);
      return static_cast<std::size_t>(h);
    }
  };
};

// Whether every pixel of the glyph's spans, with its top-left corner at
// line[0] (rows `stride` apart), equals v.
bool uniform(const std::uint32_t* line, std::size_t stride, const Tinted& t, std::uint32_t v) {
  const std::uint64_t v2 = std::uint64_t{v} << 32 | v;
  line += t.top * stride;
  for (std::uint32_t row = t.top; row < t.bottom; ++row, line += stride) {
    const Tinted::Span s = t.spans[row];
    std::uint64_t diff = 0;
    std::uint32_t col = s.lo;
    for (; col + 4 <= s.hi; col += 4) {
      std::uint64_t q[2];
      std::memcpy(q, line + col, sizeof q);
      diff |= (q[0] ^ v2) | (q[1] ^ v2);
    }
    for (; col < s.hi; ++col) diff |= line[col] ^ v;
    if (diff != 0) return false;
  }
  return true;
}

// Pixels [lo, hi) of a glyph's row. They are few: copied in fixed pieces of
// four, as a string move starts too slowly for them.
void copy_pixels(std::uint32_t* line, const std::uint32_t* src, std::uint32_t lo, std::uint32_t hi) {
  std::uint32_t col = lo;
  for (; col + 4 <= hi; col += 4) std::memcpy(line + col, src + col, 16);
  for (; col < hi; ++col) line[col] = src[col];
}

// Copies rows [t.top, t.bottom) of a glyph's tinted form whole, with its
// top-left corner at line[0] (rows `stride` apart), where each of them holds
// v all across: its pixels without coverage are v again. A row that holds
// anything else is found before it is written; the rows copied until then
// get v back and false is returned, leaving every pixel as it was.
//
// A row goes in N pieces of four pixels (N = 0: as many as w needs, counted
// at run time), the last one ending at w: it overlaps the one before when w
// is no multiple of four. With N fixed the pieces are unrolled, which takes
// a glyph in about two thirds of the time of a loop over them.
template <std::uint32_t N>
bool copy_whole(std::uint32_t* line, std::size_t stride, std::uint32_t w, const Tinted& t, std::uint32_t v) {
  using U32x4 = std::uint32_t __attribute__((vector_size(16)));
  const std::uint32_t n = N > 0 ? N : (w + 3) / 4;
  auto piece = [&](std::uint32_t k) { return k + 1 < n ? 4 * k : w - 4; };
  const U32x4 v4 = {v, v, v, v};
  const std::uint32_t* src = t.pixels.data() + std::size_t{t.top} * w;
  std::uint32_t* const first = line + std::size_t{t.top} * stride;
  std::uint32_t* at = first;
  for (std::uint32_t row = t.top; row < t.bottom; ++row, at += stride, src += w) {
    U32x4 diff = {};
#pragma GCC unroll 8
    for (std::uint32_t k = 0; k < n; ++k) {
      U32x4 q;
      std::memcpy(&q, at + piece(k), sizeof q);
      diff |= q ^ v4;
    }
    std::uint64_t halves[2];
    std::memcpy(halves, &diff, sizeof halves);
    if ((halves[0] | halves[1]) != 0) {
      for (std::uint32_t* back = first; back != at; back += stride) std::fill(back, back + w, v);
      return false;
    }
#pragma GCC unroll 8
    for (std::uint32_t k = 0; k < n; ++k) std::memcpy(at + piece(k), src + piece(k), 16);
  }
  return true;
}

// copy_whole for any w from 4 on.
bool copy_whole_any(std::uint32_t* line, std::size_t stride, std::uint32_t w, const Tinted& t, std::uint32_t v) {
  static constexpr auto fixed = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array{&copy_whole<K + 1>...};
  }(std::make_index_sequence<8>{});
  return w <= 4 * fixed.size() ? fixed[(w + 3) / 4 - 1](line, stride, w, t, v) : copy_whole<0>(line, stride, w, t, v);
}

// The tinted form of a glyph over bg.
Tinted tinted(const font::Coverage& coverage, std::uint32_t w, std::uint32_t h, const Color& c,
              std::uint32_t bg, Tint& tint) {
  Tinted t{coverage, std::vector<std::uint32_t>(std::size_t{w} * h), std::vector<Tinted::Span>(h)};
  const std::uint32_t solid = pack(c);
  t.top = h;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* cov = coverage->data() + std::size_t{row} * w;
    std::uint32_t* out = t.pixels.data() + std::size_t{row} * w;
    std::uint32_t lo = w, hi = 0;
    for (std::uint32_t col = 0; col < w; ++col) {
      const std::uint8_t b = cov[col];
      const Tint::Op op = tint.op(b);
      out[col] = op == Tint::SKIP ? bg : op == Tint::WRITE ? solid : tint.blend(b, bg);
      if (b != 0) {
        lo = std::min(lo, col);
        hi = col + 1;
      }
    }
    if (lo >= hi) continue;
    lo &= ~3u;
    hi = std::min(w, (hi + 3) & ~3u);
    t.spans[row] = {static_cast<std::uint16_t>(lo), static_cast<std::uint16_t>(hi)};
    t.top = std::min(t.top, row);
    t.bottom = row + 1;
  }
  if (t.top >= t.bottom) t.top = t.bottom = 0;
  return t;
}

// A whole glyph at a whole pixel column, inside the clip and the band,
// without a mask, over a destination of one pixel value where it has
// coverage: copied from its tinted form, the same pixels blit would make.
// Anything else goes through blit. From 0 to 2^20 and with a fraction of at
// most a half, y + row rounds to a float of the same whole part as the exact
// sum, so blit puts every row on pixel row floor(y) + row, as at floor(y).
void blit_glyph(Framebuffer& fb, const font::Coverage& coverage, std::uint32_t w, std::uint32_t h,
                const Rect& clip, const Color& c, const SpanMask* mask, float x, float y, Tint& tint) {
  const bool placed = !mask && w > 0 && h > 0 && w <= 256 && h <= 512 && c.a > 0 &&
                      coverage->size() >= std::size_t{w} * h && x == std::trunc(x) &&
                      y >= 0 && y < 1048576.0f && y - std::floor(y) <= 0.5f && x >= clip.x &&
                      x + static_cast<float>(w) <= clip.x + clip.w &&
                      y >= clip.y && y + static_cast<float>(h) <= clip.y + clip.h && x >= 0 &&
                      x + static_cast<float>(w) <= static_cast<float>(fb.width) &&
                      y >= static_cast<float>(fb.first_row) &&
                      y + static_cast<float>(h) <= static_cast<float>(fb.end_row);
  if (!placed) {
    blit(fb, *coverage, w, h, clip, c, mask, x, y, tint);
    return;
  }
  const auto x0 = static_cast<std::size_t>(x);
  const auto y0 = static_cast<I64>(y);
  // Under a box that a later fill paints over, nothing of it would remain.
  for (const PixelBox& b : fb.hidden) {
    if (b.x0 <= static_cast<I64>(x0) && static_cast<I64>(x0 + w) <= b.x1 && b.y0 <= y0 && y0 + h <= b.y1) return;
  }
  std::uint32_t* line = fb.pixels.data() + static_cast<std::size_t>(y0 - fb.first_row) * fb.width + x0;
  const std::uint32_t bg = line[0];
  // At most half a million pixels (2 MiB) a thread; emptied when full.
  thread_local std::unordered_map<TintedKey, Tinted, TintedKey::Hash> cache;
  thread_local std::size_t held = 0;
  // Glyphs mostly come again in one colour over one background: a small
  // table by the coverage's address finds them without hashing the whole
  // key. It forgets everything when the cache is emptied.
  struct Recent {
    TintedKey key;
    const Tinted* tinted = nullptr;
  };
  thread_local std::array<Recent, 64> recent{};
  const TintedKey key{coverage.get(), w, h, bg, {bits(c.r), bits(c.g), bits(c.b), bits(c.a)}};
  Recent& slot = recent[(reinterpret_cast<std::uintptr_t>(coverage.get()) >> 4 ^ bg) % recent.size()];
  if (!slot.tinted || !(slot.key == key)) {
    auto it = cache.find(key);
    if (it == cache.end()) {
      if (held + std::size_t{w} * h > (std::size_t{1} << 19)) {
        cache.clear();
        recent.fill({});
        held = 0;
      }
      held += std::size_t{w} * h;
      it = cache.emplace(key, tinted(coverage, w, h, c, bg, tint)).first;
    }
    slot = {key, &it->second};
  }
  const Tinted& t = *slot.tinted;
  // Mostly the glyph's rows hold that value all across its box: they are
  // then copied whole, in a count of pieces that is the same for every row.
  // Otherwise only the spans are checked and copied.
  if (w >= 4 && copy_whole_any(line, fb.width, w, t, bg)) return;
  if (!uniform(line, fb.width, t, bg)) {
    blit(fb, *coverage, w, h, clip, c, mask, x, y, tint);
    return;
  }
  const std::uint32_t* src = t.pixels.data() + std::size_t{t.top} * w;
  line += std::size_t{t.top} * fb.width;
  for (std::uint32_t row = t.top; row < t.bottom; ++row, line += fb.width, src += w) {
    copy_pixels(line, src, t.spans[row].lo, t.spans[row].hi);
  }
}

}  // namespace

void Framebuffer::blit_coverage(std::span<const std::uint8_t> coverage, std::uint32_t w,
                                std::uint32_t h, const Rect& clip, const Color& c,
                                const SpanMask* mask, float x, float y) {
  blit(*this, coverage, w, h, clip, c, mask, x, y, *Tint::of(c));
}

namespace {

// A glyph bitmap drawn at s < 1: dw × dh destination pixels from (x, y),
// each taking the source byte at (trunc(i / s), trunc(j / s)).
void blit_scaled(Framebuffer& fb, const std::vector<std::uint8_t>& src, std::uint32_t sw,
                 std::uint32_t sh, float s, I64 dw, I64 dh, const Rect& clip, const Color& c,
                 const SpanMask* mask, float x, float y, Tint& tint) {
  if (dw <= 0 || dh <= 0 || sw == 0 || sh == 0) return;
  thread_local std::vector<std::uint8_t> scaled;
  scaled.resize(static_cast<std::size_t>(dw * dh));
  for (I64 j = 0; j < dh; ++j) {
    const I64 sy = std::min<I64>(tarn::sat_cast<I64>(static_cast<float>(j) / s), sh - 1);
    for (I64 i = 0; i < dw; ++i) {
      const I64 sx = std::min<I64>(tarn::sat_cast<I64>(static_cast<float>(i) / s), sw - 1);
      scaled[static_cast<std::size_t>(j * dw + i)] = src[static_cast<std::size_t>(sy * sw + sx)];
    }
  }
  blit(fb, scaled, static_cast<std::uint32_t>(dw), static_cast<std::uint32_t>(dh), clip, c, mask,
       x, y, tint);
}

}  // namespace

void Framebuffer::text(std::string_view text, const Rect& clip, const Color& c, std::uint32_t zoom,
                       const scene::TextStyle& style, const SpanMask* mask, float x, float y) {
  const font::Zoom z(zoom);
  const float zf = static_cast<float>(z.level());
  const float cw = static_cast<float>(z.cell_width());
  const float chh = static_cast<float>(z.cell_height());
  const float s = style.size;
  const font::GlyphVariant variant{style.bold != 0, style.italic != 0};
  // A run wholly above, below or right of the clip draws nothing; skipping it
  // saves a glyph lookup per character when a small damaged area is redrawn.
  // Cell glyphs and the underline stay in the line box; proportional glyphs
  // are given a line of room on every side.
  const float room = style.font == 0 ? 1.0f : chh;
  if (!(y + chh + room > clip.y && y - room < clip.y + clip.h && x - room < clip.x + clip.w)) {
    return;
  }
  float width_px = 0;
  const std::shared_ptr<Tint> held = Tint::of(c);
  Tint& tint = *held;

  if (style.font == 0) {
    float pen = x;
    for (std::size_t i = 0; i < text.size();) {
      const char32_t ch = font::next_char(text, i);
      const std::uint32_t n = font::char_cells(ch);
      const float run = static_cast<float>(n) * cw;
      // A glyph keeps to [pen, pen + run), scaled or not: one wholly beside
      // the clip (with a pixel to spare) is not even looked up.
      const bool beside = pen + run + 1 < clip.x || pen - 1 > clip.x + clip.w;
      if (ch > 0x20 && !beside) {
        const font::Coverage cov = font::cell_coverage_styled(ch, z, variant);
        const std::uint32_t gw = n * z.cell_width();
        if (s >= 0.999f) {
          blit_glyph(*this, cov, gw, z.cell_height(), clip, c, mask, pen, y, tint);
        } else {
          const I64 dh = tarn::sat_round<I64>(s * chh);
          const I64 dw = tarn::sat_round<I64>(s * run);
          blit_scaled(*this, *cov, gw, z.cell_height(), s, dw, dh, clip, c, mask,
                      pen + (run - static_cast<float>(dw)) / 2, y + chh - static_cast<float>(dh),
                      tint);
        }
      }
      pen += run * s;
      width_px += run * s;
    }
  } else {
    float pen = 0;  // cells
    for (std::size_t i = 0; i < text.size();) {
      const char32_t ch = font::next_char(text, i);
      const float advance = font::is_control(ch) ? 1.0f : font::shape::advance(ch, style.font);
      const float gx = x + pen * cw;
      const float frac = (gx - std::trunc(gx)) * 4.0f;
      const std::uint32_t phase = frac > 0 ? std::min<std::uint32_t>(tarn::sat_cast<std::uint32_t>(frac), 3) : 0;
      const font::prop::PropGlyph g = font::prop::prop_coverage(ch, style.font, z, variant, phase);
      const float left = std::floor(gx);
      if (s >= 0.999f) {
        blit_glyph(*this, g.coverage, g.width, g.height, clip, c, mask,
             left + static_cast<float>(g.left), y + static_cast<float>(g.top), tint);
      } else {
        const I64 dw = tarn::sat_round<I64>(s * static_cast<float>(g.width));
        const I64 dh = tarn::sat_round<I64>(s * static_cast<float>(g.height));
        blit_scaled(*this, *g.coverage, g.width, g.height, s, dw, dh, clip, c, mask,
                    left + s * static_cast<float>(g.left), y + s * static_cast<float>(g.top), tint);
      }
      pen += advance * s;
    }
    width_px = font::shape::measure(text, style.font) * cw * s;
  }

  if (style.underline) {
    const Rect bar{x, y + chh - zf / 2, width_px, zf / 2 - zf / 4};
    fill(overlap(bar, clip), c, mask);
  }
}

void Framebuffer::image(const Rect& r, const bitmap::Bitmap& bm, const Rect& clip,
                        const SpanMask* mask, float opacity) {
  const Rect vis = overlap(r, clip);
  if (!(vis.w > 0 && vis.h > 0 && r.w > 0 && r.h > 0)) return;
  const I64 r0 = std::max<I64>(tarn::sat_ceil<I64>(vis.y - 0.5f), first_row);
  const I64 r1 = std::min<I64>(tarn::sat_ceil<I64>(vis.y + vis.h - 0.5f), end_row);
  for (I64 row = r0; row < r1; ++row) {
    const float v = (static_cast<float>(row) + 0.5f - r.y) / r.h;
    auto columns = [&](I64 px0, I64 px1) {
      if (opacity >= 1) {
        image_row_opaque(r, bm, static_cast<std::int32_t>(row),
                         static_cast<std::int32_t>(std::clamp<I64>(px0, INT32_MIN, INT32_MAX)),
                         static_cast<std::int32_t>(std::clamp<I64>(px1, INT32_MIN, INT32_MAX)), v);
        return;
      }
      if (!(opacity > 0)) return;
      px0 = std::max<I64>(px0, 0);
      px1 = std::min<I64>(px1, width);
      std::uint32_t* line = pixels.data() + static_cast<std::size_t>(row - first_row) * width;
      for (I64 px = px0; px < px1; ++px) {
        const float u = (static_cast<float>(px) + 0.5f - r.x) / r.w;
        const std::uint32_t s = bm.sample_bilinear(u, v);
        const Color sc{static_cast<float>(s & 0xFF) / 255.0f, static_cast<float>(s >> 8 & 0xFF) / 255.0f,
                       static_cast<float>(s >> 16 & 0xFF) / 255.0f,
                       static_cast<float>(s >> 24 & 0xFF) / 255.0f * opacity};
        if (sc.a >= 1) {
          line[px] = pack(sc);
        } else if (sc.a > 0) {
          line[px] = Blender(sc, sc.a)(line[px]);
        }
      }
    };
    if (!mask) {
      columns(tarn::sat_ceil<I64>(vis.x - 0.5f), tarn::sat_ceil<I64>(vis.x + vis.w - 0.5f));
    } else {
      mask->clip_span(static_cast<std::int32_t>(row), vis.x, vis.x + vis.w, [&](float lo, float hi) {
        columns(tarn::sat_ceil<I64>(lo - 0.5f), tarn::sat_ceil<I64>(hi - 0.5f));
      });
    }
  }
}

void Framebuffer::image_row_opaque(const Rect& r, const bitmap::Bitmap& bm, std::int32_t y,
                                   std::int32_t px0, std::int32_t px1, float v) {
  if (px0 >= px1 || y < first_row || y >= end_row) return;
  const I64 w = bm.width, h = bm.height;
  if (w == 0 || h == 0 || !bm.pixels) return;
  const std::vector<std::uint8_t>& src = *bm.pixels;
  // A texel the buffer lacks reads as 0.
  auto texel = [&](I64 col, I64 row) -> std::uint32_t {
    const std::size_t at = static_cast<std::size_t>((row * w + col) * 4);
    if (at + 4 > src.size()) return 0;
    return std::uint32_t{src[at]} | std::uint32_t{src[at + 1]} << 8 |
           std::uint32_t{src[at + 2]} << 16 | std::uint32_t{src[at + 3]} << 24;
  };

  const float wf = static_cast<float>(w), hf = static_cast<float>(h);
  const float sy = std::clamp(v * hf - 0.5f, 0.0f, hf - 1.0f);
  const I64 fy = tarn::sat_cast<I64>(sy * 65536.0f);
  const I64 row0 = fy >> 16, row1 = std::min<I64>(row0 + 1, h - 1);
  const I64 yf = fy & 0xFFFF;
  const I64 step = tarn::sat_cast<I64>(wf / r.w * 65536.0f);
  // The stepping starts at the image's own first column, not at px0: a row
  // cut by a clip or a damaged region then samples every pixel exactly as
  // the whole row does, and a partial redraw leaves no seam.
  const I64 first =
      std::clamp<I64>(tarn::sat_ceil<I64>(r.x - 0.5f), I64{px0} - (I64{1} << 32), px0);
  const I64 sx_first =
      tarn::sat_cast<I64>(((static_cast<float>(first) + 0.5f - r.x) / r.w * wf - 0.5f) * 65536.0f);
  // Saturated: absurd rectangles must not overflow the arithmetic.
  auto source_x = [&](I64 px) {
    const __int128 v = static_cast<__int128>(sx_first) + static_cast<__int128>(step) * (px - first);
    return static_cast<I64>(std::clamp<__int128>(v, -(__int128{1} << 62), __int128{1} << 62));
  };
  const I64 d0 = std::max<I64>(px0, 0), d1 = std::min<I64>(px1, width);
  std::uint32_t* line = pixels.data() + static_cast<std::size_t>(y - first_row) * width;

  const bool nearest = bm.opaque && (std::abs(step - 65536) < 17 || bm.pixelated);
  if (nearest) {
    const I64 row = yf >= 32768 ? row1 : row0;
    for (I64 px = d0; px < d1; ++px) {
      const I64 sx = source_x(px);
      const I64 col = std::clamp<I64>((sx + 32768) >> 16, 0, w - 1);
      const std::uint32_t t = texel(col, row);
      line[px] = (t & 0xFF) << 16 | (t >> 8 & 0xFF) << 8 | (t >> 16 & 0xFF);
    }
    return;
  }
  const std::uint64_t wy1 = static_cast<std::uint64_t>(yf), wy0 = 65536 - wy1;
  for (I64 px = d0; px < d1; ++px) {
    const I64 c = std::clamp<I64>(source_x(px), 0, (w - 1) * 65536);
    const I64 col0 = c >> 16, col1 = std::min<I64>(col0 + 1, w - 1);
    const std::uint64_t wx1 = static_cast<std::uint64_t>(c & 0xFFFF), wx0 = 65536 - wx1;
    const std::uint32_t t0 = texel(col0, row0), t1 = texel(col1, row0);
    const std::uint32_t b0 = texel(col0, row1), b1 = texel(col1, row1);
    auto channel = [&](int shift) -> std::uint32_t {
      const std::uint64_t top = (t0 >> shift & 0xFF) * wx0 + (t1 >> shift & 0xFF) * wx1;
      const std::uint64_t bot = (b0 >> shift & 0xFF) * wx0 + (b1 >> shift & 0xFF) * wx1;
      return static_cast<std::uint32_t>((top * wy0 + bot * wy1) >> 32);
    };
    const std::uint32_t sr = channel(0), sg = channel(8), sb = channel(16);
    if (bm.opaque) {
      line[px] = sr << 16 | sg << 8 | sb;
      continue;
    }
    const std::uint32_t a = channel(24);
    if (a == 0) continue;
    if (a >= 255) {
      line[px] = sr << 16 | sg << 8 | sb;
      continue;
    }
    const std::uint32_t d = line[px];
    const std::uint32_t dr = d >> 16 & 0xFF, dg = d >> 8 & 0xFF, db = d & 0xFF;
    line[px] = (a * sr + (255 - a) * dr) / 255 << 16 | (a * sg + (255 - a) * dg) / 255 << 8 |
               (a * sb + (255 - a) * db) / 255;
  }
}

}  // namespace gfx::image::draw
