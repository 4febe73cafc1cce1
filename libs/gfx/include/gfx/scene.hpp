#pragma once
// The display list of one frame: a background colour and draw commands in
// drawing order. Equality is exact float equality (NaN never equal) and
// compares images by id, so renderers can skip unchanged frames cheaply.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gfx/bitmap.hpp>
#include <gfx/geom.hpp>
#include <gfx/scene/style.hpp>

namespace gfx::scene {

using geom::Affine2;
using geom::Color;
using geom::Rect;
using geom::Vec2;
using style::LineCap;
using style::Stroke;
using style::TextStyle;

// One drawing or state command. The variant index is the command's number.
struct DrawCmd {
  struct FillRounded {
    Rect rect;
    Color color;
    float radius = 0;  // 0 or less: square corners
    bool operator==(const FillRounded&) const = default;
  };
  struct BorderRounded {
    Rect rect;
    Color color;
    float radius = 0;
    bool operator==(const BorderRounded&) const = default;
  };
  struct Text {
    std::string text;
    Vec2 pos;  // top-left corner of the first character's cell
    Color color;
    TextStyle style;
    bool operator==(const Text&) const = default;
  };
  struct Path {
    geom::Path path;
    std::optional<Stroke> stroke;
    std::optional<Color> fill;
    std::uint8_t even_odd = 0;  // fill rule: 0 nonzero, 1 even-odd
    bool operator==(const Path&) const = default;
  };
  struct Image {
    Rect rect;
    bitmap::Bitmap bitmap;
    // Pixels are not compared: a changed image must come with a new id.
    bool operator==(const Image& o) const { return rect == o.rect && bitmap.id == o.bitmap.id; }
  };
  struct Shadow {
    Rect rect;
    Color color;
    float radius = 0;
    float blur = 0;
    Vec2 offset;
    bool operator==(const Shadow&) const = default;
  };
  struct PushClip {
    Rect rect;
    bool operator==(const PushClip&) const = default;
  };
  struct PushClipPath {
    geom::Path path;  // nonzero rule
    bool operator==(const PushClipPath&) const = default;
  };
  struct PopClip {
    bool operator==(const PopClip&) const = default;
  };
  struct PushTransform {
    Affine2 transform;
    bool operator==(const PushTransform&) const = default;
  };
  struct PopTransform {
    bool operator==(const PopTransform&) const = default;
  };
  struct PushAlpha {
    float alpha = 1;  // clamped to 0..1 when applied, stored as given
    bool operator==(const PushAlpha&) const = default;
  };
  struct PopAlpha {
    bool operator==(const PopAlpha&) const = default;
  };

  using Variant = std::variant<FillRounded, BorderRounded, Text, Path, Image, Shadow, PushClip,
                               PushClipPath, PopClip, PushTransform, PopTransform, PushAlpha,
                               PopAlpha>;

  Variant v;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, DrawCmd> &&
             std::is_constructible_v<Variant, T &&>)
  DrawCmd(T&& cmd) : v(std::forward<T>(cmd)) {}

  std::size_t index() const { return v.index(); }
  template <class T>
  const T* get() const { return std::get_if<T>(&v); }
  template <class T>
  T* get() { return std::get_if<T>(&v); }

  bool operator==(const DrawCmd&) const = default;
};

struct Scene {
  std::vector<DrawCmd> cmds;
  Color background;

  // Each builder appends exactly one command.
  void fill(Rect rect, Color color);
  void fill_rounded(Rect rect, Color color, float radius);
  void border_rounded(Rect rect, Color color, float radius);
  void fill_path(geom::Path path, Color color);
  void stroke_path(geom::Path path, Color color, float width);
  void image(Rect rect, bitmap::Bitmap bitmap);
  void shadow(Rect rect, Color color, float radius, float blur, Vec2 offset);
  void push_clip(Rect rect);
  void pop_clip();
  void push_transform(Affine2 transform);
  void pop_transform();
  void push_alpha(float alpha);
  void pop_alpha();

  // Wraps every command in the translation (dx, dy) as the outermost
  // transform. Nothing happens for an empty scene or when dx == 0 and dy == 0.
  void offset(float dx, float dy);

  bool operator==(const Scene&) const = default;
};

}  // namespace gfx::scene
