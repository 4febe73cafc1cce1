// SVG path data, filled and stroked. The input is path data, optionally
// followed by "|" and the stroke as numbers: width, cap (0 butt, 1 square,
// 2 round), dash offset, then the dash pattern. The path is flattened in
// pixels and filled (aliased and anti-aliased, both rules), made into a clip
// mask, and stroked and filled into a 256 × 256 clip. Spans and runs come row
// by row, left to right, inside the clip, and no pixel is in two of a row.
// Where few enough pieces are dashed, the stroke built whole fills the clip
// with the same spans as the one whose unseen pieces were left out, as long
// as its points stay far from overflow: a NaN crossing (from a NaN point, or
// from arithmetic on infinite or huge ones) sorts to one end of its line and
// can leave a span open or unclipped, so that pieces far out of view matter.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/raster.hpp>
#include <gfx/svg.hpp>
#include <tarn/saturate.hpp>

namespace raster = gfx::raster;
using gfx::geom::Rect;

namespace {

constexpr Rect CLIP{0, 0, 256, 256};

void require(bool ok, const char* what, std::int32_t row, float a, float b) {
  if (ok) return;
  std::fprintf(stderr, "%s: row %d, %.9g to %.9g\n", what, row, a, b);
  std::abort();
}

struct RowSpan {
  std::int32_t row;
  float start, end;
  bool operator==(const RowSpan&) const = default;
};

// The aliased spans, checked; returned for comparing fills.
std::vector<RowSpan> fill(const raster::Polylines& polys, bool even_odd) {
  std::vector<RowSpan> spans;
  std::int32_t last_row = INT32_MIN;
  float last_start = 0, last_end = 0;
  raster::fill_spans(polys, even_odd, CLIP, [&](std::int32_t row, float start, float end) {
    require(row >= 0 && row < 256 && row >= last_row, "span row", row, start, end);
    require(start < end && start >= 0 && end <= 256, "span outside", row, start, end);
    // Later spans of a row start further right and mark no pixel again.
    if (row == last_row && !(start > last_start && std::ceil(start - 0.5f) + 0.5f >= last_end)) {
      std::fprintf(stderr, "after the span %.9g to %.9g\n", last_start, last_end);
      require(false, "span order", row, start, end);
    }
    last_row = row;
    last_start = start;
    last_end = end;
    spans.push_back({row, start, end});
  });
  last_row = INT32_MIN;
  std::int32_t last_x = 0;
  raster::fill_spans_aa(polys, even_odd, CLIP,
                        [&](std::int32_t row, std::int32_t x0, std::int32_t x1, float alpha) {
                          const float a = static_cast<float>(x0), b = static_cast<float>(x1);
                          require(row >= 0 && row < 256 && row >= last_row, "run row", row, a, b);
                          require(x0 < x1 && x0 >= 0 && x1 <= 256, "run outside", row, a, b);
                          require(row > last_row || x0 >= last_x, "run order", row, a, b);
                          require(alpha > 0 && alpha <= 1, "run alpha", row, alpha, alpha);
                          last_row = row;
                          last_x = x1;
                        });
  return spans;
}

void mask(const raster::Polylines& polys) {
  const auto m = raster::SpanMask::from_polys(polys, CLIP);
  for (std::size_t r = 0; r < m.rows.size(); ++r) {
    float last_lo = -1, last_hi = -1;
    m.clip_span(m.first_row + static_cast<std::int32_t>(r), -10, 300, [&](float lo, float hi) {
      require(lo < hi && lo > last_lo && std::ceil(lo - 0.5f) + 0.5f >= last_hi, "mask piece",
              static_cast<std::int32_t>(r), lo, hi);
      last_lo = lo;
      last_hi = hi;
    });
  }
}

// At most how many pieces the pattern cuts the polylines into, without
// building them: a period holds one piece per drawn entry. NaN when a length
// is not finite.
double most_pieces(const raster::Polylines& polys, const std::vector<float>& dash) {
  float sum = 0, period = 0;  // as the walk adds them up
  for (const float d : dash) {
    sum += d;
    period += std::max(d, 1e-6f);
  }
  const bool solid = dash.empty() || !(sum > 0);
  const double drawn = static_cast<double>(dash.size() % 2 ? dash.size() : dash.size() / 2);
  if (dash.size() % 2 == 1) period *= 2;
  double n = 0;
  for (const raster::Polyline& pl : polys) {
    double len = 0;
    for (std::size_t i = 0; i + 1 < pl.size(); ++i) {
      len += std::hypot(double{pl[i + 1].x} - pl[i].x, double{pl[i + 1].y} - pl[i].y);
    }
    n += solid ? 1 : (len / period + 2) * drawn;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t bar = input.find('|');
  const auto path = gfx::svg::Parser(input.substr(0, bar)).parse();
  if (!path.ok()) return 0;
  const raster::Polylines polys = path->flatten(gfx::geom::Affine2::identity(), 0.25f);
  (void)fill(polys, false);
  (void)fill(polys, true);
  mask(polys);
  if (bar == std::string_view::npos) return 0;

  gfx::svg::Parser style(input.substr(bar + 1));
  std::vector<float> nums;
  while (nums.size() < 11) {
    auto n = style.number();
    if (!n.ok()) break;
    nums.push_back(*n);
  }
  if (nums.size() < 2) return 0;
  // Widths are the program's own, a few cells at most: a stroke far wider
  // than the clip only makes every dash reach it.
  const float width = std::fmod(nums[0], 64.0f);
  const auto cap = static_cast<std::uint8_t>(tarn::sat_round<std::uint32_t>(std::fabs(nums[1])) % 3);
  const float offset = nums.size() > 2 ? nums[2] : 0;
  const std::vector<float> dash(nums.begin() + std::min<std::size_t>(nums.size(), 3), nums.end());
  // As the scene does: pieces that cannot reach the clip are never built.
  const auto kept = fill(raster::stroke_polys_styled(polys, cap, dash, width, offset, CLIP), false);
  // Below the dash limit both walks split alike; a few thousand pieces keep
  // the whole stroke cheap enough to build.
  if (most_pieces(polys, dash) <= 4000) {
    const auto whole = raster::stroke_polys_styled(polys, cap, dash, width, offset);
    const bool tame = std::all_of(whole.begin(), whole.end(), [](const raster::Polyline& pl) {
      return std::all_of(pl.begin(), pl.end(), [](gfx::geom::Vec2 p) {
        return std::fabs(p.x) < 1e18f && std::fabs(p.y) < 1e18f;
      });
    });
    if (tame && fill(whole, false) != kept) {
      std::fprintf(stderr, "the stroke's unseen pieces change what is seen\n");
      std::abort();
    }
  }
  return 0;
}
