#pragma once
// Plain value types of the drawing core and the vector path. Units are
// terminal cells, x to the right, y downwards. Every number is a 32-bit float.
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gfx/error.hpp>
#include <tarn/fminmax.hpp>

namespace gfx::geom {

struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

// Top-left corner and size; nothing enforces non-negative sizes.
struct Rect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The overlap of two rectangles, of size 0 where they do not meet; a NaN
// bound gives way to the other rectangle's.
inline Rect overlap(const Rect& p, const Rect& q) {
  const float left = tarn::fmax(p.x, q.x), top = tarn::fmax(p.y, q.y);
  return {left, top, tarn::fmax(tarn::fmin(p.x + p.w, q.x + q.w) - left, 0.0f),
          tarn::fmax(tarn::fmin(p.y + p.h, q.y + q.h) - top, 0.0f)};
}

// Straight RGBA, each channel 0..1.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f): the matrix(a, b, c, d, e, f)
// order of SVG and canvas. A default-constructed transform is the identity.
struct Affine2 {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

  static constexpr Affine2 identity() { return {}; }
  static constexpr Affine2 translate(float dx, float dy) { return {1, 0, 0, 1, dx, dy}; }
  Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }

  bool operator==(const Affine2&) const = default;
};

// One path command. The variant index is the command's kind tag (0..4).
// Equality compares every payload number as a float: a NaN is never equal.
struct PathCmd {
  struct MoveTo {
    Vec2 to;
    bool operator==(const MoveTo&) const = default;
  };
  struct LineTo {
    Vec2 to;
    bool operator==(const LineTo&) const = default;
  };
  struct QuadTo {
    Vec2 ctrl, to;
    bool operator==(const QuadTo&) const = default;
  };
  struct CubicTo {
    Vec2 ctrl1, ctrl2, to;
    bool operator==(const CubicTo&) const = default;
  };
  struct Close {
    bool operator==(const Close&) const = default;
  };
  using Variant = std::variant<MoveTo, LineTo, QuadTo, CubicTo, Close>;

  Variant v;

  PathCmd(MoveTo c) : v(c) {}
  PathCmd(LineTo c) : v(c) {}
  PathCmd(QuadTo c) : v(c) {}
  PathCmd(CubicTo c) : v(c) {}
  PathCmd(Close c) : v(c) {}

  std::uint8_t tag() const { return static_cast<std::uint8_t>(v.index()); }
  template <class T>
  const T* get() const { return std::get_if<T>(&v); }

  bool operator==(const PathCmd&) const = default;
};

// A flattened subpath: at least two points.
using Polyline = std::vector<Vec2>;

// 0.5522848: the cubic control-arm length of a quarter circle of radius 1.
inline constexpr float K = 0.5522848f;

// An ordered list of commands, built by chained by-value calls: each builder
// takes the path and returns it with one command more.
struct Path {
  std::vector<PathCmd> cmds;

  Path move_to(float x, float y) &&;
  Path move_to(float x, float y) const&;
  Path line_to(float x, float y) &&;
  Path line_to(float x, float y) const&;

  static Path rect(Rect r);
  static Path polygon(const std::vector<Vec2>& pts);
  static Path ellipse(float cx, float cy, float rx, float ry);
  static Path circle(float cx, float cy, float r);
  static Path rounded_rect(Rect r, float rx, float ry);
  // SVG path data; fails with InvalidInput (see gfx/svg.hpp).
  static error::Result<Path> svg(std::string_view text);

  // Polylines under the transform with the given tolerance (in output units).
  // The path is only read. A Close appends a copy of the polyline's first
  // point, so a closed outline ends where it starts; an open one does not, and
  // a filler closes it with the edge back to its first point.
  std::vector<Polyline> flatten(const Affine2& t, float tolerance) const;

  bool operator==(const Path&) const = default;
};

}  // namespace gfx::geom
