#pragma once
// Point arithmetic for the stroker and the dash walker.
#include <gfx/geom.hpp>

namespace gfx::raster::detail {

inline geom::Vec2 operator+(geom::Vec2 a, geom::Vec2 b) { return {a.x + b.x, a.y + b.y}; }
inline geom::Vec2 operator-(geom::Vec2 a, geom::Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline geom::Vec2 operator*(geom::Vec2 a, float k) { return {a.x * k, a.y * k}; }

}  // namespace gfx::raster::detail
