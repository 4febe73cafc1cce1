#pragma once
// The window end-to-end test's view of a frame: the scene the application
// last presented, its cells as text (through the cell rasterizer), the same
// scene drawn by the software renderer from scratch, and how a screenshot
// of the window compares to both, cell row by cell row.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gfx/cells.hpp>
#include <gfx/image.hpp>
#include <gfx/scene.hpp>
#include <gfx/scene/resolve.hpp>
#include <gfx/window/cpu.hpp>
#include <tarn/utf8.hpp>

#include "x_screen.hpp"

namespace window_test {

using tarn::testing::Shot;

// A text of a frame, where it is drawn: the top-left corner of its first
// character's cell, in cells.
struct Placed {
  std::string text;
  float x = 0;
  float y = 0;
};

// The texts a scene draws where they can be seen: inside every clip around
// them and not fully transparent, with their transforms applied.
inline std::vector<Placed> visible_texts(const gfx::scene::Scene& scene) {
  namespace resolve = gfx::scene::resolve;
  std::vector<Placed> out;
  auto each = [&](resolve::Prim& prim, const resolve::ResolvedClip& clip) {
    const auto* t = prim.get<resolve::Prim::Text>();
    if (!t || !(t->color.a > 0)) return;
    const gfx::geom::Rect& c = clip.rect;
    const bool inside = t->pos.x < c.x + c.w && t->pos.x + 1 > c.x && t->pos.y < c.y + c.h && t->pos.y + 1 > c.y;
    if (inside) out.push_back({std::string(t->text), t->pos.x, t->pos.y});
  };
  resolve::resolve(scene, gfx::geom::Rect{-1e6f, -1e6f, 2e6f, 2e6f}, each, 0.05f);
  return out;
}

// One presented frame.
struct Presented {
  gfx::scene::Scene scene;
  std::uint32_t width = 0;  // pixels
  std::uint32_t height = 0;
  std::uint32_t zoom = 0;  // level: a cell is 2·zoom × 4·zoom pixels
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  std::vector<Placed> texts;
  std::vector<std::string> lines;  // the cell rasterizer's text, one per row, for people to read

  std::uint32_t cell_w() const { return 2 * zoom; }
  std::uint32_t cell_h() const { return 4 * zoom; }

  static Presented of(gfx::scene::Scene scene, std::uint32_t width, std::uint32_t height, std::uint32_t zoom) {
    Presented p{std::move(scene), width, height, zoom, width / (2 * zoom), height / (4 * zoom), {}, {}};
    p.texts = visible_texts(p.scene);
    const std::vector<gfx::cells::Cell> grid = gfx::cells::rasterize(p.scene, p.cols, p.rows);
    p.lines.assign(p.rows, std::string());
    for (std::uint32_t y = 0; y < p.rows; ++y) {
      for (std::uint32_t x = 0; x < p.cols; ++x) {
        const char32_t ch = grid[std::size_t{y} * p.cols + x].ch;
        if (ch != 0) tarn::utf8::append(p.lines[y], ch);
      }
    }
    return p;
  }

  // The frame for failure messages: its cells, then every text it shows.
  std::string dump() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    for (const Placed& t : texts) out += "(" + std::to_string(t.x) + ", " + std::to_string(t.y) + ") " + t.text + "\n";
    return out;
  }
  // The text that is exactly this, else the first that holds it; none when
  // no text holds it.
  const Placed* find(std::string_view text) const {
    for (const Placed& t : texts)
      if (t.text == text) return &t;
    for (const Placed& t : texts)
      if (t.text.find(text) != std::string::npos) return &t;
    return nullptr;
  }
  bool has(std::string_view text) const { return find(text) != nullptr; }

  // The whole frame as the software renderer draws it with nothing on the
  // screen before: the background, then every command.
  std::vector<std::uint32_t> software_pixels() const {
    std::vector<std::uint32_t> px(std::size_t{width} * height, gfx::window::cpu::background_pixel(scene.background));
    const gfx::geom::Rect all{0, 0, static_cast<float>(width) / static_cast<float>(cell_w()),
                              static_cast<float>(height) / static_cast<float>(cell_h())};
    gfx::image::bands::raster_into(scene, px, width, height, zoom, all);
    return px;
  }
};

// The window's part of the screen, at (x, y) on it.
inline std::vector<std::uint32_t> window_pixels(const Shot& s, const Presented& p, int x, int y) {
  std::vector<std::uint32_t> out(std::size_t{p.width} * p.height, 0xFF000000u);  // no pixel of the screen
  for (std::uint32_t wy = 0; wy < p.height; ++wy) {
    for (std::uint32_t wx = 0; wx < p.width; ++wx) {
      const std::int64_t sx = x + std::int64_t{wx}, sy = y + std::int64_t{wy};
      if (sx >= 0 && sy >= 0 && sx < s.width && sy < s.height)
        out[std::size_t{wy} * p.width + wx] = s.at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy));
    }
  }
  return out;
}

// Writes an image of the window as a binary PPM, for people to look at.
inline void write_ppm(const std::string& path, const std::vector<std::uint32_t>& px, const Presented& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  for (std::uint32_t v : px) {
    const char rgb[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
    out.write(rgb, 3);
  }
}

inline int channel(std::uint32_t px, int shift) { return static_cast<int>((px >> shift) & 0xFF); }

// The largest difference of one colour channel.
inline int distance(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int shift : {0, 8, 16}) d = std::max(d, std::abs(channel(a, shift) - channel(b, shift)));
  return d;
}

// How two images of the window differ: the pixels that are not equal, and
// per cell the largest difference of the cell's mean colour in a channel
// (0 to 255). Two renderers' own anti-aliasing and colour rounding keep the
// cell means close, bar a few cells around the corners of rounded
// outlines; anything drawn a cell, or even half a cell, away from its place
// moves the means of a hundred cells or more.
struct Difference {
  std::size_t pixels = 0;
  std::size_t cells_over = 0;  // cells whose mean differs by more than `noise`
  double worst_cell = 0;
  std::uint32_t worst_col = 0, worst_row = 0;

  std::string to_string() const {
    return std::to_string(pixels) + " pixels and " + std::to_string(cells_over) + " cells differ, the most cell (" +
           std::to_string(worst_col) + ", " + std::to_string(worst_row) + ") by " + std::to_string(worst_cell);
  }
};

inline Difference difference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                             const Presented& p, double noise) {
  Difference d;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) d.pixels += a[i] != b[i];
  const double n = static_cast<double>(p.cell_w() * p.cell_h());
  for (std::uint32_t r = 0; r < p.rows; ++r) {
    for (std::uint32_t c = 0; c < p.cols; ++c) {
      double sum[3] = {0, 0, 0};
      for (std::uint32_t y = r * p.cell_h(); y < (r + 1) * p.cell_h(); ++y) {
        for (std::uint32_t x = c * p.cell_w(); x < (c + 1) * p.cell_w(); ++x) {
          const std::size_t i = std::size_t{y} * p.width + x;
          for (int k = 0; k < 3; ++k) sum[k] += channel(a[i], 8 * k) - channel(b[i], 8 * k);
        }
      }
      double worst = 0;
      for (double s : sum) worst = std::max(worst, std::abs(s) / n);
      d.cells_over += worst > noise;
      if (worst > d.worst_cell) {
        d.worst_cell = worst;
        d.worst_col = c;
        d.worst_row = r;
      }
    }
  }
  return d;
}

// A box of an image of the window: the colour most of its pixels have,
// and how many pixels stand out from it (text, icons, borders).
struct Look {
  std::uint32_t background = 0;
  std::size_t ink = 0;
};

// Pixels closer to the box's background than this are background: the
// anti-aliased fringe of a fill is not ink.
inline constexpr int INK_DISTANCE = 48;

// The box from cell (x0, y0) up to cell (x1, y1), clamped to the window.
inline Look look(const std::vector<std::uint32_t>& px, const Presented& p, float x0, float y0, float x1, float y1) {
  auto to_px = [](float cells, std::uint32_t size, std::uint32_t limit) {
    const float v = std::clamp(cells * static_cast<float>(size), 0.0f, static_cast<float>(limit));
    return static_cast<std::uint32_t>(v);
  };
  const std::uint32_t px0 = to_px(x0, p.cell_w(), p.width), px1 = to_px(x1, p.cell_w(), p.width);
  const std::uint32_t py0 = to_px(y0, p.cell_h(), p.height), py1 = to_px(y1, p.cell_h(), p.height);
  std::unordered_map<std::uint32_t, std::size_t> counts;
  for (std::uint32_t y = py0; y < py1; ++y)
    for (std::uint32_t x = px0; x < px1; ++x) ++counts[px[std::size_t{y} * p.width + x]];
  Look out;
  std::size_t most = 0;
  for (const auto& [colour, n] : counts) {
    if (n > most || (n == most && colour < out.background)) {
      most = n;
      out.background = colour;
    }
  }
  for (const auto& [colour, n] : counts)
    if (distance(colour, out.background) > INK_DISTANCE) out.ink += n;
  return out;
}

}  // namespace window_test
