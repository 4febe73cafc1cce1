// The software window renderer on a representative full-screen UI frame
// (1920 × 1080 at zoom 8: panels, rounded borders, shadows, cell-font and
// proportional text, stroked SVG icons): raster_into with one band and with
// the machine's bands, the same primitives drawn by cairo into an image
// surface, a full frame of the renderer and a frame with one changed cell.
// Prints the ratio of our single-band time to cairo's.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <gfx/font/shape.hpp>
#include <gfx/image.hpp>
#include <gfx/scene.hpp>
#include <gfx/window/cpu.hpp>

#include "repeated.hpp"
#include "ui_scene.hpp"

namespace {

using namespace ui_bench;

// --- cairo ---------------------------------------------------------------------

struct CairoFonts {
  FT_Library lib = nullptr;
  FT_Face cell = nullptr, prop = nullptr;
  cairo_font_face_t* cell_face = nullptr;
  cairo_font_face_t* prop_face = nullptr;
  CairoFonts() {
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, font_path("GoogleSansCode_400Regular.ttf").c_str(), 0, &cell);
    FT_New_Face(lib, font_path("DMSans_400Regular.ttf").c_str(), 0, &prop);
    cell_face = cairo_ft_font_face_create_for_ft_face(cell, 0);
    prop_face = cairo_ft_font_face_create_for_ft_face(prop, 0);
  }
};

const CairoFonts& cairo_fonts() {
  static const CairoFonts f;
  return f;
}

void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void set(cairo_t* cr, Color c, float alpha = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha); }

void cairo_path_of(cairo_t* cr, const Path& path) {
  for (const auto& cmd : path.cmds) {
    if (const auto* m = cmd.get<gfx::geom::PathCmd::MoveTo>()) cairo_move_to(cr, m->to.x, m->to.y);
    if (const auto* l = cmd.get<gfx::geom::PathCmd::LineTo>()) cairo_line_to(cr, l->to.x, l->to.y);
    if (const auto* q = cmd.get<gfx::geom::PathCmd::QuadTo>()) {
      double x0, y0;
      cairo_get_current_point(cr, &x0, &y0);
      cairo_curve_to(cr, x0 + 2.0 / 3 * (q->ctrl.x - x0), y0 + 2.0 / 3 * (q->ctrl.y - y0),
                     q->to.x + 2.0 / 3 * (q->ctrl.x - q->to.x), q->to.y + 2.0 / 3 * (q->ctrl.y - q->to.y),
                     q->to.x, q->to.y);
    }
    if (const auto* c = cmd.get<gfx::geom::PathCmd::CubicTo>()) {
      cairo_curve_to(cr, c->ctrl1.x, c->ctrl1.y, c->ctrl2.x, c->ctrl2.y, c->to.x, c->to.y);
    }
    if (cmd.get<gfx::geom::PathCmd::Close>()) cairo_close_path(cr);
  }
}

void draw_cairo(cairo_t* cr, const std::vector<Prim>& prims) {
  const CairoFonts& f = cairo_fonts();
  set(cr, BACKGROUND);
  cairo_paint(cr);
  for (const Prim& p : prims) {
    const double x = p.rect.x * CW, y = p.rect.y * CH, w = p.rect.w * CW, h = p.rect.h * CH;
    switch (p.kind) {
      case Prim::Fill:
        set(cr, p.color);
        rounded(cr, x, y, w, h, p.radius * CH);
        cairo_fill(cr);
        break;
      case Prim::Border:
        set(cr, p.color);
        if (p.radius > 0) {
          cairo_set_line_width(cr, 1.4 * ZOOM / 4);
          rounded(cr, x, y, w, h, p.radius * CH);
        } else {
          cairo_set_line_width(cr, 1);
          cairo_rectangle(cr, x + 0.5, y + 0.5, w - 1, h - 1);
        }
        cairo_stroke(cr);
        break;
      case Prim::Shadow: {
        // The same nested translucent layers the scene resolves a shadow into.
        const int n = std::clamp(static_cast<int>(std::ceil(p.blur * 4)), 1, 24);
        for (int i = n; i >= 1; --i) {
          const double t = (i - 0.5) / n, u = 1 - t, s = p.blur * t;
          cairo_set_source_rgba(cr, p.color.r, p.color.g, p.color.b, p.color.a * u * u);
          rounded(cr, (p.rect.x - s + p.offset.x) * CW, (p.rect.y - s + p.offset.y) * CH,
                  (p.rect.w + 2 * s) * CW, (p.rect.h + 2 * s) * CH, (p.radius + s) * CH);
          cairo_fill(cr);
        }
        break;
      }
      case Prim::CellText:
      case Prim::PropText: {
        const bool cellfont = p.kind == Prim::CellText;
        cairo_set_font_face(cr, cellfont ? f.cell_face : f.prop_face);
        // Ascender minus descender is one cell high, as in the cell font.
        const double em = CH * 2000.0 / (1932 + 572) * (cellfont ? 1 : p.size);
        cairo_set_font_size(cr, em);
        set(cr, p.color);
        cairo_move_to(cr, x, y + em * 1932 / 2000);
        cairo_show_text(cr, p.text.c_str());
        break;
      }
      case Prim::Icon:
        cairo_save(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, w / 24, h / 24);
        cairo_path_of(cr, *p.icon);
        cairo_restore(cr);
        set(cr, p.color);
        cairo_set_line_width(cr, 0.12 * CW);  // the scene strokes 0.12 cell widths
        cairo_stroke(cr);
        break;
    }
  }
}

// --- benchmarks ------------------------------------------------------------------

const Scene& frame_a() {
  static const Scene s = to_scene(ui(1));
  return s;
}
const Scene& frame_b() {
  static const Scene s = to_scene(ui(2));
  return s;
}

void BM_RasterOneBand(benchmark::State& state) {
  std::vector<std::uint32_t> px(std::size_t{WIDTH} * HEIGHT);
  const std::uint32_t bg = gfx::window::cpu::background_pixel(BACKGROUND);
  // The frame clears its background itself, as the renderer's frames do.
  for (auto _ : state) {
    gfx::image::draw::Framebuffer fb{px, WIDTH, 0, HEIGHT, {}};
    gfx::image::bands::raster_region(frame_a(), fb, ZOOM, {0, 0, COLS, ROWS}, bg);
    benchmark::DoNotOptimize(px.data());
  }
}

void BM_RasterBands(benchmark::State& state) {
  std::vector<std::uint32_t> px(std::size_t{WIDTH} * HEIGHT);
  const std::uint32_t bg = gfx::window::cpu::background_pixel(BACKGROUND);
  const auto bands = gfx::image::bands::plan(WIDTH, HEIGHT, ZOOM, {0, 0, COLS, ROWS},
                                             gfx::image::bands::thread_limit());
  state.SetLabel(fmt::format("{} bands", bands.size()));
  for (auto _ : state) {
    gfx::image::bands::raster_into(frame_a(), px, WIDTH, HEIGHT, ZOOM, {0, 0, COLS, ROWS}, bg);
    benchmark::DoNotOptimize(px.data());
  }
}

void BM_Cairo(benchmark::State& state) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT);
  const std::vector<Prim> prims = ui(1);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(surface);
    draw_cairo(cr, prims);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
  }
  cairo_surface_destroy(surface);
}

// A presentation surface that copies the shown rows, as the window's would.
struct CopySurface final : gfx::window::platform::SoftSurface {
  std::vector<std::uint32_t> shown;
  std::size_t rows = 0;
  void present(std::span<const std::uint32_t> px, std::uint32_t w, std::uint32_t h, std::uint32_t y0,
               std::uint32_t y1) override {
    shown.resize(std::size_t{w} * h);
    std::copy(px.begin() + std::size_t{y0} * w, px.begin() + std::size_t{y1} * w, shown.begin() + std::size_t{y0} * w);
    rows += y1 - y0;
  }
};

void BM_FullFrame(benchmark::State& state) {
  auto surface = std::make_unique<CopySurface>();
  gfx::window::cpu::CpuRenderer r(std::move(surface));
  for (auto _ : state) {
    r.resize(WIDTH, HEIGHT);
    benchmark::DoNotOptimize(r.render(frame_a(), WIDTH, HEIGHT, gfx::font::Zoom(ZOOM)).ok());
  }
}

void BM_OneChangedCell(benchmark::State& state) {
  auto surface = std::make_unique<CopySurface>();
  CopySurface* s = surface.get();
  gfx::window::cpu::CpuRenderer r(std::move(surface));
  (void)r.render(frame_a(), WIDTH, HEIGHT, gfx::font::Zoom(ZOOM));
  s->rows = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(r.render(flip ? frame_b() : frame_a(), WIDTH, HEIGHT, gfx::font::Zoom(ZOOM)).ok());
  }
  state.SetLabel(fmt::format("{} rows presented per frame", s->rows / std::max<std::size_t>(state.iterations(), 1)));
}

BENCHMARK(BM_RasterOneBand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RasterBands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cairo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneChangedCell)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms, cpu_ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      // With repetitions the median stands for the benchmark; the other
      // aggregates are no times per iteration.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      const double scale = r.time_unit == benchmark::kMicrosecond ? 1e-3 : r.time_unit == benchmark::kNanosecond ? 1e-6 : 1;
      // A median after its runs replaces them.
      ms[r.run_name.str()] = r.GetAdjustedRealTime() * scale;
      cpu_ms[r.run_name.str()] = r.GetAdjustedCPUTime() * scale;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// `--frames=N` draws the scene N times in one band and nothing else, for
// instruction counts under callgrind (the difference between two frame
// counts is the cost of the extra frames alone), and prints a hash of the
// pixels, so that two builds can be seen to draw the same frame.
// `--frames=N cairo` draws it with cairo as well, after ours, and prints the
// 5th percentile and the median of both frame times: the low percentile
// moves least with the machine's load.
int run_frames(long frames, bool with_cairo) {
  using Clock = std::chrono::steady_clock;
  auto percentiles = [](std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return std::pair{ms[ms.size() / 20], ms[ms.size() / 2]};
  };
  std::vector<std::uint32_t> px(std::size_t{WIDTH} * HEIGHT);
  const std::uint32_t bg = gfx::window::cpu::background_pixel(BACKGROUND);
  std::vector<double> ours;
  for (long i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    gfx::image::draw::Framebuffer fb{px, WIDTH, 0, HEIGHT, {}};
    gfx::image::bands::raster_region(frame_a(), fb, ZOOM, {0, 0, COLS, ROWS}, bg);
    // The first frame renders the glyphs.
    if (i > 0) ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t p : px) h = (h ^ p) * 1099511628211ull;
  std::printf("%ld frames, pixel hash %016llx\n", frames, static_cast<unsigned long long>(h));
  if (!with_cairo || ours.empty()) return 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, WIDTH, HEIGHT);
  const std::vector<Prim> prims = ui(1);
  std::vector<double> theirs;
  for (long i = 0; i < frames; ++i) {
    const auto t0 = Clock::now();
    cairo_t* cr = cairo_create(surface);
    draw_cairo(cr, prims);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    if (i > 0) theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  cairo_surface_destroy(surface);
  const auto [o5, o50] = percentiles(ours);
  const auto [c5, c50] = percentiles(theirs);
  std::printf("ours %.3f ms (median %.3f), cairo %.3f ms (median %.3f), ratio %.3f (median %.3f)\n", o5, o50,
              c5, c50, o5 / c5, o50 / c50);
  return 0;
}

// `--cells=N` draws the full frame and then N frames with one changed cell,
// as BM_OneChangedCell does, for instruction counts under callgrind.
int run_cells(long frames) {
  auto surface = std::make_unique<CopySurface>();
  CopySurface* s = surface.get();
  gfx::window::cpu::CpuRenderer r(std::move(surface));
  (void)r.render(frame_a(), WIDTH, HEIGHT, gfx::font::Zoom(ZOOM));
  s->rows = 0;
  for (long i = 0; i < frames; ++i) (void)r.render(i % 2 == 0 ? frame_b() : frame_a(), WIDTH, HEIGHT, gfx::font::Zoom(ZOOM));
  std::printf("%ld frames, %zu rows presented\n", frames, s->rows);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--cells=", 8) == 0) return run_cells(std::atol(argv[1] + 8));
  if ((argc == 2 || argc == 3) && std::strncmp(argv[1], "--frames=", 9) == 0) {
    return run_frames(std::atol(argv[1] + 9), argc == 3 && std::strcmp(argv[2], "cairo") == 0);
  }
  if (!initialize_repeated(argc, argv)) return 1;
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  auto get_in = [](const std::map<std::string, double>& times, const char* prefix) {
    for (const auto& [name, v] : times) {
      if (name.rfind(prefix, 0) == 0) return v;
    }
    return 0.0;
  };
  auto get = [&](const char* prefix) { return get_in(rep.ms, prefix); };
  const double one = get("BM_RasterOneBand"), bands = get("BM_RasterBands"), cairo = get("BM_Cairo");
  const double full = get("BM_FullFrame"), cell = get("BM_OneChangedCell");
  if (one > 0 && cairo > 0) {
    // Both draw on one thread: their processor times are the steadier
    // comparison on a loaded machine.
    std::printf("single band / cairo = %.2f, processor time %.2f (goal: at most 0.6)\n", one / cairo,
                get_in(rep.cpu_ms, "BM_RasterOneBand") / get_in(rep.cpu_ms, "BM_Cairo"));
    std::printf("bands / cairo = %.2f, single band / bands = %.2f\n", bands / cairo, one / bands);
  }
  if (full > 0 && cell > 0) std::printf("one changed cell / full frame = %.4f (goal: at most 0.03)\n", cell / full);
  benchmark::Shutdown();
  return 0;
}
