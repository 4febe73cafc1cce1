/*
 * Turns one frame of a scene into vertices, indices and scissored batches. Both public overloads
 * end in run, where the scene resolver calls back for each primitive with its clip; the callback
 * converts cells to pixels and passes the shape to a Tess, which collects the geometry. The clip
 * rectangle and mask on that Tess are shared state, so they are set before each drawing call.
 * Counting is optional and goes through a pointer that may be null.
 */
#include "window/gpu/tessellate.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include <gfx/scene/resolve.hpp>

namespace gfx::window::gpu::tessellate {

// The GPU reads vertices by byte offset, so a reordered field or added padding should stop the
// build: two pairs of floats take 16 bytes and the colour another 16, which puts tex at 32.
static_assert(offsetof(Vertex, pos) == 0 && offsetof(Vertex, uv) == 8 &&
              offsetof(Vertex, color) == 16 && offsetof(Vertex, tex) == 32);

namespace {

using scene::resolve::Prim;
using scene::resolve::ResolvedClip;

// Scene units are cells; everything here is pixels.
Rect to_px(const Rect& r, float cw, float ch) { return {r.x * cw, r.y * ch, r.w * cw, r.h * ch}; }

// A batch is opened with count 0 and gets its length only when the next one starts or the frame
// ends: first = 30 with 48 indices gives 18.
void close_batch(std::vector<Batch>& batches, std::size_t index_count) {
  if (!batches.empty())
    batches.back().count = static_cast<std::uint32_t>(index_count - batches.back().first);
}

Tessellation run(const scene::Scene& scene, std::uint32_t zoom, const renderer::GlyphAtlas& atlas,
                 const atlas::ImageTable& images, float width, float height, Stats* stats) {
  // A cell is 2 * zoom by 4 * zoom pixels, so zoom 4 gives 8 by 16 and a scale of 1. zoom must not
  // be 0, as the surface size is divided by these below.
  const float cw = static_cast<float>(2 * zoom), ch = static_cast<float>(4 * zoom);
  const float scale = static_cast<float>(zoom) / 4;
  Tess t;
  t.atlas = &atlas;
  t.images = &images;
  t.zoom = zoom;
  std::vector<Batch> batches;
  scene::resolve::MaskCache masks;

  auto primitive = [&](Prim& prim, const ResolvedClip& clip) {
    const Rect P = to_px(clip.rect, cw, ch);
    // Consecutive primitives under the same scissor share one draw call.
    if (batches.empty() || !(batches.back().clip == P)) {
      // The old batch must be closed while it is still the last entry. Only neighbours are merged,
      // which keeps the paint order: clips A, B, A make three batches.
      close_batch(batches, t.indices.size());
      batches.push_back({P, static_cast<std::uint32_t>(t.indices.size()), 0});
    }
    t.clips.assign(1, P);
    t.mask = masks.get(clip, P, cw, ch);
    const std::size_t before = t.vertices.size();

    if (auto* f = prim.get<Prim::Fill>()) {
      const Rect r = to_px(f->rect, cw, ch);
      // Radii are measured in cell heights on both axes, so corners stay circular although cells
      // are not square: 0.5 at zoom 4 is 8 pixels.
      if (f->radius > 0)
        t.rounded_fill(r, P, f->color, f->radius * ch);
      else
        t.solid(r, f->color);
    } else if (auto* b = prim.get<Prim::Border>()) {
      const Rect r = to_px(b->rect, cw, ch);
      if (b->radius > 0) {
        t.rounded_border(r, P, b->color, b->radius * ch, 1.4f * scale);
      } else {
        // A square border is four bars one pixel thick at every zoom, lying inside the rectangle;
        // the rounded one scales its width with zoom.
        t.solid({r.x, r.y, r.w, 1}, b->color);
        t.solid({r.x, r.y + r.h - 1, r.w, 1}, b->color);
        t.solid({r.x, r.y, 1, r.h}, b->color);
        t.solid({r.x + r.w - 1, r.y, 1, r.h}, b->color);
      }
    } else if (auto* tx = prim.get<Prim::Text>()) {
      t.text(tx->text, tx->color, tx->style, tx->pos.x * cw, tx->pos.y * ch);
    } else if (auto* pg = prim.get<Prim::Polygons>()) {
      // The points are moved out of the primitive and scaled in place, so pg->polys must not be
      // read after this.
      raster::Polylines polys = std::move(pg->polys);
      for (auto& pl : polys)
        for (Vec2& p : pl) p = {p.x * cw, p.y * ch};
      t.polys(polys, pg->even_odd, P, pg->color);
    } else if (auto* im = prim.get<Prim::Image>()) {
      t.image(to_px(im->rect, cw, ch), im->bitmap->id, im->opacity);
    }

    if (stats) {
      // kind() indexes arrays of five, in the order the statistics line prints them. A primitive
      // that adds no vertices is still counted.
      stats->prims[prim.kind()] += 1;
      stats->verts[prim.kind()] += static_cast<std::uint32_t>(t.vertices.size() - before);
    }
  };
  scene::resolve::resolve(scene, {0, 0, width / cw, height / ch}, primitive, 0.05f);
  // No later primitive closes the last batch, so without this call its count would stay 0.
  close_batch(batches, t.indices.size());
  return {std::move(t.vertices), std::move(t.indices), std::move(batches)};
}

}  // namespace

bool static_debug_tess() {
  // The environment is read once per process. The variable only has to exist; even an empty value
  // turns the flag on.
  static const bool on = std::getenv("GFX_DEBUG_TESS") != nullptr;
  return on;
}

std::string stats_line(const Stats& s) {
  std::uint64_t total = 0;
  for (std::uint32_t v : s.verts) total += v;
  return fmt::format("tess: rect={}({}v) border={}({}v) text={}({}v) poly={}({}v) image={}({}v) -> {} verts\n",
                     s.prims[0], s.verts[0], s.prims[1], s.verts[1], s.prims[2], s.verts[2],
                     s.prims[3], s.verts[3], s.prims[4], s.verts[4], total);
}

Tessellation tessellate(const scene::Scene& scene, std::uint32_t zoom,
                        const renderer::GlyphAtlas& atlas, const atlas::ImageTable& images,
                        float width, float height) {
  if (!static_debug_tess()) return run(scene, zoom, atlas, images, width, height, nullptr);
  Stats stats;
  Tessellation out = run(scene, zoom, atlas, images, width, height, &stats);
  std::fputs(stats_line(stats).c_str(), stderr);
  return out;
}

// Counts are added to what stats already holds, so a caller can sum several frames or must pass a
// fresh object for one. The environment flag is not consulted.
Tessellation tessellate(const scene::Scene& scene, std::uint32_t zoom,
                        const renderer::GlyphAtlas& atlas, const atlas::ImageTable& images,
                        float width, float height, Stats& stats) {
  return run(scene, zoom, atlas, images, width, height, &stats);
}

}  // namespace gfx::window::gpu::tessellate
