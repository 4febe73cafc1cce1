#pragma once
// Turns a scene into what the GPU renderer draws with its one pipeline: a
// vertex list, a triangle index list and one draw batch per run of equal clip
// rectangle, in surface pixels. Anti-aliasing happens here: polygons become
// one-pixel-high runs whose alpha carries their coverage, rounded rectangles
// get 0.8-pixel alpha ramps, and clip paths cut glyphs and images into strips.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/raster.hpp>
#include <gfx/scene.hpp>

#include "window/gpu/atlas.hpp"
#include "window/gpu/glyph_atlas.hpp"

namespace gfx::window::gpu::tessellate {

using geom::Color;
using geom::Rect;
using geom::Vec2;

// The vertex buffer record: 36 bytes of f32, the fields back to back.
struct Vertex {
  Vec2 pos;     // surface pixels, origin top-left, y down
  Vec2 uv;      // normalised over the texture `tex` chooses
  Color color;  // straight RGBA, coverage ramps folded into alpha
  float tex = 0;  // 0: glyph atlas coverage, 1: image atlas colour
};
static_assert(sizeof(Vertex) == 36);

// One draw call: scissor `clip` (pixels), `count` indices from `first`.
struct Batch {
  Rect clip;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool operator==(const Batch&) const = default;
};

struct Tessellation {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<Batch> batches;
};

// Primitives and the vertices they added, per primitive kind (fill, border,
// text, polygons, image).
struct Stats {
  std::array<std::uint32_t, 5> prims{};
  std::array<std::uint32_t, 5> verts{};
};

// Whether "GFX_DEBUG_TESS" was in the environment when first asked.
bool static_debug_tess();
// The statistics line, with its line feed.
std::string stats_line(const Stats& s);

// One frame. width and height are the surface size in pixels. With the
// "GFX_DEBUG_TESS" flag on, the statistics line goes to standard error.
Tessellation tessellate(const scene::Scene& scene, std::uint32_t zoom,
                        const renderer::GlyphAtlas& atlas, const atlas::ImageTable& images,
                        float width, float height);
// The same, counting into `stats` and writing nothing.
Tessellation tessellate(const scene::Scene& scene, std::uint32_t zoom,
                        const renderer::GlyphAtlas& atlas, const atlas::ImageTable& images,
                        float width, float height, Stats& stats);

// The tessellator state of one frame and its drawing operations.
struct Tess {
  std::vector<Vertex> vertices;
  std::vector<std::uint32_t> indices;
  std::vector<Rect> clips;  // the last entry is what `quad` cuts to
  const renderer::GlyphAtlas* atlas = nullptr;
  const atlas::ImageTable* images = nullptr;
  std::shared_ptr<const raster::SpanMask> mask;
  std::uint32_t zoom = 4;

  void quad_unclipped(const Rect& r, const Color& c);
  void quad(const Rect& r, Vec2 uv0, Vec2 uv1, const Color& c, float tex);
  void solid(const Rect& r, const Color& c);
  void polys(const raster::Polylines& polys, bool even_odd, const Rect& clip, const Color& c);
  void text(std::string_view text, const Color& c, const scene::TextStyle& style, float x,
            float y);
  void image(const Rect& r, std::uint64_t id, float opacity);
  void glyph_strips(const Rect& r, Vec2 uv0, Vec2 uv1, const Color& c, float tex);
  void rounded_fill(const Rect& r, const Rect& clip, const Color& c, float radius);
  void rounded_border(const Rect& r, const Rect& clip, const Color& c, float radius,
                      float width);
  void ring(std::span<const Vec2> inner, std::span<const Vec2> outer, const Color& c, float fi,
            float fo);

  // Room for this many more vertices and indices, growing by doubling.
  void make_room(std::size_t vertex_count, std::size_t index_count);
  // Appends the quad's corners (top-left, top-right, bottom-right,
  // bottom-left) and its two triangles.
  void add_quad(const Vertex& tl, const Vertex& tr, const Vertex& br, const Vertex& bl);
};

}  // namespace gfx::window::gpu::tessellate

namespace gfx::window::gpu::shapes {

// Segments per corner for a corner radius in pixels: 2 to 24.
std::uint32_t segments_per_corner(float radius);

// The 4·(n + 1) outline points of a rounded rectangle, clockwise on screen,
// starting at the top-right arc; not closed.
std::vector<geom::Vec2> rounded_outline(const geom::Rect& r, std::uint32_t n, float radius);

}  // namespace gfx::window::gpu::shapes
