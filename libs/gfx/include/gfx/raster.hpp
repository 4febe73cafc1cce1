#pragma once
// Scan conversion on a grid of unit squares ("pixels"): aliased spans,
// anti-aliased coverage runs, clip masks, and strokes turned into polygons.
// Every operation is a pure function of its arguments; every number is f32.
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <gfx/geom.hpp>

namespace gfx::raster {

using geom::Polyline;
using geom::Rect;
using geom::Vec2;
using Polylines = std::vector<Polyline>;

// A non-owning reference to a callable, cheap enough to call once per span.
template <class Sig>
class FnRef;

template <class R, class... A>
class FnRef<R(A...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FnRef> && std::is_invocable_r_v<R, F&, A...>)
  FnRef(F&& f) noexcept  // NOLINT: implicit on purpose, like a function pointer
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}

  // Inlined by force: the fillers call it per run from loops past the
  // compiler's inlining budget, where an out-of-line call doubles its cost.
  [[gnu::always_inline]] R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// One interval of a row, start < end, in grid x units, unrounded.
struct Span {
  float start = 0, end = 0;
  bool operator==(const Span&) const = default;
};

// A clip mask: spans per grid row. Pixel (px, row) is inside when the pixel
// centre px + 0.5 lies in [start, end) of a span of its row; rows outside
// the list are empty. Built once, then shared read-only.
struct SpanMask {
  std::vector<std::vector<Span>> rows;
  std::int32_t first_row = 0;

  // The nonzero aliased fill of the polylines, gathered into rows of `clip`.
  static SpanMask from_polys(const Polylines& polys, const Rect& clip);
  // The intersection of the masks of several clip paths (at least one), each
  // in cells and scaled by (sx, sy) into pixels; `clip` is in pixels.
  static SpanMask build(const std::vector<std::shared_ptr<const Polylines>>& paths,
                        const Rect& clip, float sx, float sy);

  // Whether pixel (floor(x), floor(y)) lies inside.
  bool contains(float x, float y) const;
  // Cuts [x0, x1] of one row by the mask: callback(lo, hi) per non-empty piece,
  // left to right; nothing at all for a row outside the mask.
  void clip_span(std::int32_t row, float x0, float x1, FnRef<void(float, float)> callback) const;
};

// Aliased fill: callback(row, start, end) per span, rows top to bottom, spans
// left to right. A subpath that does not end where it starts is closed by
// the edge back to its first point.
void fill_spans(const Polylines& polys, bool even_odd, const Rect& clip,
                FnRef<void(std::int32_t, float, float)> callback);

// Anti-aliased fill with four sub-lines per row: callback(row, x_start,
// x_end exclusive, alpha in (0, 1]) per run of equal coverage byte.
void fill_spans_aa(const Polylines& polys, bool even_odd, const Rect& clip,
                   FnRef<void(std::int32_t, std::int32_t, std::int32_t, float)> callback);

// Line caps, as the `LineCap` byte of a stroke.
inline constexpr std::uint8_t CAP_BUTT = 0;
inline constexpr std::uint8_t CAP_SQUARE = 1;
inline constexpr std::uint8_t CAP_ROUND = 2;

// Appends the polygons of one stroked polyline (half width h). Every polygon
// is explicitly closed and has a non-positive shoelace sum, so the nonzero
// fill of the output is the union of its pieces.
void stroke_polyline(const Polyline& pts, float h, std::uint8_t cap, Polylines& out);

// Every polyline stroked with square caps, no dashes.
Polylines stroke_polys(const Polylines& polys, float width);

// The dash pattern applied (restarting at every polyline), then every piece
// stroked with the cap. With `keep`, pieces whose stroke cannot reach that
// rectangle are never built: the nonzero fill of the result within `keep`
// is the same.
Polylines stroke_polys_styled(const Polylines& polys, std::uint8_t cap,
                              const std::vector<float>& dash, float width, float dash_offset,
                              const std::optional<Rect>& keep = std::nullopt);

// The dash walker alone: the pieces that get stroked. Splitting a polyline
// stops when a split point no longer moves, after MAX_DASH_PIECES pieces of
// that polyline, or once the call has built MAX_DASH_PIECES pieces in all;
// the rest of that polyline then becomes one solid piece, and so does every
// later polyline.
inline constexpr std::size_t MAX_DASH_PIECES = 100000;
Polylines dash_polys(const Polylines& polys, const std::vector<float>& dash, float dash_offset);

}  // namespace gfx::raster
