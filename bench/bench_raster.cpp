// The anti-aliased filler against FreeType's smooth rasterizer and cairo's
// fill, on the same polygons at the same size: glyph outlines, rounded
// rectangles, circles and a small icon set. Prints FreeType's and cairo's
// time over ours per shape set (above 1 means ours is faster), from the
// medians and from pairs of runs taken in turn; with --shapes, FreeType's
// over ours per shape, and with --paired the paired ratios alone.
#include <gfx/geom.hpp>
#include <gfx/raster.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "repeated.hpp"

using gfx::geom::Affine2;
using gfx::geom::Path;
using gfx::geom::PathCmd;
using gfx::geom::Rect;
using gfx::geom::Vec2;
using gfx::raster::Polylines;

namespace {

constexpr int SURFACE = 256;
constexpr float TOLERANCE = 0.1f;  // pixels

struct Shape {
  Polylines polys;
  // FreeType's copy of the same polygons, y upwards, 26.6 fixed point.
  std::vector<FT_Vector> pts;
  std::vector<char> tags;
  std::vector<short> ends;
  FT_Outline outline{};
};

using ShapeSet = std::vector<Shape>;

FT_Library ft_library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return lib;
}

Shape make_shape(Polylines polys) {
  Shape s;
  s.polys = std::move(polys);
  for (const auto& pl : s.polys) {
    std::size_t n = pl.size();
    if (n > 1 && pl.front() == pl.back()) --n;
    for (std::size_t i = 0; i < n; ++i) {
      s.pts.push_back({std::lround(pl[i].x * 64), std::lround((SURFACE - pl[i].y) * 64)});
      s.tags.push_back(FT_CURVE_TAG_ON);
    }
    s.ends.push_back(static_cast<short>(s.pts.size() - 1));
  }
  return s;
}

// Pointers into the vectors are taken once the set no longer moves.
void bind(ShapeSet& set) {
  for (Shape& s : set) {
    s.outline.n_points = static_cast<short>(s.pts.size());
    s.outline.n_contours = static_cast<short>(s.ends.size());
    s.outline.points = s.pts.data();
    s.outline.tags = s.tags.data();
    s.outline.contours = s.ends.data();
    s.outline.flags = 0;
  }
}

// Glyph outlines of the UI font at 18 pixels, unhinted, as paths.
ShapeSet glyphs() {
  ShapeSet set;
  FT_Face face = nullptr;
  const std::string file = std::string(TARN_SOURCE_DIR) + "/assets/fonts/DMSans_400Regular.ttf";
  if (FT_New_Face(ft_library(), file.c_str(), 0, &face) != 0) return set;
  FT_Set_Pixel_Sizes(face, 0, 18);
  const std::string text = "Tarnwell monitor: 1,234 files synced @ 98%";
  float pen = 4;
  for (char ch : text) {
    if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
      continue;
    }
    struct Ctx {
      Path path;
      float dx, dy;
      Vec2 p(const FT_Vector* v) const { return {dx + v->x / 64.0f, dy - v->y / 64.0f}; }
    } ctx{{}, 0, 0};
    // Each glyph on its own spot in the surface, wrapping rows.
    const float x = std::fmod(pen, SURFACE - 24.0f), y = 24.0f + 24.0f * std::floor(pen / (SURFACE - 24.0f));
    ctx.dx = x;
    ctx.dy = y;
    FT_Outline_Funcs funcs{};
    funcs.move_to = [](const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      c->path.cmds.push_back(PathCmd::MoveTo{c->p(to)});
      return 0;
    };
    funcs.line_to = [](const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      c->path.cmds.push_back(PathCmd::LineTo{c->p(to)});
      return 0;
    };
    funcs.conic_to = [](const FT_Vector* ctrl, const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      c->path.cmds.push_back(PathCmd::QuadTo{c->p(ctrl), c->p(to)});
      return 0;
    };
    funcs.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
      auto* c = static_cast<Ctx*>(u);
      c->path.cmds.push_back(PathCmd::CubicTo{c->p(c1), c->p(c2), c->p(to)});
      return 0;
    };
    FT_Outline_Decompose(&face->glyph->outline, &funcs, &ctx);
    pen += face->glyph->advance.x / 64.0f + 4;
    Polylines polys = ctx.path.flatten({}, TOLERANCE);
    if (!polys.empty()) set.push_back(make_shape(std::move(polys)));
  }
  FT_Done_Face(face);
  bind(set);
  return set;
}

ShapeSet rounded_rects() {
  ShapeSet set;
  const Rect rects[] = {{10, 10, 120, 28}, {20, 60, 200, 40}, {8, 120, 48, 24}, {80, 130, 30, 90}};
  const float radii[] = {6, 12, 4, 10};
  for (int i = 0; i < 4; ++i) {
    set.push_back(make_shape(Path::rounded_rect(rects[i], radii[i], radii[i]).flatten({}, TOLERANCE)));
  }
  bind(set);
  return set;
}

ShapeSet circles() {
  ShapeSet set;
  for (float r : {6.0f, 12.0f, 24.0f, 60.0f}) {
    set.push_back(make_shape(Path::circle(128, 128, r).flatten({}, TOLERANCE)));
  }
  bind(set);
  return set;
}

// Icons drawn on a 24-unit grid, shown at 24 and at 48 pixels.
ShapeSet icons() {
  const char* svg[] = {
      "M3 11 L12 3 L21 11 V21 H14 V15 H10 V21 H3 Z",                                   // house
      "M2 6 a2 2 0 0 1 2 -2 h5 l2 2 h9 a2 2 0 0 1 2 2 v10 a2 2 0 0 1 -2 2 H4 "
      "a2 2 0 0 1 -2 -2 Z",                                                              // folder
      "M10 3 a7 7 0 1 0 0.01 0 Z M10 6 a4 4 0 1 1 -0.01 0 Z M15 14 l6 6 l-1.5 1.5 l-6 -6 Z",  // lens
      "M4 12 l2 -2 l4 4 l8 -8 l2 2 l-10 10 Z",                                           // check
      "M12 2 l2 3 l3.5 -1 l0.5 3.5 l3.5 1 l-1.5 3.5 l1.5 3.5 l-3.5 1 l-0.5 3.5 l-3.5 -1 "
      "l-2 3 l-2 -3 l-3.5 1 l-0.5 -3.5 l-3.5 -1 l1.5 -3.5 l-1.5 -3.5 l3.5 -1 l0.5 -3.5 "
      "l3.5 1 Z M12 8.5 a3.5 3.5 0 1 0 0.01 0 Z",                                        // gear
      "M7 18 a5 5 0 0 1 0.5 -9.9 a6 6 0 0 1 11.3 2 a4 4 0 0 1 -0.8 7.9 Z",             // cloud
      "M12 3 Q20 3 20 11 T12 19 T4 11 T12 3 Z M12 7 C16 7 16 15 12 15 C8 15 8 7 12 7 Z",  // ring
  };
  ShapeSet set;
  int k = 0;
  for (float scale : {1.0f, 2.0f}) {
    for (const char* d : svg) {
      auto path = Path::svg(d);
      if (!path) continue;
      const float ox = 8.0f + static_cast<float>(k % 4) * 60, oy = 8.0f + static_cast<float>(k / 4) * 60;
      ++k;
      const Affine2 t{scale, 0, 0, scale, ox, oy};
      set.push_back(make_shape(path->flatten(t, TOLERANCE)));
    }
  }
  bind(set);
  return set;
}

const std::map<std::string, ShapeSet>& sets() {
  static const std::map<std::string, ShapeSet> all = [] {
    std::map<std::string, ShapeSet> m;
    m["glyphs"] = glyphs();
    m["rounded_rects"] = rounded_rects();
    m["circles"] = circles();
    m["icons"] = icons();
    ShapeSet every;
    for (const auto& [name, set] : m) every.insert(every.end(), set.begin(), set.end());
    bind(every);
    m["all"] = std::move(every);
    return m;
  }();
  return all;
}

// Each engine's fill of one shape, adding up the coverage it reports.
void fill_ours(const Shape& s, float& sum) {
  const Rect clip{0, 0, SURFACE, SURFACE};
  gfx::raster::fill_spans_aa(s.polys, false, clip,
                             [&](int, int x0, int x1, float a) { sum += a * static_cast<float>(x1 - x0); });
}

void ft_sink(int, int count, const FT_Span* spans, void* user) {
  auto& sum = *static_cast<long*>(user);
  for (int i = 0; i < count; ++i) sum += long{spans[i].coverage} * spans[i].len;
}

void fill_freetype(const Shape& s, long& sum) {
  FT_Raster_Params params{};
  params.source = &s.outline;
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.gray_spans = ft_sink;
  params.user = &sum;
  params.clip_box = {0, 0, SURFACE, SURFACE};
  FT_Outline_Render(ft_library(), const_cast<FT_Outline*>(&s.outline), &params);
}

// One fill by either engine, for the modes that pick the engine at run time.
void fill_with(bool ours, const Shape& s, float& sum, long& ft_sum) {
  if (ours) {
    fill_ours(s, sum);
  } else {
    fill_freetype(s, ft_sum);
  }
}

void bm_ours(benchmark::State& st, const std::string& name) {
  const ShapeSet& set = sets().at(name);
  for (auto _ : st) {
    float sum = 0;
    for (const Shape& s : set) fill_ours(s, sum);
    benchmark::DoNotOptimize(sum);
  }
}

void bm_freetype(benchmark::State& st, const std::string& name) {
  const ShapeSet& set = sets().at(name);
  for (auto _ : st) {
    long sum = 0;
    for (const Shape& s : set) fill_freetype(s, sum);
    benchmark::DoNotOptimize(sum);
  }
}

void bm_cairo(benchmark::State& st, const std::string& name) {
  const ShapeSet& set = sets().at(name);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, SURFACE, SURFACE);
  cairo_t* cr = cairo_create(surf);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  for (auto _ : st) {
    for (const Shape& s : set) {
      for (const auto& pl : s.polys) {
        cairo_move_to(cr, pl[0].x, pl[0].y);
        for (std::size_t i = 1; i < pl.size(); ++i) cairo_line_to(cr, pl[i].x, pl[i].y);
        cairo_close_path(cr);
      }
      cairo_fill(cr);
    }
    cairo_surface_flush(surf);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}

// Keeps each benchmark's time per iteration (the median when repeated) so
// that the ratios can be printed after the run: wall time, and the CPU time
// of the process, which time lost to other processes on a shared machine
// does not inflate.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.iterations <= 0) continue;
      const std::string name = r.run_name.str();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        medians[name] = true;
      } else if (medians.count(name) != 0) {
        continue;
      }
      times[name] = r.GetAdjustedRealTime();
      cpu_times[name] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times, cpu_times;
  std::map<std::string, bool> medians;
};

}  // namespace

// `--passes=N ENGINE/SET[:SHAPE]` fills the set, or its one shape, N times
// with one engine (ours or freetype) and nothing else, for instruction
// counts under callgrind: the difference between two pass counts is the
// cost of the extra passes alone, which the machine's load cannot move.
int run_passes(long passes, const std::string& what) {
  const auto slash = what.find('/');
  const std::string engine = what.substr(0, slash), rest = what.substr(slash + 1);
  const auto colon = rest.find(':');
  const std::string name = rest.substr(0, colon);
  const auto it = sets().find(name);
  std::span<const Shape> shapes;
  if (it != sets().end()) shapes = it->second;
  if (colon != std::string::npos) {
    // A shape's index, in full: "glyphs:x" is no shape, not shape 0.
    const char* from = rest.c_str() + colon + 1;
    char* end = nullptr;
    const unsigned long k = std::strtoul(from, &end, 10);
    const bool whole = end != from && *end == '\0';
    shapes = whole && k < shapes.size() ? shapes.subspan(k, 1) : std::span<const Shape>{};
  }
  if (slash == std::string::npos || shapes.empty() || (engine != "ours" && engine != "freetype")) {
    std::fprintf(stderr, "usage: bench_raster --passes=N ours|freetype/SET[:SHAPE]\n");
    return 2;
  }
  float sum = 0;
  long ft_sum = 0;
  for (long p = 0; p < passes; ++p) {
    for (const Shape& s : shapes) fill_with(engine == "ours", s, sum, ft_sum);
  }
  std::printf("%s: %ld passes, coverage %.1f\n", what.c_str(), passes,
              engine == "ours" ? sum : static_cast<double>(ft_sum) / 255.0);
  return 0;
}

// One engine's time for a pass over `shapes`, the mean over `passes`.
double ns_per_pass(std::span<const Shape> shapes, bool ours, long passes) {
  float sum = 0;
  long ft_sum = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (long p = 0; p < passes; ++p) {
    for (const Shape& s : shapes) fill_with(ours, s, sum, ft_sum);
  }
  const std::chrono::duration<double, std::nano> dt = std::chrono::steady_clock::now() - t0;
  benchmark::DoNotOptimize(sum);
  benchmark::DoNotOptimize(ft_sum);
  return dt.count() / static_cast<double>(passes);
}

double median(std::vector<double> v) {
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// `--shapes` times each shape on its own, ours and FreeType's in turn, to
// show which shapes hold a set's ratio down: per shape the median of a few
// batches, each the mean over many fills.
int run_shapes() {
  constexpr int BATCHES = 9, FILLS = 200;
  std::printf("%-14s %5s %6s %10s %12s %14s\n", "set", "shape", "points", "ours ns", "freetype ns",
              "freetype/ours");
  for (const char* n : {"glyphs", "rounded_rects", "circles", "icons"}) {
    const ShapeSet& set = sets().at(n);
    for (std::size_t i = 0; i < set.size(); ++i) {
      std::vector<double> ours, ft;
      for (int b = 0; b < BATCHES; ++b) {
        ours.push_back(ns_per_pass({&set[i], 1}, true, FILLS));
        ft.push_back(ns_per_pass({&set[i], 1}, false, FILLS));
      }
      std::size_t points = 0;
      for (const auto& pl : set[i].polys) points += pl.size();
      const double o = median(ours), f = median(ft);
      std::printf("%-14s %5zu %6zu %10.0f %12.0f %14.2f\n", n, i, points, o, f, f / o);
    }
  }
  return 0;
}

// FreeType's time over ours per set from runs of the two in turn, each
// pair close enough in time to share the machine's state. This machine's
// speed moves between states, and the medians of runs taken one engine
// after the other can come from two of them, and their ratio from
// neither. The median of the pairs' ratios.
double paired_ratio(const ShapeSet& set) {
  constexpr int PAIRS = 9;
  constexpr double BATCH_NS = 2e7;  // each engine's share of a pair
  auto time = [&](bool ours, long passes) { return ns_per_pass(set, ours, passes); };
  // Passes per share from a few warm passes of each.
  time(true, 3);
  time(false, 3);
  auto passes = [&](double ns) { return std::max(1L, std::lround(BATCH_NS / std::max(ns, 1.0))); };
  const long ours_passes = passes(time(true, 5)), ft_passes = passes(time(false, 5));
  std::vector<double> ratios;
  for (int k = 0; k < PAIRS; ++k) {
    // Either engine first in turn.
    double ours = 0, ft = 0;
    if (k % 2 == 0) {
      ours = time(true, ours_passes);
      ft = time(false, ft_passes);
    } else {
      ft = time(false, ft_passes);
      ours = time(true, ours_passes);
    }
    ratios.push_back(ft / ours);
  }
  return median(std::move(ratios));
}

constexpr const char* SET_NAMES[] = {"glyphs", "rounded_rects", "circles", "icons", "all"};

// `--paired`: the paired ratios alone.
int run_paired() {
  std::printf("%-14s %21s\n", "shapes", "freetype/ours paired");
  for (const char* n : SET_NAMES) std::printf("%-14s %21.2f\n", n, paired_ratio(sets().at(n)));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strncmp(argv[1], "--passes=", 9) == 0) {
    return run_passes(std::atol(argv[1] + 9), argv[2]);
  }
  if (argc == 2 && std::strcmp(argv[1], "--shapes") == 0) return run_shapes();
  if (argc == 2 && std::strcmp(argv[1], "--paired") == 0) return run_paired();
  for (const char* n : SET_NAMES) {
    const std::string name = n;
    benchmark::RegisterBenchmark(("ours/" + name).c_str(), bm_ours, name);
    benchmark::RegisterBenchmark(("freetype/" + name).c_str(), bm_freetype, name);
    benchmark::RegisterBenchmark(("cairo/" + name).c_str(), bm_cairo, name);
  }
  if (!initialize_repeated(argc, argv)) return 1;
  Reporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n%s\n", rep.medians.empty() ? "one run each" : "medians of the repetitions");
  std::printf("%-14s %6s %11s %11s %11s %14s %11s %18s %21s\n", "shapes", "count", "ours us",
              "freetype us", "cairo us", "freetype/ours", "cairo/ours", "freetype/ours cpu",
              "freetype/ours paired");
  for (const char* n : SET_NAMES) {
    const std::string name = n;
    auto at = [&](const std::map<std::string, double>& times, const std::string& k) {
      auto it = times.find(k + "/" + name);
      return it == times.end() ? 0.0 : it->second;
    };
    const double ours = at(rep.times, "ours"), ours_cpu = at(rep.cpu_times, "ours");
    if (ours <= 0 || ours_cpu <= 0) continue;
    std::printf("%-14s %6zu %11.2f %11.2f %11.2f %14.2f %11.2f %18.2f %21.2f\n", n,
                sets().at(name).size(), ours / 1000.0, at(rep.times, "freetype") / 1000.0,
                at(rep.times, "cairo") / 1000.0, at(rep.times, "freetype") / ours,
                at(rep.times, "cairo") / ours, at(rep.cpu_times, "freetype") / ours_cpu,
                paired_ratio(sets().at(name)));
  }
  std::printf("goals: freetype/ours at least 1.5 on every set and 2 on all; the paired ratios move "
              "least with the machine's state\n");
  benchmark::Shutdown();
  return 0;
}
