/*
 * Turns a recorded list of drawing commands into flat primitives for a backend. One forward pass
 * keeps a stack each of clips, transforms and opacities; a push adds an entry built on the current
 * top, a pop removes it, and a drawing command is worked out against the three tops and handed to
 * the callback at once, so callbacks run in paint order. Curves are flattened on the way. The mask
 * cache serves clip paths: it keeps one mask per innermost path and rebuilds it when a wider area
 * is asked for.
 */
#include <gfx/scene/resolve.hpp>

#include <algorithm>
#include <cmath>

#include <tarn/fminmax.hpp>
#include <tarn/saturate.hpp>

namespace gfx::scene::resolve {

namespace {

// A negative scale passes, since transformed_box sorts the corners, but a quarter turn (a and d 0,
// b and c not) fails and its rectangles are drawn as polygons.
bool axis_aligned(const Affine2& t) { return t.b == 0 && t.c == 0; }

// The composite that applies m first, then t.
Affine2 compose(const Affine2& t, const Affine2& m) {
  // A point maps as x' = a*x + c*y + e, so the outer transform also scales the inner translation:
  // t scaling by 2 and m moving by 3 in x give e = 2*3 = 6.
  return {t.a * m.a + t.c * m.b,       t.b * m.a + t.d * m.b,       t.a * m.c + t.c * m.d,
          t.b * m.c + t.d * m.d,       t.a * m.e + t.c * m.f + t.e, t.b * m.e + t.d * m.f + t.f};
}

// Axis-aligned bounds of the transformed corners; fmin/fmax pass over a NaN
// coordinate when another is a number, and the size is never negative.
Rect transformed_box(const Affine2& t, const Rect& r) {
  const Vec2 p[4] = {t.apply({r.x, r.y}), t.apply({r.x + r.w, r.y}), t.apply({r.x, r.y + r.h}),
                     t.apply({r.x + r.w, r.y + r.h})};
  float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (int i = 1; i < 4; ++i) {
    x0 = tarn::fmin(x0, p[i].x);
    x1 = tarn::fmax(x1, p[i].x);
    y0 = tarn::fmin(y0, p[i].y);
    y1 = tarn::fmax(y1, p[i].y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

Color with_alpha(Color c, float a) {
  if (a < 1) c.a *= a;
  return c;
}

Rect bounds_of(const Polylines& polys) {
  bool any = false;
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  for (const auto& pl : polys) {
    for (const Vec2& p : pl) {
      if (!any) {
        // The first point seeds the box; starting from the zeros would stretch it to the origin.
        // With no points at all the result is an empty rectangle at 0,0.
        x0 = x1 = p.x;
        y0 = y1 = p.y;
        any = true;
        continue;
      }
      x0 = tarn::fmin(x0, p.x);
      x1 = tarn::fmax(x1, p.x);
      y0 = tarn::fmin(y0, p.y);
      y1 = tarn::fmax(y1, p.y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

void emit(Prim::Variant v, const ResolvedClip& clip, Callback& cb) {
  Prim prim{std::move(v)};
  // prim ends with this call and clip sits in a stack that later commands change, so a callback
  // has to copy what it wants to keep.
  cb(prim, clip);
}

// A rectangle under the transform: a Fill when the transform keeps it
// axis-aligned, otherwise its square-cornered polygon.
void emit_rect(const Rect& r, Color color, float radius, const Affine2& t, float tolerance,
               const ResolvedClip& clip, Callback& cb) {
  if (axis_aligned(t)) {
    emit(Prim::Fill{transformed_box(t, r), color, radius}, clip, cb);
  } else {
    emit(Prim::Polygons{geom::Path::rect(r).flatten(t, tolerance), color, false}, clip, cb);
  }
}

// Strokes are built with y doubled, so widths and dashes measure the same
// screen length in both directions of the 1:2 cell, then scaled back. Pieces
// that cannot reach the clip, widened by a cell for the backends' rounding to
// their rows and pixels, are never built.
Polylines stroke_in_cells(Polylines polys, const Stroke& s, const Rect& clip) {
  for (auto& pl : polys) {
    for (Vec2& p : pl) p.y = 2.0f * p.y;
  }
  // In doubled units a clip of y 10 and height 5 becomes y 18 and height 14, which is cells 9 to
  // 16: one more on each side.
  const Rect keep{clip.x - 1, 2.0f * (clip.y - 1), clip.w + 2, 2.0f * (clip.h + 2)};
  Polylines out = raster::stroke_polys_styled(polys, static_cast<std::uint8_t>(s.cap), s.dash,
                                              s.width, s.dash_offset, keep);
  for (auto& pl : out) {
    for (Vec2& p : pl) p.y = 0.5f * p.y;
  }
  return out;
}

}  // namespace

void resolve(const Scene& scene, const Rect& root_clip, Callback callback, float tolerance) {
  // The bottom entries are never popped, so back() is valid throughout and a surplus pop in the
  // scene does nothing.
  std::vector<ResolvedClip> clips{{{}, root_clip}};
  std::vector<Affine2> transforms{Affine2::identity()};
  std::vector<float> alphas{1.0f};

  for (const DrawCmd& cmd : scene.cmds) {
    // A reference is enough: the pushes below build their entry before
    // growing the stack.
    const ResolvedClip& clip = clips.back();
    const Affine2 t = transforms.back();
    const float a = alphas.back();

    if (const auto* c = cmd.get<DrawCmd::FillRounded>()) {
      emit_rect(c->rect, with_alpha(c->color, a), c->radius, t, tolerance, clip, callback);
    } else if (const auto* c = cmd.get<DrawCmd::BorderRounded>()) {
      emit(Prim::Border{transformed_box(t, c->rect), with_alpha(c->color, a), c->radius}, clip,
           callback);
    } else if (const auto* c = cmd.get<DrawCmd::Text>()) {
      Color color = with_alpha(c->color, a);
      // Dimming is folded into the colour, an alpha of 1 becoming 0.55 and 0.5 becoming 0.1375,
      // and the flag is cleared below so that it does not reach the callback as well.
      if (c->style.dim) color.a = color.a * color.a * 0.55f;
      TextStyle style = c->style;
      style.dim = 0;
      emit(Prim::Text{c->text, t.apply(c->pos), color, style}, clip, callback);
    } else if (const auto* c = cmd.get<DrawCmd::Path>()) {
      if (!c->stroke && !c->fill) continue;
      Polylines polys = c->path.flatten(t, tolerance);
      if (!c->stroke) {
        emit(Prim::Polygons{std::move(polys), with_alpha(*c->fill, a), c->even_odd != 0}, clip,
             callback);
        continue;
      }
      // Has to run before the fill takes polys by move; it works on its own copy, so the fill
      // keeps unscaled points. The fill is emitted first and the stroke lies over it.
      Polylines stroked = stroke_in_cells(polys, *c->stroke, clip.rect);
      if (c->fill) {
        emit(Prim::Polygons{std::move(polys), with_alpha(*c->fill, a), c->even_odd != 0}, clip,
             callback);
      }
      emit(Prim::Polygons{std::move(stroked), with_alpha(c->stroke->color, a), false}, clip,
           callback);
    } else if (const auto* c = cmd.get<DrawCmd::Image>()) {
      // The primitive points at the bitmap inside the scene, so the scene must outlive any use of
      // it. Opacity travels beside the bitmap, whose pixels stay as they are.
      emit(Prim::Image{transformed_box(t, c->rect), &c->bitmap, a}, clip, callback);
    } else if (const auto* c = cmd.get<DrawCmd::Shadow>()) {
      // Nested translucent layers, outermost and faintest first.
      const Rect& r = c->rect;
      // Four layers per unit of blur: 2 gives 8, 6 and more give 24, and 0 still gives one.
      const std::uint32_t n = std::clamp(tarn::sat_ceil<std::uint32_t>(c->blur * 4.0f), 1u, 24u);
      for (std::uint32_t i = n; i >= 1; --i) {
        const float tt = (static_cast<float>(i) - 0.5f) / static_cast<float>(n);
        const float u = 1.0f - tt;
        const float w = c->color.a * (u * u);
        // Opacity rises as i falls, so a faint layer is skipped and the loop goes on. With blur 2
        // and an opaque colour, i = 8 gives w = 0.0625 squared, about 0.003906, just under the
        // limit; i = 7 gives about 0.035 and is drawn.
        if (a * w < 0.003921569f) continue;
        const float s = c->blur * tt;
        const Rect layer{r.x - s + c->offset.x, r.y - s + c->offset.y, r.w + 2.0f * s,
                         r.h + 2.0f * s};
        const Color color{c->color.r, c->color.g, c->color.b, a < 1 ? a * w : w};
        emit_rect(layer, color, c->radius + s, t, tolerance, clip, callback);
      }
    } else if (const auto* c = cmd.get<DrawCmd::PushClip>()) {
      clips.push_back({clip.paths, overlap(clip.rect, transformed_box(t, c->rect))});
    } else if (const auto* c = cmd.get<DrawCmd::PushClipPath>()) {
      auto polys = std::make_shared<const Polylines>(c->path.flatten(t, tolerance));
      const Rect b = bounds_of(*polys);
      ResolvedClip next{clip.paths, overlap(clip.rect, b)};
      next.paths.push_back(std::move(polys));
      clips.push_back(std::move(next));
    } else if (cmd.get<DrawCmd::PopClip>()) {
      if (clips.size() > 1) clips.pop_back();
    } else if (const auto* c = cmd.get<DrawCmd::PushTransform>()) {
      transforms.push_back(compose(t, c->transform));
    } else if (cmd.get<DrawCmd::PopTransform>()) {
      if (transforms.size() > 1) transforms.pop_back();
    } else if (const auto* c = cmd.get<DrawCmd::PushAlpha>()) {
      alphas.push_back(a * std::clamp(c->alpha, 0.0f, 1.0f));
    } else if (cmd.get<DrawCmd::PopAlpha>()) {
      if (alphas.size() > 1) alphas.pop_back();
    }
  }
}

// Null means that no path clips and the rectangle in clip is enough. Entries are found by the
// innermost path alone; sx and sy are not compared, so one cache has to stay with one scale.
std::shared_ptr<const SpanMask> MaskCache::get(const ResolvedClip& clip, const Rect& rect_px,
                                               float sx, float sy) {
  if (clip.paths.empty()) return nullptr;
  const ClipPath& key = clip.paths.back();
  auto inside = [](const Rect& r, const Rect& outer) {
    return r.x >= outer.x && r.y >= outer.y && r.x + r.w <= outer.x + outer.w &&
           r.y + r.h <= outer.y + outer.h;
  };
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.key == key; });
  if (it != entries_.end() && inside(rect_px, it->rect)) return it->mask;

  // A rectangle the mask does not cover: rebuild it over both rectangles, so
  // the entry keeps serving the earlier primitives' rectangle too.
  Rect rect = rect_px;
  if (it != entries_.end()) {
    const Rect& o = it->rect;
    const float x0 = tarn::fmin(o.x, rect_px.x), y0 = tarn::fmin(o.y, rect_px.y);
    const float x1 = tarn::fmax(o.x + o.w, rect_px.x + rect_px.w);
    const float y1 = tarn::fmax(o.y + o.h, rect_px.y + rect_px.h);
    rect = {x0, y0, x1 - x0, y1 - y0};
    if (rect == o) return it->mask;  // nothing to add (a NaN rectangle, say)
  }
  auto mask = std::make_shared<const SpanMask>(SpanMask::build(clip.paths, rect, sx, sy));
  if (it != entries_.end()) {
    it->rect = rect;
    it->mask = mask;
  } else {
    entries_.push_back({key, rect, mask});
  }
  return mask;
}

}  // namespace gfx::scene::resolve
