// GPU tessellation of the representative full-screen UI frame the software
// window benchmark draws (ui_scene.hpp), beside the software renderer's
// raster_into of the same scene.
// Prints the vertex, index and batch counts of the tessellation.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <gfx/font.hpp>
#include <gfx/font/shape.hpp>
#include <gfx/image.hpp>
#include <gfx/scene.hpp>

#include "window/gpu/glyph_atlas.hpp"
#include "window/gpu/resources.hpp"
#include "window/gpu/tessellate.hpp"

#include "ui_scene.hpp"

namespace {

using gfx::geom::Affine2;
using gfx::geom::Color;
using gfx::geom::Path;
using gfx::geom::Rect;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using gfx::scene::TextStyle;
namespace gpu = gfx::window::gpu;

using namespace ui_bench;

// What the frame loop collects for the glyph atlas: distinct cell-font
// characters and proportional keys without spaces, in order.
gpu::renderer::GlyphAtlas atlas_for(const Scene& s) {
  // The vectors keep first-seen order, while the sets below only decide whether a character or key
  // is new. The text "a ba" in font 0 leaves chars as a, b.
  std::vector<char32_t> chars;
  std::vector<gpu::renderer::PropKey> keys;
  std::unordered_set<char32_t> seen;
  std::unordered_set<gpu::renderer::PropKey, gpu::renderer::PropKeyHash> seen_keys;
  for (const DrawCmd& c : s.cmds) {
    const auto* t = c.get<DrawCmd::Text>();
    if (!t) continue;
    // The loop has no increment of its own: next_char takes i by reference and moves it past the
    // character it returns, so even the skipped space makes progress.
    for (std::size_t i = 0; i < t->text.size();) {
      const char32_t ch = gfx::font::next_char(t->text, i);
      if (ch == U' ') continue;
      // Font 0 is keyed by the character alone, so a bold and a plain A share one entry. In
      // another font they become two keys, because bold and italic are part of PropKey.
      if (t->style.font == 0) {
        if (seen.insert(ch).second) chars.push_back(ch);
      } else {
        const gpu::renderer::PropKey k{ch, t->style.font, {t->style.bold != 0, t->style.italic != 0}};
        if (seen_keys.insert(k).second) keys.push_back(k);
      }
    }
  }
  // The initial atlas is both the base of the update and the fallback when the update yields
  // nothing.
  const auto initial = gpu::renderer::initial_atlas();
  auto built = gpu::renderer::update_atlas(initial.atlas, gfx::font::Zoom{ZOOM}, chars, keys, 16384);
  return built ? built->atlas : initial.atlas;
}

// Member order matters: atlas is initialized from scene, so scene must stay declared before it.
struct Fixture {
  Scene scene = to_scene(ui(1));
  gpu::renderer::GlyphAtlas atlas = atlas_for(scene);
  gpu::renderer::ImageBook images;
  Fixture() {
    // These pointers borrow the bitmaps inside scene.cmds, so the commands must not change before
    // the update below has run.
    std::vector<const gfx::bitmap::Bitmap*> list;
    for (const DrawCmd& c : scene.cmds)
      if (const auto* im = c.get<DrawCmd::Image>()) list.push_back(&im->bitmap);
    images.update(list);
  }
};

// Built on the first call and shared from then on. main calls it before the benchmarks run, which
// keeps the setup out of their timings.
const Fixture& fixture() {
  static const Fixture f;
  return f;
}

// The result is declared outside the loop so that the counters can read the last iteration's
// sizes. Replacing the previous result is therefore part of the timed work.
void BM_Tessellate(benchmark::State& state) {
  const Fixture& f = fixture();
  gpu::tessellate::Tessellation t;
  for (auto _ : state) {
    t = gpu::tessellate::tessellate(f.scene, ZOOM, f.atlas, f.images.image_uvs, WIDTH, HEIGHT);
    benchmark::DoNotOptimize(t.vertices.data());
  }
  state.counters["vertices"] = static_cast<double>(t.vertices.size());
  state.counters["indices"] = static_cast<double>(t.indices.size());
  state.counters["batches"] = static_cast<double>(t.batches.size());
}
BENCHMARK(BM_Tessellate)->Unit(benchmark::kMillisecond);

void BM_RasterInto(benchmark::State& state) {
  const Fixture& f = fixture();
  // WIDTH is widened before the multiplication, so the product is computed in size_t. The buffer
  // is allocated once, outside the timed loop.
  std::vector<std::uint32_t> pixels(std::size_t{WIDTH} * HEIGHT);
  for (auto _ : state) {
    gfx::image::bands::raster_into(f.scene, pixels, WIDTH, HEIGHT, ZOOM, {0, 0, COLS, ROWS});
    benchmark::DoNotOptimize(pixels.data());
  }
}
// Wall-clock time is used because the default CPU time covers only the benchmark's own thread and
// would miss work done on others.
BENCHMARK(BM_RasterInto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Fixture& f = fixture();
  gpu::tessellate::Stats st;
  // One extra, untimed tessellation, through the overload that fills st, supplies the printed
  // figures.
  const auto t = gpu::tessellate::tessellate(f.scene, ZOOM, f.atlas, f.images.image_uvs, WIDTH, HEIGHT, st);
  std::printf("scene: %zu commands; glyph atlas %ux%u; %s", f.scene.cmds.size(), f.atlas.width,
              f.atlas.height, gpu::tessellate::stats_line(st).c_str());
  std::printf("tessellation: %zu vertices (%zu bytes), %zu indices, %zu batches\n", t.vertices.size(),
              t.vertices.size() * sizeof(gpu::tessellate::Vertex), t.indices.size(), t.batches.size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
