/*
 * Builds one display list in code, sized in grid cells, by appending commands to a Scene in paint
 * order. The entry point takes the grid size, gets a font id that is registered on first use, and
 * works down from a header bar and six cards to a clipped list, then places images and shapes back
 * from the right and bottom edges. Pushes and pops of clips, transforms and opacity must stay
 * paired, since each governs the commands between them.
 */
#pragma once
// A scene that uses every kind of primitive the software framebuffer draws,
// for comparing drawing paths with each other.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gfx/font/shape.hpp>
#include <gfx/scene.hpp>

namespace image_scene {

using gfx::geom::Affine2;
using gfx::geom::Color;
using gfx::geom::Path;
using gfx::geom::Rect;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using gfx::scene::TextStyle;

// DM Sans, registered once per process.
inline gfx::font::FontId prop_font() {
  static const gfx::font::FontId id = [] {
    std::ifstream in(std::string(TARN_SOURCE_DIR) + "/assets/fonts/DMSans_400Regular.ttf",
                     std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto r = gfx::font::shape::register_font(bytes);
    // A failed registration gives id 0, and since the static keeps it, the file is not tried again
    // in this process.
    return r ? *r : gfx::font::FontId{0};
  }();
  return id;
}

inline gfx::bitmap::Bitmap checker(std::uint32_t n, bool opaque) {
  auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t{n} * n * 4);
  for (std::uint32_t i = 0; i < n * n; ++i) {
    // i % n is the column and i / n the row, so the squares are 4 pixels wide: i = 4 gives 1 + 0,
    // which is odd and therefore dark.
    const bool on = (i % n / 4 + i / n / 4) % 2 == 0;
    (*px)[i * 4] = on ? 230 : 20;
    (*px)[i * 4 + 1] = static_cast<std::uint8_t>(i % 256);
    (*px)[i * 4 + 2] = 90;
    (*px)[i * 4 + 3] = opaque ? 255 : static_cast<std::uint8_t>(64 + i % 128);
  }
  gfx::bitmap::Bitmap b;
  b.pixels = px;
  b.id = gfx::bitmap::next_id();
  b.width = b.height = n;
  b.opaque = opaque;
  return b;
}

inline void text(Scene& s, std::string t, float x, float y, Color c, TextStyle st = {}) {
  s.cmds.push_back(DrawCmd::Text{std::move(t), {x, y}, c, st});
}

// Panels, shadows, rounded borders, cell and proportional text in several
// styles, stroked and filled paths, clips, a clip path, transforms, opacity
// and images, spread over a grid of cols × rows cells.
inline Scene every_kind(float cols, float rows) {
  Scene s;
  s.background = {0.08f, 0.09f, 0.11f, 1};
  const Color fg{0.92f, 0.93f, 0.95f, 1}, accent{0.3f, 0.55f, 0.95f, 1}, card{0.17f, 0.18f, 0.22f, 1};
  TextStyle prop;
  prop.font = prop_font();
  s.fill({0, 0, cols, 1}, {0.13f, 0.14f, 0.17f, 1});
  text(s, "Tarnwell \u2014 overview", 1, 0, fg, prop);
  for (int i = 0; i < 6; ++i) {
    // Cards start every 15.3 columns and are 13.7 wide; the last spans 78 to 91.7, so a narrower
    // grid cuts it off.
    const Rect r{1.5f + 15.3f * static_cast<float>(i), 2.25f, 13.7f, 5.5f};
    s.shadow(r, {0, 0, 0, 0.4f}, 0.5f, 0.4f, {0.1f, 0.15f});
    s.fill_rounded(r, card, 0.5f);
    s.border_rounded(r, {0.35f, 0.37f, 0.42f, 1}, 0.5f);
    TextStyle big = prop;
    big.size = 1.7f;
    big.bold = i % 2;
    text(s, "12,345 files", r.x + 0.7f, r.y + 1.2f, fg, big);
    TextStyle small;
    small.size = 0.6f;
    small.underline = 1;
    text(s, "small cells", r.x + 0.7f, r.y + 3.5f, accent, small);
  }
  s.push_clip({1, 9, cols - 2, rows - 12});
  // The clip ends at rows - 3 but the list starts at 9.3, so the last rows fall outside it: with
  // 40 rows, row 28 starts at 37.3, below the clip's end at 37.
  for (int row = 0; row < static_cast<int>(rows); ++row) {
    const float y = 9.3f + static_cast<float>(row);
    if (row % 2) s.fill({1, y, cols - 2, 1}, {0.12f, 0.13f, 0.15f, 1});
    TextStyle st;
    st.bold = row % 3 == 0;
    st.italic = row % 5 == 0;
    st.dim = row % 7 == 0;
    text(s, "report-" + std::to_string(row * 37) + ".pdf   1,234 KiB  synced \u2713 \u2191 \u00e9\u4e2d", 3,
         y, fg, st);
    s.push_transform(Affine2{0.05f, 0, 0, 0.025f, 1.2f, y + 0.2f});
    s.stroke_path(*Path::svg("M2 6h7l2 2h11v12H2z"), accent, 3);
    s.pop_transform();
  }
  s.pop_clip();
  // The circle shares its centre with the image below and fits inside it, so only a disc of the
  // checkerboard shows.
  s.cmds.push_back(DrawCmd::PushClipPath{Path::circle(cols - 12, rows - 8, 5)});
  s.image({cols - 20, rows - 14, 16, 12}, checker(64, true));
  s.pop_clip();
  s.push_alpha(0.6f);
  s.image({cols - 40, rows - 10, 12.3f, 6.7f}, checker(32, false));
  s.fill_path(Path::ellipse(20, rows - 6, 8, 3), {0.9f, 0.3f, 0.2f, 0.8f});
  s.pop_alpha();
  s.push_transform(Affine2{0.9f, 0.2f, -0.2f, 0.9f, 30, rows - 12});
  s.fill_rounded({0, 0, 10, 4}, accent, 0.6f);
  text(s, "rotated", 1, 1, fg);
  s.pop_transform();
  return s;
}

}  // namespace image_scene
