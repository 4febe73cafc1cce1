// Aliased fill: the spans of each row's one sample line.
#include "raster/scan.hpp"

namespace gfx::raster {

using namespace detail;

void fill_spans(const Polylines& polys, bool even_odd, const Rect& clip,
                FnRef<void(std::int32_t, float, float)> callback) {
  if (has_nan(clip)) return;
  ScratchLease lease;
  Scratch& m = *lease;
  const Outline o = survey(polys);
  const float cx0 = clip.x, cx1 = clip.x + clip.w;
  const float y_end = std::min(o.ymax, clip.y + clip.h);
  const std::int64_t r0 = tarn::sat_floor<std::int32_t>(std::max(o.ymin, clip.y));
  const std::int64_t rows = row_count(r0, y_end);
  if (o.edges == 0 || rows == 0) return;
  Lines lines{r0, rows, 1, MID_LINE.data()};
  // Rows go on while their top lies above y_end; far from the origin the
  // last ones may not.
  lines.end = lines.count();
  while (lines.end > 0 && !(static_cast<float>(r0 + lines.end - 1) < y_end)) --lines.end;
  const Columns columns{cx0, cx1};
  const bool trim = o.xmin < cx0 || o.xmax > cx1;
  Bands bands(m, polys, o, lines, trim ? &columns : nullptr);
  LineSort sort(m);
  while (bands.next()) {
    sort.forget();
    for (std::uint32_t l = bands.b0; l < bands.b1; ++l) {
      const auto row = static_cast<std::int32_t>(r0 + l);
      float covered = -std::numeric_limits<float>::infinity();  // where the row's last span ends
      auto emit = [&](float lo, float hi) {
        lo = lo < cx0 ? cx0 : lo;
        hi = hi > cx1 ? cx1 : hi;
        if (!(hi > lo)) return;
        // A sliver between two pixel centres still marks the pixel it lies in.
        if (std::ceil(hi - 0.5f) <= std::ceil(lo - 0.5f)) {
          const float mid = std::floor((lo + hi) * 0.5f);
          lo = std::max(mid, cx0);
          hi = std::min(mid + 1.0f, cx1);
        }
        // A widened sliver can reach past its neighbours: every span starts
        // where the one before it ends, so spans stay in order and no pixel
        // is marked twice.
        lo = std::max(lo, covered);
        if (!(hi > lo)) return;
        covered = hi;
        callback(row, lo, hi);
      };
      if (bands.pairs()) {
        const float down = bands.pair_down()[l - bands.b0], up = bands.pair_up()[l - bands.b0];
        emit(min_f(down, up), max_f(down, up));
        continue;
      }
      std::uint64_t* const xs = bands.line(l);
      const std::size_t n = bands.line_count(l);
      sort(xs, n);
      spans_of(xs, n, even_odd, m.open_right, emit);
    }
  }
}

}  // namespace gfx::raster
