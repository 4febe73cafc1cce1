#pragma once
// The software framebuffer: one band of the window's 0x00RRGGBB pixel buffer
// with a drawing operation per kind of resolved primitive, and the band
// scheduler that rasterizes the damaged rows of a scene on several threads.
// Framebuffer coordinates are window pixels; scene coordinates are cells.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <gfx/bitmap.hpp>
#include <gfx/geom.hpp>
#include <gfx/raster.hpp>
#include <gfx/scene.hpp>

namespace gfx::image::draw {

using geom::Color;
using geom::Rect;
using raster::Polylines;
using raster::SpanMask;

// Whole pixels: columns [x0, x1) of rows [y0, y1).
struct PixelBox {
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

struct Framebuffer {
  std::span<std::uint32_t> pixels;  // the band's rows: (y - first_row) · width + x
  std::uint32_t width = 0;
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;  // exclusive
  // Pixels that primitives drawn later paint over with one solid value,
  // whatever lies beneath, in boxes sorted by x0. Clears, fills, outlines and
  // polygons leave them as they are, and text the glyphs wholly inside one:
  // they would be written twice otherwise.
  std::span<const PixelBox> hidden;

  // The pixels whose centres lie in r set to one value.
  void clear(const Rect& r, std::uint32_t pixel);
  // The pixels that fill(r, c, nullptr) sets to c's solid value: none when c
  // is translucent.
  std::optional<PixelBox> solid_fill(const Rect& r, const Color& c) const;
  // Pixels that fill_rounded(r, clip, c, nullptr, radius) surely sets to c's
  // solid value: the two bars of a cross that keeps clear of the corners, as
  // many boxes as are not empty (none when c is translucent).
  std::size_t solid_rounded(const Rect& r, const Rect& clip, const Color& c, float radius,
                            PixelBox out[2]) const;

  // One pixel, source-over; outside the band nothing.
  void blend(std::int32_t x, std::int32_t y, const Color& c);
  // Pixel-snapped rectangle.
  void fill(const Rect& r, const Color& c, const SpanMask* mask);
  // Anti-aliased rounded rectangle.
  void fill_rounded(const Rect& r, const Rect& clip, const Color& c, const SpanMask* mask,
                    float radius);
  // One-pixel outline.
  void border(const Rect& r, const Rect& clip, const Color& c, const SpanMask* mask);
  // Anti-aliased rounded outline of the given line width.
  void border_rounded(const Rect& r, const Rect& clip, const Color& c, const SpanMask* mask,
                      float radius, float line_width);
  // Anti-aliased polygon fill.
  void fill_polys(const Polylines& polys, const Color& c, bool even_odd, const Rect& clip,
                  const SpanMask* mask);
  // Coverage bytes (width × height, row-major) tinted with c, top-left at (x, y).
  void blit_coverage(std::span<const std::uint8_t> coverage, std::uint32_t w, std::uint32_t h,
                     const Rect& clip, const Color& c, const SpanMask* mask, float x, float y);
  // A text run whose line box has its top-left corner at (x, y).
  void text(std::string_view text, const Rect& clip, const Color& c, std::uint32_t zoom,
            const scene::TextStyle& style, const SpanMask* mask, float x, float y);
  // An image stretched over r.
  void image(const Rect& r, const bitmap::Bitmap& bm, const Rect& clip, const SpanMask* mask,
             float opacity);
  // Row y of an image at full opacity from pixel px0 up to px1, in 16.16 fixed point.
  void image_row_opaque(const Rect& r, const bitmap::Bitmap& bm, std::int32_t y, std::int32_t px0,
                        std::int32_t px1, float v);
};

}  // namespace gfx::image::draw

namespace gfx::image::bands {

using geom::Rect;

// Draws every primitive of the scene inside `region` (cells) into fb, after
// setting the pixels whose centres lie in the region to `background` when
// one is given. Pixels that a later opaque fill covers are written once.
void raster_region(const scene::Scene& scene, draw::Framebuffer& fb, std::uint32_t zoom,
                   const Rect& region, std::optional<std::uint32_t> background = std::nullopt);

// Draws the damaged rows (damage in cells) of the whole width × height
// buffer, in bands on up to 16 threads when they hold enough pixels; the
// background as in raster_region.
void raster_into(const scene::Scene& scene, std::span<std::uint32_t> pixels, std::uint32_t width,
                 std::uint32_t height, std::uint32_t zoom, const Rect& damage,
                 std::optional<std::uint32_t> background = std::nullopt);

// One band of a frame: its window rows and its region in cells.
struct Band {
  std::int32_t first_row = 0;
  std::int32_t end_row = 0;
  Rect region;
  bool operator==(const Band&) const = default;
};

// The hardware threads available to the process, at most 16; 1 when unknown.
std::uint32_t thread_limit();
// One band per whole 524,288 pixels of the damaged rows, 1 to `threads`.
std::uint32_t band_count(std::uint32_t rows, std::uint32_t width, std::uint32_t threads);
// The bands raster_into uses for this damage with this many threads.
std::vector<Band> plan(std::uint32_t width, std::uint32_t height, std::uint32_t zoom,
                       const Rect& damage, std::uint32_t threads);

}  // namespace gfx::image::bands
