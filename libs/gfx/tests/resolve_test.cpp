/*
 * Resolves small hand-built scenes and compares the primitives and clips that come out with values
 * worked out by hand. A scene is a flat list of commands; pushes and pops change the current
 * transform, opacity and clip, and drawing commands reach a callback as primitives with that state
 * already applied. Most tests collect the callback's output through one helper and inspect it
 * afterwards. The mask tests call the resolver directly instead, because they have to query the
 * cache while the pass is running.
 */
#include <gfx/scene/resolve.hpp>

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

using namespace gfx::scene;
using namespace gfx::scene::resolve;
using gfx::geom::Path;

namespace {

// Holds copies, so results can be inspected after the pass has ended. Copying the clip also copies
// its shared pointers, which keeps the flattened clip paths alive and makes pointer comparisons
// between results meaningful.
struct Got {
  Prim prim;
  ResolvedClip clip;
};

std::vector<Got> run(const Scene& s, Rect root = {0, 0, 80, 24}, float tol = 0.05f) {
  std::vector<Got> out;
  resolve::resolve(s, root, [&](Prim& p, const ResolvedClip& c) { out.push_back({p, c}); }, tol);
  return out;
}

Scene of(std::vector<DrawCmd> cmds) {
  Scene s;
  s.cmds = std::move(cmds);
  return s;
}

const Color WHITE{1, 1, 1, 1};

// The primitive must be a Fill: the pointer from get is dereferenced unchecked.
float fill_alpha(const Got& g) { return g.prim.get<Prim::Fill>()->color.a; }

// Starts from inverted infinities so the first point sets all four edges. Without any points the
// result has infinite origin and negative infinite size, so it equals no real rectangle.
Rect bounds(const Polylines& polys) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& pl : polys) {
    for (const Vec2& p : pl) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// The first two numbers are the image of the x axis, the next two that of the y axis. At 45
// degrees (2, 0) lands on (1.41, 1.41) and (0, 2) on (-1.41, 1.41).
Affine2 rotation(float deg) {
  const float r = deg * 3.14159265f / 180.0f;
  return {std::cos(r), std::sin(r), -std::sin(r), std::cos(r), 0, 0};
}

}  // namespace

TEST(Resolve, OnlyPopsGiveNothing) {
  // Pops on stacks that were never pushed are ignored, and state commands alone emit no primitive.
  EXPECT_TRUE(run(of({DrawCmd::PopClip{}, DrawCmd::PopTransform{}, DrawCmd::PopAlpha{},
                      DrawCmd::PopClip{}}))
                  .empty());
}

TEST(Resolve, AlphaStack) {
  struct Case {
    std::vector<float> pushes;
    int pops;
    float want;
  } const cases[] = {
      {{2}, 0, 1},       {{-1}, 0, 0},      {{0.5f, 0.5f}, 0, 0.25f}, {{0.5f, 0.5f}, 1, 0.5f},
      {{0.5f}, 3, 1},    {{NAN}, 0, 1},  // NaN is not below 1: the colour stays
  };
  // WHITE has alpha 1, so the fill's alpha is the stack's product itself. A push of 2 counts as 1
  // and -1 as 0; two pushes of 0.5 give 0.25, and one pop brings back 0.5. Surplus pops leave full
  // opacity.
  for (const Case& c : cases) {
    Scene s;
    for (float v : c.pushes) s.push_alpha(v);
    for (int i = 0; i < c.pops; ++i) s.pop_alpha();
    s.fill({0, 0, 1, 1}, WHITE);
    const auto got = run(s);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FLOAT_EQ(fill_alpha(got[0]), c.want);
  }
}

TEST(Resolve, TransformStack) {
  Scene s;
  s.push_transform(Affine2::translate(10, 5));
  s.push_transform({2, 0, 0, 3, 1, 1});  // applied first, inside the translation
  s.fill_rounded({1, 1, 2, 2}, WHITE, 0.5f);
  s.pop_transform();
  s.fill({1, 1, 2, 2}, WHITE);
  s.pop_transform();
  // One pop more than there were pushes; the next fill shows that the identity is still in force.
  s.pop_transform();
  s.fill({1, 1, 2, 2}, WHITE);
  s.fill({3, 3, -2, -2}, WHITE);  // negative size: the same rectangle
  const auto got = run(s);
  ASSERT_EQ(got.size(), 4u);
  const Prim::Fill* f = got[0].prim.get<Prim::Fill>();
  ASSERT_NE(f, nullptr);
  // The inner transform maps the corner (1, 1) to (2·1+1, 3·1+1) = (3, 4) and the size to 4 by 6;
  // the translation then adds (10, 5).
  EXPECT_EQ(f->rect, (Rect{13, 9, 4, 6}));
  EXPECT_EQ(f->radius, 0.5f);  // not scaled
  EXPECT_EQ(got[1].prim.get<Prim::Fill>()->rect, (Rect{11, 6, 2, 2}));
  EXPECT_EQ(got[2].prim.get<Prim::Fill>()->rect, (Rect{1, 1, 2, 2}));
  EXPECT_EQ(got[3].prim.get<Prim::Fill>()->rect, (Rect{1, 1, 2, 2}));
}

TEST(Resolve, RotationTurnsFillsIntoPolygonsAndBordersIntoBoxes) {
  Scene s;
  s.push_transform(rotation(45));
  s.fill_rounded({0, 0, 2, 2}, WHITE, 0.5f);
  s.border_rounded({0, 0, 2, 2}, WHITE, 0.5f);
  const auto got = run(s);
  ASSERT_EQ(got.size(), 2u);
  const auto* poly = got[0].prim.get<Prim::Polygons>();
  ASSERT_NE(poly, nullptr);
  ASSERT_EQ(poly->polys.size(), 1u);
  // Five points leave no room for rounding, so the radius of 0.5 is dropped once a fill becomes a
  // polygon.
  EXPECT_EQ(poly->polys[0].size(), 5u);  // square corners
  EXPECT_FALSE(poly->even_odd);
  const auto* b = got[1].prim.get<Prim::Border>();
  ASSERT_NE(b, nullptr);
  const float d = std::sqrt(2.0f);
  // A border keeps its kind and takes the bounding box of the turned square: corners at x = -√2
  // and √2, y from 0 to 2√2. Its radius passes through unchanged.
  EXPECT_NEAR(b->rect.x, -d, 1e-5);
  EXPECT_NEAR(b->rect.y, 0, 1e-5);
  EXPECT_NEAR(b->rect.w, 2 * d, 1e-5);
  EXPECT_NEAR(b->rect.h, 2 * d, 1e-5);
  EXPECT_EQ(b->radius, 0.5f);
}

TEST(Resolve, Text) {
  struct Case {
    float color_a, alpha;
    std::uint8_t dim;
    float want;
  } const cases[] = {
      {1, 1, 1, 0.55f}, {0.5f, 1, 1, 0.1375f}, {1, 0.5f, 1, 0.1375f}, {0.5f, 1, 0, 0.5f},
  };
  // With a as colour alpha times stack alpha, plain text gets a and dim text 0.55·a². For a = 0.5
  // that is 0.55·0.25 = 0.1375, whichever of the two factors supplied the half.
  for (const Case& c : cases) {
    Scene s;
    s.push_alpha(c.alpha);
    s.push_transform({2, 0, 0, 2, 1, 0});
    TextStyle st;
    st.dim = c.dim;
    st.size = 1.5f;
    s.cmds.push_back(DrawCmd::Text{"hi", {3, 4}, {1, 0, 0, c.color_a}, st});
    const auto got = run(s);
    ASSERT_EQ(got.size(), 1u);
    const auto* t = got[0].prim.get<Prim::Text>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->text, "hi");
    EXPECT_EQ(t->pos, (Vec2{7, 8}));
    EXPECT_FLOAT_EQ(t->color.a, c.want);
    // The dimming is already in the colour's alpha, so the flag is cleared; a renderer that
    // honoured it again would dim twice.
    EXPECT_EQ(t->style.dim, 0);
    EXPECT_EQ(t->style.size, 1.5f);  // not scaled by the transform
  }
}

TEST(Resolve, Paths) {
  const Path line = Path().move_to(0, 1).line_to(10, 1);
  // Butt caps end the outline exactly at the line's end points, which is why the bounds below span
  // 0 to 10 with nothing added.
  Stroke st{{}, WHITE, 1, 0, LineCap::Butt};
  const Color red{1, 0, 0, 1};
  Scene s;
  // Neither stroke nor fill is set, so this command yields nothing. The next one yields two
  // primitives and the other three one each, five in total.
  s.cmds.push_back(DrawCmd::Path{line, std::nullopt, std::nullopt, 0});
  s.cmds.push_back(DrawCmd::Path{Path::rect({0, 0, 2, 2}), st, red, 1});
  s.cmds.push_back(DrawCmd::Path{Path::rect({0, 0, 2, 2}), std::nullopt, red, 1});
  s.cmds.push_back(DrawCmd::Path{line, st, std::nullopt, 0});
  s.cmds.push_back(DrawCmd::Path{Path().move_to(1, 0).line_to(1, 10), st, std::nullopt, 0});
  const auto got = run(s);
  ASSERT_EQ(got.size(), 5u);
  const auto* fill = got[0].prim.get<Prim::Polygons>();
  const auto* stroke = got[1].prim.get<Prim::Polygons>();
  // The fill comes before the stroke, so the stroke is painted over it.
  ASSERT_TRUE(fill && stroke);
  EXPECT_EQ(fill->color, red);
  EXPECT_TRUE(fill->even_odd);
  EXPECT_EQ(stroke->color, WHITE);
  EXPECT_FALSE(stroke->even_odd);  // strokes always fill nonzero
  EXPECT_TRUE(got[2].prim.get<Prim::Polygons>()->even_odd);
  // Width 1 in cell widths: half a cell high across, one cell wide down.
  const Rect h = bounds(got[3].prim.get<Prim::Polygons>()->polys);
  EXPECT_EQ(h, (Rect{0, 0.75f, 10, 0.5f}));
  const Rect v = bounds(got[4].prim.get<Prim::Polygons>()->polys);
  EXPECT_EQ(v, (Rect{0.5f, 0, 1, 10}));
}

TEST(Resolve, ImageCarriesTheOpacity) {
  Scene s;
  s.push_alpha(0.25f);
  gfx::bitmap::Bitmap bmp;
  bmp.id = 42;
  s.image({1, 2, -1, 3}, bmp);
  const auto got = run(s);
  ASSERT_EQ(got.size(), 1u);
  const auto* img = got[0].prim.get<Prim::Image>();
  ASSERT_NE(img, nullptr);
  // The negative width is normalised: x = 1 with width -1 becomes x = 0 with width 1.
  EXPECT_EQ(img->rect, (Rect{0, 2, 1, 3}));
  EXPECT_EQ(img->bitmap->id, 42u);
  EXPECT_EQ(img->opacity, 0.25f);
}

TEST(Resolve, ShadowLayers) {
  struct Case {
    float blur, alpha, scene_alpha;
    std::vector<float> spread, weight;  // weights as a fraction of the colour alpha
  };
  const Case cases[] = {
      {0, 0.8f, 1, {0}, {0.25f}},
      {1, 1, 1, {0.875f, 0.625f, 0.375f, 0.125f}, {0.015625f, 0.140625f, 0.390625f, 0.765625f}},
      {1, 1, 0.2f, {0.625f, 0.375f, 0.125f}, {0.140625f, 0.390625f, 0.765625f}},  // 0.2/64 < 1/255
      {-3, 1, 1, {-1.5f}, {0.25f}},  // one layer, spread blur·t
      {0.5f, 0.003f, 1, {}, {}},
  };
  // Layers run from the outermost inwards. With n layers, layer i has t = 1 - (i + 0.5)/n, spread
  // blur·t and weight (1 - t)². Blur 1 gives n = 4, so the first layer has t = 0.875 and weight
  // 0.125² = 1/64. A single layer has t = 0.5, hence weight 0.25. Layers whose final alpha is
  // below 1/255 are skipped.
  for (const Case& c : cases) {
    Scene s;
    s.push_alpha(c.scene_alpha);
    s.shadow({2, 3, 4, 5}, {0, 0, 0, c.alpha}, 0.5f, c.blur, {1, 2});
    const auto got = run(s);
    ASSERT_EQ(got.size(), c.spread.size()) << c.blur;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const auto* f = got[i].prim.get<Prim::Fill>();
      ASSERT_NE(f, nullptr);
      const float sp = c.spread[i];
      // The rectangle grows by the spread on every side, then moves by the offset (1, 2). For blur
      // -3 it shrinks to 1 by 2, and the expected radius is 0.5 - 1.5 = -1, not clamped at zero.
      EXPECT_EQ(f->rect, (Rect{2 - sp + 1, 3 - sp + 2, 4 + 2 * sp, 5 + 2 * sp}));
      EXPECT_FLOAT_EQ(f->radius, 0.5f + sp);
      EXPECT_FLOAT_EQ(f->color.a, c.weight[i] * c.alpha * c.scene_alpha);
    }
  }
  Scene ten;
  // Of 24 layers the second weighs (1.5/24)² = 1/256, just under the limit, while the third weighs
  // (2.5/24)², about 0.011, and stays. Weights don't depend on the blur, so 1000 drops the same
  // two.
  ten.shadow({0, 0, 1, 1}, WHITE, 0, 10, {});
  // 24 layers at most; the two outermost weigh less than 1/255 and are dropped.
  EXPECT_EQ(run(ten).size(), 22u);
  ten.cmds[0].get<DrawCmd::Shadow>()->blur = 1000;
  EXPECT_EQ(run(ten).size(), 22u);
  Scene rotated;
  rotated.push_transform(rotation(30));
  rotated.shadow({0, 0, 1, 1}, WHITE, 0, 0, {});
  ASSERT_EQ(run(rotated).size(), 1u);
  EXPECT_NE(run(rotated)[0].prim.get<Prim::Polygons>(), nullptr);
}

TEST(Resolve, ClipStack) {
  Scene s;
  s.push_clip({10, 2, 20, 10});
  s.push_transform(Affine2::translate(5, 0));
  s.push_clip({0, 0, 10, 5});  // (5, 0, 10, 5) on screen
  s.fill({0, 0, 1, 1}, WHITE);
  // The clip was placed on screen when it was pushed, so popping the transform doesn't move it.
  s.pop_transform();
  s.push_clip({100, 0, 5, 5});  // wholly to the right
  s.fill({0, 0, 1, 1}, WHITE);
  s.pop_clip();
  s.pop_clip();
  s.fill({0, 0, 1, 1}, WHITE);
  s.pop_clip();
  s.pop_clip();  // ignored at the root
  s.fill({0, 0, 1, 1}, WHITE);
  s.cmds.push_back(DrawCmd::PushClipPath{Path()});
  s.fill({0, 0, 1, 1}, WHITE);
  const auto got = run(s);
  // Fills under an empty clip are still delivered; the resolver doesn't cull them.
  ASSERT_EQ(got.size(), 5u);
  // Intersecting x 10..30 with 5..15 and y 2..12 with 0..5 leaves 10..15 and 2..5.
  EXPECT_EQ(got[0].clip.rect, (Rect{10, 2, 5, 3}));
  // A disjoint clip keeps the larger left edge, 100, and its width is held at 0 instead of going
  // negative.
  EXPECT_EQ(got[1].clip.rect, (Rect{100, 2, 0, 3}));
  EXPECT_EQ(got[2].clip.rect, (Rect{10, 2, 20, 10}));
  EXPECT_EQ(got[3].clip.rect, (Rect{0, 0, 80, 24}));
  EXPECT_EQ(got[4].clip.rect, (Rect{0, 0, 0, 0}));
  ASSERT_EQ(got[4].clip.paths.size(), 1u);
  EXPECT_TRUE(got[4].clip.paths[0]->empty());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(got[i].clip.paths.empty());
}

TEST(Resolve, NestedClipPathsShareTheirLists) {
  Scene s;
  s.push_transform(Affine2::translate(1, 0));
  s.cmds.push_back(DrawCmd::PushClipPath{Path::rect({0, 0, 10, 10})});
  s.fill({0, 0, 1, 1}, WHITE);
  s.cmds.push_back(DrawCmd::PushClipPath{Path::rect({5, 5, 10, 10})});
  s.fill({0, 0, 1, 1}, WHITE);
  s.push_clip({0, 0, 8, 8});
  s.fill({0, 0, 1, 1}, WHITE);
  const auto got = run(s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].clip.rect, (Rect{1, 0, 10, 10}));
  ASSERT_EQ(got[1].clip.paths.size(), 2u);
  EXPECT_EQ(got[1].clip.paths[0], got[0].clip.paths[0]);  // the same shared list
  // On screen the paths cover (1, 0) to (11, 10) and (6, 5) to (16, 15), so their overlap is 5 by
  // 5.
  EXPECT_EQ(got[1].clip.rect, (Rect{6, 5, 5, 5}));
  // A rectangular clip narrows only the rectangle, here to x 6..9 and y 5..8, and adds no entry to
  // the path list.
  EXPECT_EQ(got[2].clip.paths, got[1].clip.paths);
  EXPECT_EQ(got[2].clip.rect, (Rect{6, 5, 3, 3}));
  // The stored outline is the whole second path, outermost first in the list and not cut to the
  // rectangle.
  EXPECT_EQ(bounds(*got[1].clip.paths[1]), (Rect{6, 5, 10, 10}));
}

TEST(MaskCache, BuildsOncePerInnermostPath) {
  Scene s;
  s.cmds.push_back(DrawCmd::PushClipPath{Path::rect({0, 0, 4, 4})});
  s.fill({0, 0, 1, 1}, WHITE);
  s.push_clip({1, 1, 2, 2});
  s.fill({0, 0, 1, 1}, WHITE);
  s.pop_clip();
  // Rectangles and paths share one clip stack, so the same pop removes the path. The last fill
  // then has no path and gets a null mask.
  s.pop_clip();
  s.fill({0, 0, 1, 1}, WHITE);
  MaskCache cache;
  std::vector<std::shared_ptr<const SpanMask>> masks;
  resolve::resolve(
      s, {0, 0, 80, 24},
      [&](Prim&, const ResolvedClip& c) {
        // Clip rectangles are in cells while the mask is in pixels, 2 across and 4 down per cell.
        // The 4 by 4 path therefore covers 8 by 16 pixels, and the probes below sit on either side
        // of x = 8.
        const Rect px{c.rect.x * 2, c.rect.y * 4, c.rect.w * 2, c.rect.h * 4};
        masks.push_back(cache.get(c, px, 2, 4));
      },
      0.05f);
  ASSERT_EQ(masks.size(), 3u);
  ASSERT_NE(masks[0], nullptr);
  EXPECT_EQ(masks[1], masks[0]);  // the smaller rectangle reuses the mask
  EXPECT_EQ(masks[2], nullptr);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(masks[0]->contains(7.5f, 15.5f));
  EXPECT_FALSE(masks[0]->contains(8.5f, 15.5f));
}

// A clip path freed within the pass must not hand its mask to a new path that
// happens to get the same address.
TEST(MaskCache, FreedPathNeverMatchesANewOne) {
  Scene s;
  // Paths alternate between x = 0 and x = 10, so a mask wrongly taken from the previous path would
  // fail both probes.
  for (int i = 0; i < 50; ++i) {
    const float x = static_cast<float>(i % 2) * 10;
    s.cmds.push_back(DrawCmd::PushClipPath{Path::rect({x, 0, 4, 4})});
    s.fill({0, 0, 20, 4}, WHITE);
    s.pop_clip();
  }
  MaskCache cache;
  int checked = 0;
  // The resolver is called directly because the collecting helper would hold on to each clip's
  // paths, and no address could then be reused.
  resolve::resolve(
      s, {0, 0, 80, 24},
      [&](Prim&, const ResolvedClip& c) {
        // The same full-screen rectangle is passed every time, so only the path's identity can
        // tell the entries apart.
        const auto m = cache.get(c, {0, 0, 160, 96}, 2, 4);
        const bool right = c.paths.back()->front().front().x > 5;
        EXPECT_EQ(m->contains(1, 1), !right) << checked;
        EXPECT_EQ(m->contains(21, 1), right) << checked;
        ++checked;
      },
      0.05f);
  EXPECT_EQ(checked, 50);
}

TEST(MaskCache, LargerRectangleGetsAMaskThatCoversIt) {
  auto path = std::make_shared<const Polylines>(Path::rect({0, 0, 10, 10}).flatten({}, 0.05f));
  const ResolvedClip clip{{path}, {0, 0, 10, 10}};
  MaskCache cache;
  const auto small = cache.get(clip, {0, 0, 4, 4}, 1, 1);
  EXPECT_EQ(cache.get(clip, {1, 1, 2, 2}, 1, 1), small);
  // The point lies inside the path but outside the requested 4 by 4 area: a mask covers only the
  // rectangle it was built for.
  EXPECT_FALSE(small->contains(6, 6));
  const auto big = cache.get(clip, {0, 0, 8, 8}, 1, 1);
  EXPECT_TRUE(big->contains(6, 6));
  EXPECT_TRUE(big->contains(1, 1));
  // The larger mask has replaced the smaller one under the same path, so the earlier request now
  // gets it and the count stays at one.
  EXPECT_EQ(cache.get(clip, {0, 0, 4, 4}, 1, 1), big);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(ResolvedClip{{}, {0, 0, 4, 4}}, {0, 0, 4, 4}, 1, 1), nullptr);
  EXPECT_EQ(cache.size(), 1u);
  // A rectangle that adds nothing to the one built for keeps the mask.
  EXPECT_EQ(cache.get(clip, {NAN, 0, 4, 4}, 1, 1), big);
}
