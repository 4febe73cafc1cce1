/*
 * Lays out one fixed screen in units of text cells and converts it to a Scene for drawing. ui()
 * appends primitives back to front and to_scene() issues commands in that same order, so the order
 * of calls in ui() decides what covers what. The icon paths and the proportional font are set up
 * on first use and kept in function statics, so building further frames does not load them again.
 * The one input, a digit in a table row, lets a caller make two frames that differ in just that
 * spot.
 */
#pragma once
// The representative full-screen UI frame the window benchmarks share
// (1920 x 1080 at zoom 8: panels, cards with shadows and rounded borders,
// cell-font and proportional text, stroked SVG icons, a toast), kept as a
// list of primitives so the software renderer and cairo draw the same thing.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gfx/font/shape.hpp>
#include <gfx/geom.hpp>
#include <gfx/scene.hpp>

namespace ui_bench {

using gfx::geom::Affine2;
using gfx::geom::Color;
using gfx::geom::Path;
using gfx::geom::Rect;
using gfx::geom::Vec2;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using gfx::scene::TextStyle;

inline constexpr std::uint32_t WIDTH = 1920, HEIGHT = 1080, ZOOM = 8;
constexpr float CW = 2.0f * ZOOM, CH = 4.0f * ZOOM;
// A cell is 16 x 32 pixels, so the screen is 120 columns by 33.75 rows; the fraction is kept so
// that the sidebar reaches the bottom edge.
constexpr float COLS = WIDTH / CW, ROWS = HEIGHT / CH;

inline std::string font_path(const char* name) { return std::string(TARN_SOURCE_DIR) + "/assets/fonts/" + name; }

// The static's initializer runs once, so later calls return the same id without reading the file.
// If registration fails, the id is 0.
inline gfx::font::FontId prop_font() {
  static const gfx::font::FontId id = [] {
    FILE* f = std::fopen(font_path("DMSans_400Regular.ttf").c_str(), "rb");
    std::vector<std::uint8_t> bytes;
    if (f) {
      std::uint8_t buf[65536];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
      std::fclose(f);
    }
    auto r = gfx::font::shape::register_font(bytes);
    return r ? *r : gfx::font::FontId{0};
  }();
  return id;
}

// One primitive of the frame, drawn both ways.
struct Prim {
  enum Kind { Fill, Border, Shadow, CellText, PropText, Icon } kind;
  // In cells, not pixels. For text only x and y are used, as the position.
  Rect rect;
  Color color;
  float radius = 0;
  float blur = 0;
  Vec2 offset{};
  std::string text{};
  // Read for PropText alone; CellText is drawn with the default style.
  float size = 1;
  // Not owned. It points into the static list of icons(), so it stays valid when the Prim is
  // copied; it must be set for Icon, which dereferences it.
  const Path* icon = nullptr;
};

inline const std::vector<Path>& icons() {
  static const std::vector<Path> all = {
      *Path::svg("M2 6h7l2 2h11v12H2z"),
      *Path::svg("M6 2h9l5 5v15H6z M15 2v5h5"),
      *Path::svg("M12 4a8 8 0 1 0 0.01 0 M12 8v4l3 3"),
      *Path::svg("M4 12h16 M12 4v16"),
      *Path::svg("M5 12l5 5 9-10"),
  };
  return all;
}

// changed_row_digit should be 0 to 9: it is printed after a fixed "0" as the seconds, and a longer
// number would shift the rest of that row.
inline std::vector<Prim> ui(int changed_row_digit) {
  const Color panel{0.13f, 0.14f, 0.17f, 1}, card{0.17f, 0.18f, 0.22f, 1}, line{0.30f, 0.32f, 0.38f, 1};
  const Color fg{0.90f, 0.91f, 0.93f, 1}, dim{0.60f, 0.62f, 0.66f, 1}, accent{0.35f, 0.55f, 0.95f, 1};
  const Color shadow{0, 0, 0, 0.35f};
  std::vector<Prim> p;
  auto fill = [&](Rect r, Color c, float radius = 0) { p.push_back({Prim::Fill, r, c, radius}); };
  auto border = [&](Rect r, Color c, float radius) { p.push_back({Prim::Border, r, c, radius}); };
  auto shade = [&](Rect r, float radius) { p.push_back({Prim::Shadow, r, shadow, radius, 0.4f, {0.1f, 0.15f}}); };
  auto cell = [&](std::string t, float x, float y, Color c) {
    Prim q{Prim::CellText, {x, y, 0, 1}, c};
    q.text = std::move(t);
    p.push_back(q);
  };
  auto prop = [&](std::string t, float x, float y, Color c, float size = 1) {
    Prim q{Prim::PropText, {x, y, 0, 1}, c};
    q.text = std::move(t);
    q.size = size;
    p.push_back(q);
  };
  auto icon = [&](std::size_t i, float x, float y, Color c) {
    // 1.5 x 0.75 cells is 24 x 24 pixels, so the icon is square although cells are twice as high
    // as wide.
    Prim q{Prim::Icon, {x, y, 1.5f, 0.75f}, c};
    // The index wraps: the sixth sidebar page reuses the first of the five icons.
    q.icon = &icons()[i % icons().size()];
    p.push_back(q);
  };

  fill({0, 0, COLS, 1}, panel);
  prop("Tarnwell \u2014 monitor", 1, 0, fg);
  for (int i = 0; i < 3; ++i) fill({COLS - 6 + 2.0f * i, 0.25f, 1.2f, 0.5f}, line, 0.25f);
  fill({0, 1, 22, ROWS - 1}, panel);
  border({0, 1, 22, ROWS - 1}, line, 0);
  const char* pages[] = {"Overview", "Files", "Transfers", "Jobs", "Audit", "Config"};
  for (int i = 0; i < 6; ++i) {
    const float y = 2.5f + 1.5f * static_cast<float>(i);
    // The selected page's bar goes in before its icon and label, which would otherwise be covered.
    if (i == 1) fill({1, y - 0.25f, 20, 1.5f}, accent, 0.3f);
    icon(static_cast<std::size_t>(i), 1.5f, y + 0.1f, fg);
    prop(pages[i], 4, y, fg);
  }
  for (int i = 0; i < 4; ++i) {
    const Rect r{24 + 24.0f * static_cast<float>(i), 2, 22, 6};
    shade(r, 0.4f);
    fill(r, card, 0.4f);
    border(r, line, 0.4f);
    prop(fmt::format("Statistic {}", i + 1), r.x + 1, r.y + 0.5f, dim);
    // The padding keeps three digits after the comma: i = 3 gives 1035 % 1000 = 35, printed as
    // "15,035 files".
    prop(fmt::format("{},{:03} files", 12 + i, 345 * i % 1000), r.x + 1, r.y + 2, fg, 2);
    fill({r.x + 1, r.y + 4.8f, 20, 0.4f}, line, 0.2f);
    // Drawn over the 20-cell track, with widths of 5, 9, 13 and 17 cells.
    fill({r.x + 1, r.y + 4.8f, 5.0f + 4 * static_cast<float>(i), 0.4f}, accent, 0.2f);
  }
  const Rect table{24, 9.5f, COLS - 26, ROWS - 11};
  fill(table, card, 0.3f);
  border(table, line, 0.3f);
  cell("Name                               Size        Modified              State", table.x + 3, table.y + 0.5f, dim);
  // Rows start at y = 11 and the 21st ends at 32, just inside the table's bottom edge at 32.25.
  for (int row = 0; row < 21; ++row) {
    const float y = table.y + 1.5f + static_cast<float>(row);
    if (row % 2 == 0) fill({table.x + 0.2f, y, table.w - 0.4f, 1}, panel);
    icon(static_cast<std::size_t>(row % 2), table.x + 0.8f, y + 0.1f, row % 2 ? dim : accent);
    const int digit = row == 10 ? changed_row_digit : row % 10;
    cell(fmt::format("report-{:04}-final.{:<14} {:>8} KiB  2024-05-{:02} 12:{:02}:0{}   {}", row * 37,
                     row % 3 ? "pdf" : "tar.gz", 1234 * (row + 1), row % 28 + 1, row * 7 % 60, digit,
                     row % 4 ? "synced" : "uploading"),
         table.x + 3, y, fg);
  }
  // Spans rows 29.75 to 32.25 and so overlaps the last table rows; it is appended last to lie on
  // top of them.
  const Rect toast{COLS - 40, ROWS - 4, 36, 2.5f};
  shade(toast, 0.5f);
  fill(toast, accent, 0.5f);
  prop("Upload finished: 3 files, 12.4 MiB", toast.x + 1.5f, toast.y + 0.7f, fg);
  return p;
}

inline const Color BACKGROUND{0.09f, 0.10f, 0.12f, 1};

inline Scene to_scene(const std::vector<Prim>& prims) {
  Scene s;
  s.background = BACKGROUND;
  TextStyle prop;
  prop.font = prop_font();
  for (const Prim& p : prims) {
    switch (p.kind) {
      case Prim::Fill: s.fill_rounded(p.rect, p.color, p.radius); break;
      case Prim::Border: s.border_rounded(p.rect, p.color, p.radius); break;
      case Prim::Shadow: s.shadow(p.rect, p.color, p.radius, p.blur, p.offset); break;
      case Prim::CellText: s.cmds.push_back(DrawCmd::Text{p.text, {p.rect.x, p.rect.y}, p.color, {}}); break;
      case Prim::PropText: {
        TextStyle st = prop;
        st.size = p.size;
        s.cmds.push_back(DrawCmd::Text{p.text, {p.rect.x, p.rect.y}, p.color, st});
        break;
      }
      case Prim::Icon:
        // Maps the icons' 24-unit box onto the rectangle: x scales by 1.5 / 24 and y by 0.75 / 24,
        // then the origin moves to the rectangle's corner. The pop below keeps this from affecting
        // later primitives.
        s.push_transform(Affine2{p.rect.w / 24, 0, 0, p.rect.h / 24, p.rect.x, p.rect.y});
        s.stroke_path(*p.icon, p.color, 0.12f);
        s.pop_transform();
        break;
    }
  }
  return s;
}

}  // namespace ui_bench
