// Clip masks: spans per row from the aliased fill, their intersection, and
// the tests and cuts made against them.
#include <gfx/raster.hpp>

#include <algorithm>
#include <cmath>

#include <tarn/saturate.hpp>

#include "raster/scan.hpp"

namespace gfx::raster {

using detail::MAX_EXTENT;

// Entry i of rows holds the spans of pixel row first_row + i. A clip with y 2.5 and h 3 gives
// first_row 2 and a bottom of ceil(5.5) = 6, so four rows, 2 to 5.
SpanMask SpanMask::from_polys(const Polylines& polys, const Rect& clip) {
  SpanMask m;
  m.first_row = tarn::sat_floor<std::int32_t>(clip.y);
  // The subtraction is done in 64 bits because two saturated 32-bit ends could overflow it; a
  // negative height clamps to zero rows.
  const std::int64_t n = std::clamp<std::int64_t>(
      std::int64_t{tarn::sat_ceil<std::int32_t>(clip.y + clip.h)} - m.first_row, 0, MAX_EXTENT);
  m.rows.resize(static_cast<std::size_t>(n));
  fill_spans(polys, false, clip, [&](std::int32_t r, float lo, float hi) {
    const std::int64_t i = std::int64_t{r} - m.first_row;
    if (i >= 0 && i < n) m.rows[static_cast<std::size_t>(i)].push_back({lo, hi});
  });
  return m;
}

// Starts from the first path's mask and narrows it by each further one, so a row that becomes
// empty stays empty.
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
      // Clearing before the range test means a row that the other mask lacks ends up empty.
      cut.clear();
      if (j >= 0 && j < static_cast<std::int64_t>(n.rows.size())) {
        for (const Span& a : row) {
          for (const Span& b : n.rows[static_cast<std::size_t>(j)]) {
            const float lo = std::max(a.start, b.start), hi = std::min(a.end, b.end);
            // Spans that merely touch, such as 2 to 5 and 5 to 9, give lo = hi = 5 and are
            // dropped.
            if (hi > lo) cut.push_back({lo, hi});
          }
        }
      }
      // The swap also hands the old row's storage to cut for reuse.
      row.swap(cut);
    }
  }
  return m;
}

bool SpanMask::contains(float x, float y) const {
  const std::int64_t i = std::int64_t{tarn::sat_floor<std::int32_t>(y)} - first_row;
  if (std::isnan(y) || i < 0 || i >= static_cast<std::int64_t>(rows.size())) return false;
  // Tests the pixel's centre, not x itself: 3.9 becomes 3.5, which is inside a span starting at
  // 3.5 but outside one ending there. A NaN x fails both comparisons.
  const float centre = std::floor(x) + 0.5f;
  for (const Span& s : rows[static_cast<std::size_t>(i)]) {
    if (centre >= s.start && centre < s.end) return true;
  }
  return false;
}

// Calls back once per overlapping span, in stored order: 2 to 10 against spans 0 to 4 and 6 to 8
// yields (2, 4), then (6, 8).
void SpanMask::clip_span(std::int32_t row, float x0, float x1,
                         FnRef<void(float, float)> callback) const {
  const std::int64_t i = std::int64_t{row} - first_row;
  if (i < 0 || i >= static_cast<std::int64_t>(rows.size())) return;
  for (const Span& s : rows[static_cast<std::size_t>(i)]) {
    const float lo = std::max(x0, s.start), hi = std::min(x1, s.end);
    if (hi > lo) callback(lo, hi);
  }
}

}  // namespace gfx::raster
