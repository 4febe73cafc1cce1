// Aliased fill: the spans of each row's one sample line.
#include "raster/scan.hpp"

namespace gfx::raster {

using namespace detail;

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
    });
  }
}

}  // namespace gfx::raster
