#pragma once
// Scene resolution: one walk over a scene's commands that keeps the clip,
// transform and opacity stacks and hands every drawing command to a callback
// as resolved primitives, with the clip in force. Everything stays in cells.
#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include <gfx/raster.hpp>
#include <gfx/scene.hpp>

namespace gfx::scene::resolve {

using raster::Polylines;
using raster::SpanMask;

// The polylines of one clip path, shared by every clip state nested in it.
using ClipPath = std::shared_ptr<const Polylines>;

struct ResolvedClip {
  std::vector<ClipPath> paths;  // outermost first
  Rect rect;                    // intersected with every enclosing clip; never negative
};

// One resolved primitive. The variant index is its kind (0..4).
struct Prim {
  struct Fill {
    Rect rect;
    Color color;
    float radius = 0;  // as in the command, not scaled
  };
  struct Border {
    Rect rect;
    Color color;
    float radius = 0;
  };
  struct Text {
    std::string_view text;  // the command's text
    Vec2 pos;
    Color color;
    TextStyle style;  // dim already folded into the colour
  };
  struct Polygons {
    Polylines polys;  // the callback may take these over
    Color color;
    bool even_odd = false;
  };
  struct Image {
    Rect rect;
    const bitmap::Bitmap* bitmap = nullptr;  // the command's bitmap, never null
    float opacity = 1;
  };
  using Variant = std::variant<Fill, Border, Text, Polygons, Image>;

  Variant v;

  std::uint8_t kind() const { return static_cast<std::uint8_t>(v.index()); }
  template <class T>
  const T* get() const { return std::get_if<T>(&v); }
  template <class T>
  T* get() { return std::get_if<T>(&v); }
};

// Called once per primitive, in scene order, before the next command is read.
// Both arguments live for the call only; Polygons::polys may be moved out.
using Callback = raster::FnRef<void(Prim&, const ResolvedClip&)>;

void resolve(const Scene& scene, const Rect& root_clip, Callback callback, float tolerance);

// The clip masks of one backend pass, one per innermost clip path. An entry
// holds its path, so a freed path's address can never match a new one, and
// its mask serves only clip rectangles inside the one it was built for.
class MaskCache {
 public:
  // Nothing when the clip has no paths; otherwise the mask of all of them
  // inside `rect_px`, with (sx, sy) pixels per cell.
  std::shared_ptr<const SpanMask> get(const ResolvedClip& clip, const Rect& rect_px, float sx,
                                      float sy);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    ClipPath key;
    Rect rect;
    std::shared_ptr<const SpanMask> mask;
  };
  std::vector<Entry> entries_;
};

}  // namespace gfx::scene::resolve
