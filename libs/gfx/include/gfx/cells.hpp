#pragma once
// The cell rasterizer: a scene drawn into a grid of terminal cells. Scene
// units are cells, so every primitive lands in whole cells as characters,
// colours and box-drawing or block characters.
#include <cstdint>
#include <span>
#include <vector>

#include <gfx/geom.hpp>
#include <gfx/raster.hpp>
#include <gfx/scene.hpp>

namespace gfx::cells {

using geom::Color;
using geom::Rect;
using raster::SpanMask;
using scene::TextStyle;

struct Cell {
  char32_t ch = U' ';  // 0: the right half of a two-cell character
  TextStyle style;
  Color fg{1, 1, 1, 1};
  Color bg;

  bool operator==(const Cell&) const = default;
};

// The grid is cols * rows cells, row-major: cell (c, r) is r * cols + c.
std::vector<Cell> rasterize(const scene::Scene& scene, std::uint32_t cols, std::uint32_t rows);

// Fills every cell the (already clipped) rectangle touches: an opaque colour
// replaces the cell, a translucent one tints background and foreground.
void fill_cells(std::span<Cell> grid, const Rect& rect, Color color, std::uint32_t cols,
                std::uint32_t rows, const SpanMask* mask);

// The box-drawing outline of a rectangle, at least 2 by 2 cells, drawn only
// into cells inside the clip, the grid and the mask.
void draw_border(std::span<Cell> grid, const Rect& rect, const Rect& clip, Color color,
                 bool rounded, std::uint32_t cols, std::uint32_t rows, const SpanMask* mask);

// Where a polygon's spans tint the background.
struct SpanTarget {
  std::span<Cell> grid;
  std::uint32_t cols = 0;
  Color color;
};

// Tints the background of the cells of one row that [x0, x1) touches,
// cut by the mask when there is one.
void masked_span(const SpanMask* mask, std::int32_t row, const SpanTarget& target, float x0,
                 float x1);

}  // namespace gfx::cells
