// GPU tessellation of a representative full-screen UI frame (1920 × 1080 at
// zoom 8: panels, cards with shadows and rounded borders, a table of
// cell-font text, proportional headings, stroked icons, a clipped list and a
// thumbnail), beside the software renderer's raster_into of the same scene.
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

#include <gfx/font/shape.hpp>
#include <gfx/image.hpp>
#include <gfx/scene.hpp>
#include <gfx/window/gpu/glyph_atlas.hpp>
#include <gfx/window/gpu/resources.hpp>
#include <gfx/window/gpu/tessellate.hpp>

#include "font/font_file.hpp"

namespace {

using gfx::geom::Affine2;
using gfx::geom::Color;
using gfx::geom::Path;
using gfx::geom::Rect;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using gfx::scene::TextStyle;
namespace gpu = gfx::window::gpu;

constexpr std::uint32_t WIDTH = 1920, HEIGHT = 1080, ZOOM = 8;
constexpr float COLS = WIDTH / 16.0f, ROWS = HEIGHT / 32.0f;

gfx::font::FontId ui_font() {
  static const gfx::font::FontId id = [] {
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/assets/fonts/DMSans_400Regular.ttf",
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto r = gfx::font::shape::register_font(bytes);
    return r ? *r : gfx::font::FontId{0};
  }();
  return id;
}

gfx::bitmap::Bitmap thumbnail() {
  auto px = std::make_shared<std::vector<std::uint8_t>>(128 * 128 * 4);
  for (std::size_t i = 0; i < px->size(); i += 4) {
    (*px)[i] = static_cast<std::uint8_t>(i / 4 % 128 * 2);
    (*px)[i + 1] = static_cast<std::uint8_t>(i / 512 * 2);
    (*px)[i + 2] = 160;
    (*px)[i + 3] = 255;
  }
  gfx::bitmap::Bitmap b;
  b.pixels = px;
  b.id = 42;
  b.width = b.height = 128;
  b.opaque = 1;
  return b;
}

void text(Scene& s, std::string t, float x, float y, Color c, TextStyle st = {}) {
  s.cmds.push_back(DrawCmd::Text{std::move(t), {x, y}, c, st});
}

void icon(Scene& s, const Path& p, float x, float y, Color c) {
  // A 24-unit icon over 1.5 × 0.75 cells (24 × 24 pixels at zoom 8).
  s.push_transform(Affine2{1.5f / 24, 0, 0, 0.75f / 24, x, y});
  s.stroke_path(p, c, 0.12f);
  s.pop_transform();
}

Scene ui_scene() {
  const Color bg{0.09f, 0.10f, 0.12f, 1}, panel{0.13f, 0.14f, 0.17f, 1}, card{0.17f, 0.18f, 0.22f, 1};
  const Color line{0.30f, 0.32f, 0.38f, 1}, fg{0.90f, 0.91f, 0.93f, 1}, dim{0.60f, 0.62f, 0.66f, 1};
  const Color accent{0.35f, 0.55f, 0.95f, 1}, shadow{0, 0, 0, 0.35f};
  const gfx::font::FontId f = ui_font();
  TextStyle heading;
  heading.font = f;
  TextStyle heading_bold = heading;
  heading_bold.bold = 1;

  const std::vector<Path> icons = {
      *Path::svg("M2 6h7l2 2h11v12H2z"),
      *Path::svg("M6 2h9l5 5v15H6z M15 2v5h5"),
      *Path::svg("M12 4a8 8 0 1 0 0.01 0 M12 8v4l3 3"),
      *Path::svg("M4 12h16 M12 4v16"),
      *Path::svg("M5 12l5 5 9-10"),
  };

  Scene s;
  s.background = bg;
  // Title bar and sidebar.
  s.fill({0, 0, COLS, 1}, panel);
  text(s, "Tarnwell", 1, 0, fg, heading_bold);
  for (int i = 0; i < 3; ++i) s.fill_rounded({COLS - 6 + 2.0f * i, 0.25f, 1.2f, 0.5f}, line, 0.25f);
  s.fill({0, 1, 22, ROWS - 1}, panel);
  s.border_rounded({0, 1, 22, ROWS - 1}, line, 0);
  const char* pages[] = {"Overview", "Files", "Jobs", "Audit", "Config"};
  for (int i = 0; i < 5; ++i) {
    const float y = 2.5f + 1.5f * i;
    if (i == 1) s.fill_rounded({1, y - 0.25f, 20, 1.5f}, accent, 0.3f);
    icon(s, icons[i % icons.size()], 1.5f, y, fg);
    text(s, pages[i], 4, y, fg, heading);
  }

  // Cards with shadows across the top.
  for (int i = 0; i < 4; ++i) {
    const Rect r{24 + 24.0f * i, 2, 22, 6};
    s.shadow(r, shadow, 0.4f, 0.3f, {0.1f, 0.1f});
    s.fill_rounded(r, card, 0.4f);
    s.border_rounded(r, line, 0.4f);
    text(s, fmt::format("Statistic {}", i + 1), r.x + 1, r.y + 0.5f, dim, heading);
    TextStyle big = heading_bold;
    big.size = 2;
    text(s, fmt::format("{},{:03} files", 12 + i, 345 * i % 1000), r.x + 1, r.y + 2, fg, big);
    s.fill_rounded({r.x + 1, r.y + 4.8f, 20, 0.4f}, line, 0.2f);
    s.fill_rounded({r.x + 1, r.y + 4.8f, 5.0f + 4 * i, 0.4f}, accent, 0.2f);
  }

  // The file table: a clipped, scrolled list of cell-font rows.
  const Rect table{24, 9.5f, COLS - 26, ROWS - 11};
  s.fill_rounded(table, card, 0.3f);
  s.border_rounded(table, line, 0.3f);
  text(s, "Name                                   Size        Modified              State", table.x + 3,
       table.y + 0.5f, dim);
  s.push_clip({table.x, table.y + 1.5f, table.w, table.h - 2});
  for (int row = 0; row < 24; ++row) {
    const float y = table.y + 1.5f + static_cast<float>(row) - 0.3f;
    if (row % 2 == 0) s.fill({table.x, y, table.w, 1}, panel);
    icon(s, icons[row % 2], table.x + 0.8f, y + 0.1f, row % 2 ? dim : accent);
    TextStyle st;
    st.bold = row == 3;
    st.italic = row == 7;
    text(s,
         fmt::format("report-{:04}-final-version.{:<24} {:>8} KiB  2024-05-{:02} 12:{:02}:07   {}", row * 37,
                     row % 3 ? "pdf" : "tar.gz", 1234 * (row + 1), row % 28 + 1, row * 7 % 60,
                     row % 4 ? "synced \u2713" : "uploading \u2191"),
         table.x + 3, y, fg, st);
  }
  s.pop_clip();

  // A thumbnail with a rounded clip path, and a toast.
  s.cmds.push_back(DrawCmd::PushClipPath{Path::rounded_rect({2, ROWS - 9, 16, 7}, 1, 0.5f)});
  s.image({2, ROWS - 9, 16, 7}, thumbnail());
  s.cmds.push_back(DrawCmd::PopClip{});
  const Rect toast{COLS - 40, ROWS - 4, 36, 2.5f};
  s.shadow(toast, shadow, 0.5f, 0.4f, {0, 0.1f});
  s.fill_rounded(toast, accent, 0.5f);
  text(s, "Upload finished: 3 files, 12.4 MiB", toast.x + 1.5f, toast.y + 0.7f, fg, heading);
  return s;
}

// What the frame loop collects for the glyph atlas: distinct cell-font
// characters and proportional keys without spaces, in order.
gpu::renderer::GlyphAtlas atlas_for(const Scene& s) {
  std::vector<char32_t> chars;
  std::vector<gpu::renderer::PropKey> keys;
  std::unordered_set<char32_t> seen;
  std::unordered_set<gpu::renderer::PropKey, gpu::renderer::PropKeyHash> seen_keys;
  for (const DrawCmd& c : s.cmds) {
    const auto* t = c.get<DrawCmd::Text>();
    if (!t) continue;
    for (std::size_t i = 0; i < t->text.size();) {
      const char32_t ch = gfx::font::detail::next_char(t->text, i);
      if (ch == U' ') continue;
      if (t->style.font == 0) {
        if (seen.insert(ch).second) chars.push_back(ch);
      } else {
        const gpu::renderer::PropKey k{ch, t->style.font, {t->style.bold != 0, t->style.italic != 0}};
        if (seen_keys.insert(k).second) keys.push_back(k);
      }
    }
  }
  const auto initial = gpu::renderer::initial_atlas();
  auto built = gpu::renderer::update_atlas(initial.atlas, gfx::font::Zoom{ZOOM}, chars, keys, 16384);
  return built ? built->atlas : initial.atlas;
}

struct Fixture {
  Scene scene = ui_scene();
  gpu::renderer::GlyphAtlas atlas = atlas_for(scene);
  gpu::renderer::ImageBook images;
  Fixture() {
    std::vector<const gfx::bitmap::Bitmap*> list;
    for (const DrawCmd& c : scene.cmds)
      if (const auto* im = c.get<DrawCmd::Image>()) list.push_back(&im->bitmap);
    images.update(list);
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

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
  std::vector<std::uint32_t> pixels(std::size_t{WIDTH} * HEIGHT);
  for (auto _ : state) {
    gfx::image::bands::raster_into(f.scene, pixels, WIDTH, HEIGHT, ZOOM, {0, 0, COLS, ROWS});
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_RasterInto)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Fixture& f = fixture();
  gpu::tessellate::Stats st;
  const auto t = gpu::tessellate::tessellate(f.scene, ZOOM, f.atlas, f.images.image_uvs, WIDTH, HEIGHT, st);
  std::printf("scene: %zu commands; glyph atlas %ux%u; %s", f.scene.cmds.size(), f.atlas.width,
              f.atlas.height, gpu::tessellate::stats_line(st).c_str());
  std::printf("tessellation: %zu vertices (%zu bytes), %zu indices, %zu batches\n", t.vertices.size(),
              t.vertices.size() * sizeof(gpu::tessellate::Vertex), t.indices.size(), t.batches.size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
