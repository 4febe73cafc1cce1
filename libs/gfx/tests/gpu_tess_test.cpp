// The GPU tessellator: quads, batches, rounded shapes, text, polygons,
// images and the masked strips under clip paths.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "window/gpu/tessellate.hpp"

namespace {

using namespace gfx::window::gpu;
using gfx::geom::Color;
using gfx::geom::Path;
using gfx::geom::Rect;
using gfx::geom::Vec2;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using tessellate::Batch;
using tessellate::Tessellation;

constexpr Color RED{1, 0, 0, 1};

const renderer::GlyphAtlas& base_atlas() {
  static const renderer::GlyphAtlas a = renderer::initial_atlas().atlas;
  return a;
}

Tessellation run(const Scene& s, std::uint32_t zoom = 4, const atlas::ImageTable& images = {},
                 const renderer::GlyphAtlas& atlas = base_atlas()) {
  return tessellate::tessellate(s, zoom, atlas, images, 800, 600);
}

Scene with(std::initializer_list<DrawCmd> cmds) {
  Scene s;
  s.cmds.assign(cmds.begin(), cmds.end());
  return s;
}

DrawCmd text(std::string t, Vec2 pos, gfx::scene::TextStyle style = {}) {
  return DrawCmd::Text{std::move(t), pos, RED, style};
}

// The four corner positions of quad q (vertices 4q .. 4q + 3).
std::vector<Vec2> corners(const Tessellation& t, std::size_t q) {
  std::vector<Vec2> out;
  for (std::size_t i = 4 * q; i < 4 * q + 4; ++i) out.push_back(t.vertices.at(i).pos);
  return out;
}

std::vector<Vec2> box(float x, float y, float w, float h) {
  return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
}

TEST(Tessellate, EmptySceneGivesNothing) {
  const auto t = run(Scene{});
  EXPECT_TRUE(t.vertices.empty());
  EXPECT_TRUE(t.indices.empty());
  EXPECT_TRUE(t.batches.empty());
}

TEST(Tessellate, FullSurfaceFillIsOneQuadInOneBatch) {
  Scene s;
  s.cmds.push_back(DrawCmd::FillRounded{{0, 0, 100, 37.5f}, RED, 0});
  const auto t = run(s);
  ASSERT_EQ(t.vertices.size(), 4u);
  EXPECT_EQ(t.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(t.batches, (std::vector<Batch>{{{0, 0, 800, 600}, 0, 6}}));
  EXPECT_EQ(corners(t, 0), box(0, 0, 800, 600));
  for (const auto& v : t.vertices) {
    EXPECT_EQ(v.uv, (Vec2{0, 0}));
    EXPECT_EQ(v.color, RED);
    EXPECT_EQ(v.tex, 0);
  }
}

TEST(Tessellate, NanRadiusFillsSquare) {
  Scene s;
  s.cmds.push_back(DrawCmd::FillRounded{{1, 1, 2, 2}, RED, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(run(s).vertices.size(), 4u);
}

TEST(Tessellate, FillOutsideItsClipAddsNoVertices) {
  Scene s;
  s.push_clip({0, 0, 1, 1});
  s.fill({5, 5, 1, 1}, RED);
  s.pop_clip();
  const auto t = run(s);
  EXPECT_TRUE(t.vertices.empty());
  // The primitive still opens its batch, which stays empty.
  EXPECT_EQ(t.batches, (std::vector<Batch>{{{0, 0, 8, 16}, 0, 0}}));
}

TEST(Tessellate, OneBatchPerRunOfEqualClip) {
  const Rect A{0, 0, 10, 10}, B{10, 0, 10, 10};
  Scene s;
  s.push_clip(A);
  s.fill({1, 1, 1, 1}, RED);
  s.fill({2, 2, 1, 1}, RED);
  s.pop_clip();
  s.push_clip(B);
  s.fill({11, 1, 1, 1}, RED);
  s.pop_clip();
  s.push_clip(A);
  s.fill({3, 3, 1, 1}, RED);
  s.pop_clip();
  const auto t = run(s);
  const Rect pa{0, 0, 80, 160}, pb{80, 0, 80, 160};
  EXPECT_EQ(t.batches, (std::vector<Batch>{{pa, 0, 12}, {pb, 12, 6}, {pa, 18, 6}}));
}

TEST(Tessellate, SquareBorderIsFourOnePixelEdges) {
  Scene s;
  s.border_rounded({1, 1, 2, 2}, RED, 0);
  const auto t = run(s);
  ASSERT_EQ(t.vertices.size(), 16u);
  EXPECT_EQ(corners(t, 0), box(8, 16, 16, 1));   // top
  EXPECT_EQ(corners(t, 1), box(8, 47, 16, 1));   // bottom, inside the last row
  EXPECT_EQ(corners(t, 2), box(8, 16, 1, 32));   // left
  EXPECT_EQ(corners(t, 3), box(23, 16, 1, 32));  // right, inside the last column
}

TEST(Tessellate, QuadCutToTheClipKeepsTextureCoordinates) {
  tessellate::Tess t;
  t.clips = {{5, 0, 10, 5}};
  t.quad({0, 0, 10, 10}, {0, 0}, {1, 1}, RED, 1);
  ASSERT_EQ(t.vertices.size(), 4u);
  EXPECT_EQ(t.vertices[0].pos, (Vec2{5, 0}));
  EXPECT_EQ(t.vertices[0].uv, (Vec2{0.5f, 0}));
  EXPECT_EQ(t.vertices[2].pos, (Vec2{10, 5}));
  EXPECT_EQ(t.vertices[2].uv, (Vec2{1, 0.5f}));
  EXPECT_EQ(t.vertices[2].tex, 1);
  // Cut to nothing.
  t.clips = {{20, 20, 5, 5}};
  t.quad({0, 0, 10, 10}, {0, 0}, {1, 1}, RED, 0);
  t.quad({0, 0, std::numeric_limits<float>::quiet_NaN(), 10}, {0, 0}, {1, 1}, RED, 0);
  EXPECT_EQ(t.vertices.size(), 4u);
}

TEST(Shapes, SegmentsPerCorner) {
  struct Case {
    float r;
    std::uint32_t n;
  } cases[] = {{0, 2},   {1.6f, 2}, {2.4f, 2}, {8, 3},    {10, 4},
               {8.7f, 3}, {17.4f, 5}, {1e6f, 24}, {-3, 2}, {std::numeric_limits<float>::quiet_NaN(), 2}};
  for (const Case& c : cases) EXPECT_EQ(shapes::segments_per_corner(c.r), c.n) << c.r;
}

TEST(Shapes, RoundedOutline) {
  const auto pts = shapes::rounded_outline({0, 0, 20, 10}, 2, 4);
  ASSERT_EQ(pts.size(), 12u);
  // Top-right arc from the top edge to the right edge, clockwise on screen.
  EXPECT_NEAR(pts[0].x, 16, 1e-5);
  EXPECT_NEAR(pts[0].y, 0, 1e-5);
  EXPECT_NEAR(pts[1].x, 16 + 4 * std::cos(-0.785398f), 1e-5);
  EXPECT_NEAR(pts[2].x, 20, 1e-5);
  EXPECT_NEAR(pts[2].y, 4, 1e-5);
  EXPECT_NEAR(pts[3].x, 20, 1e-5);   // bottom-right starts on the right edge
  EXPECT_NEAR(pts[6].y, 10, 1e-5);   // bottom-left starts on the bottom edge
  EXPECT_NEAR(pts[11].y, 0, 1e-5);   // top-left ends on the top edge
  EXPECT_NEAR(pts[11].x, 4, 1e-5);

  // A radius above the half size and a NaN radius both take the half size.
  for (float r : {50.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const auto p = shapes::rounded_outline({0, 0, 20, 10}, 2, r);
    EXPECT_NEAR(p[0].x, 15, 1e-5);
    EXPECT_NEAR(p[2].y, 5, 1e-5);
  }
  // Radius 0: n + 1 copies of each corner.
  const auto sq = shapes::rounded_outline({1, 2, 3, 4}, 3, 0);
  ASSERT_EQ(sq.size(), 16u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(sq[k], (Vec2{4, 2}));
  for (int k = 12; k < 16; ++k) EXPECT_EQ(sq[k], (Vec2{1, 2}));
}

TEST(Tessellate, RoundedFillSegmentCounts) {
  struct Case {
    float radius;
    std::size_t verts, indices;
  } cases[] = {{0.5f, 49, 144}, {0.1f, 37, 108}};
  for (const Case& c : cases) {
    Scene s;
    s.fill_rounded({1, 1, 4, 2}, RED, c.radius);
    const auto t = run(s);
    EXPECT_EQ(t.vertices.size(), c.verts) << c.radius;
    EXPECT_EQ(t.indices.size(), c.indices) << c.radius;
    ASSERT_FALSE(t.vertices.empty());
    // Centre, then the inner outline at full alpha; the outer ring at 0.
    EXPECT_EQ(t.vertices[1].color.a, 1);
    EXPECT_EQ(t.vertices.back().color.a, 0);
  }
}

TEST(Tessellate, RoundedFillRingRampsInsideTheEdge) {
  Scene s;
  s.fill_rounded({1, 1, 4, 2}, RED, 0.5f);  // 8..40 × 16..48 px, radius 8, n 3
  const auto t = run(s);
  ASSERT_EQ(t.vertices.size(), 49u);
  // The ring's first pair: inner top point 0.8 px below the top edge, outer on it.
  const auto& inner = t.vertices[17];
  const auto& outer = t.vertices[18];
  EXPECT_NEAR(inner.pos.y, 16.8f, 1e-4);
  EXPECT_NEAR(outer.pos.y, 16, 1e-4);
  EXPECT_EQ(inner.color.a, 1);
  EXPECT_EQ(outer.color.a, 0);
  // The fan's centre is the middle of the rectangle.
  EXPECT_NEAR(t.vertices[0].pos.x, 24, 1e-4);
  EXPECT_NEAR(t.vertices[0].pos.y, 32, 1e-4);
  // Fan triangles (centre, k, k + 1) over the 16 inner points, the last
  // wrapping to the first; the ring's triangles follow.
  EXPECT_EQ(std::vector<std::uint32_t>(t.indices.begin(), t.indices.begin() + 3),
            (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(std::vector<std::uint32_t>(t.indices.begin() + 45, t.indices.begin() + 51),
            (std::vector<std::uint32_t>{0, 16, 1, 17, 18, 19}));
}

TEST(Tessellate, RoundedBorderWidthFollowsZoom) {
  struct Case {
    std::uint32_t zoom, n;
    float width;
  } cases[] = {{4, 3, 1.4f}, {8, 5, 2.8f}};
  for (const Case& c : cases) {
    Scene s;
    s.border_rounded({1, 1, 4, 2}, RED, 0.5f);
    const auto t = run(s, c.zoom);
    const std::size_t m = 4 * (c.n + 1);
    ASSERT_EQ(t.vertices.size(), 6 * m) << c.zoom;
    EXPECT_EQ(t.indices.size(), 3 * 6 * m);
    // Rings (B, A), (Cn, B), (D, Cn): B[0] and Cn[0] lie on the top edge's
    // two sides, one border width apart.
    const float top = 4.0f * static_cast<float>(c.zoom);
    EXPECT_NEAR(t.vertices[0].pos.y, top - c.width / 2, 1e-4);
    EXPECT_NEAR(t.vertices[2 * m].pos.y, top + c.width / 2, 1e-4);
    EXPECT_NEAR(t.vertices[1].pos.y, top - c.width / 2 - 0.8f, 1e-4);  // outer feather
    EXPECT_NEAR(t.vertices[4 * m].pos.y, top + c.width / 2 + 0.8f, 1e-4);  // inner feather
    EXPECT_EQ(t.vertices[0].color.a, 1);
    EXPECT_EQ(t.vertices[1].color.a, 0);
    EXPECT_EQ(t.vertices[2 * m].color.a, 1);
    EXPECT_EQ(t.vertices[2 * m + 1].color.a, 1);
    EXPECT_EQ(t.vertices[4 * m].color.a, 0);
    EXPECT_EQ(t.vertices[4 * m + 1].color.a, 1);
  }
}

TEST(Tessellate, RingIndicesCloseTheBand) {
  tessellate::Tess t;
  const std::vector<Vec2> in = {{1, 1}, {2, 1}, {2, 2}}, out = {{0, 0}, {3, 0}, {3, 3}};
  t.ring(in, out, RED, 1, 0);
  EXPECT_EQ(t.vertices.size(), 6u);
  EXPECT_EQ(t.indices, (std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 3, 5, 4, 4, 5, 0, 5, 1, 0}));
  tessellate::Tess one;
  one.ring(std::vector<Vec2>{{1, 1}}, out, RED, 1, 0);
  EXPECT_TRUE(one.vertices.empty());
}

TEST(Tessellate, CellTextGlyphPlacementAndTextureCoordinates) {
  // 'A' has slot 34 of the base atlas: column 2, slot row 1.
  struct Case {
    gfx::scene::TextStyle style;
    Rect glyph;
    float row;  // slot row in the atlas including the band
  } cases[] = {
      {{}, {0, 16, 8, 16}, 1},
      {{.size = 0.5f}, {0, 24, 4, 8}, 1},  // a smaller text sits on the cell row's bottom
      {{.bold = 1, .italic = 1}, {0, 16, 8, 16}, 10},
      {{.italic = 1}, {0, 16, 8, 16}, 7},
  };
  for (const Case& c : cases) {
    const auto t = run(with({text("A", {0, 1}, c.style)}));
    ASSERT_EQ(t.vertices.size(), 4u);
    EXPECT_EQ(corners(t, 0), box(c.glyph.x, c.glyph.y, c.glyph.w, c.glyph.h));
    EXPECT_EQ(t.vertices[0].uv, (Vec2{16.0f / 256, c.row * 16 / 192}));
    EXPECT_EQ(t.vertices[2].uv, (Vec2{24.0f / 256, (c.row + 1) * 16 / 192}));
    EXPECT_EQ(t.vertices[0].tex, 0);
    EXPECT_EQ(t.vertices[0].color, RED);
  }
}

TEST(Tessellate, SpacesAndUnknownCharactersAdvanceWithoutDrawing) {
  const auto t = run(with({text("A \u00e9B", {0, 0})}));
  ASSERT_EQ(t.vertices.size(), 8u);
  EXPECT_EQ(corners(t, 1), box(24, 0, 8, 16));
}

TEST(Tessellate, UnderlineSitsOneLogicalPixelAboveTheRowBottom) {
  gfx::scene::TextStyle st;
  st.underline = 1;
  const auto t = run(with({text("ab", {1, 2}, st)}));
  ASSERT_EQ(t.vertices.size(), 12u);
  EXPECT_EQ(corners(t, 2), box(8, 46, 16, 1));  // 14 px below the text's top
  const auto z8 = run(with({text("a", {0, 0}, st)}), 8);
  ASSERT_EQ(z8.vertices.size(), 8u);
  EXPECT_EQ(corners(z8, 1), box(0, 28, 16, 2));
}

TEST(Tessellate, ProportionalGlyphUsesThePensPhase) {
  renderer::GlyphAtlas atlas;
  atlas.width = atlas.height = 256;
  const renderer::PropKey key{U'a', 1, {}};
  atlas.prop_slots[{key, 2}] = {10, 200, 5, 7, 1, 3};
  atlas.prop_keys = {key};
  gfx::scene::TextStyle st;
  st.font = 1;
  // 1.325 cells at zoom 4: the pen lies at pixel 10.6, phase 2.
  auto t = run(with({text("a", {1.325f, 1}, st)}), 4, {}, atlas);
  ASSERT_EQ(t.vertices.size(), 4u);
  EXPECT_EQ(corners(t, 0), box(11, 19, 5, 7));
  EXPECT_EQ(t.vertices[0].uv, (Vec2{10.0f / 256, 200.0f / 256}));
  EXPECT_EQ(t.vertices[2].uv, (Vec2{15.0f / 256, 207.0f / 256}));

  st.size = 0.5f;
  t = run(with({text("a", {1.325f, 1}, st)}), 4, {}, atlas);
  ASSERT_EQ(t.vertices.size(), 4u);
  EXPECT_EQ(corners(t, 0), box(10.5f, 17.5f, 2.5f, 3.5f));

  // Another phase has no slot: nothing drawn.
  st.size = 1;
  EXPECT_TRUE(run(with({text("a", {1.0f, 1}, st)}), 4, {}, atlas).vertices.empty());
}

TEST(Tessellate, Images) {
  const atlas::ImageTable table{{5, {0.1f, 0.2f, 0.3f, 0.4f}}};
  gfx::bitmap::Bitmap bm;
  bm.id = 5;
  bm.width = bm.height = 1;
  Scene s;
  s.push_alpha(0.5f);
  s.image({1, 1, 2, 1}, bm);
  s.pop_alpha();
  auto t = run(s, 4, table);
  ASSERT_EQ(t.vertices.size(), 4u);
  EXPECT_EQ(corners(t, 0), box(8, 16, 16, 16));
  EXPECT_EQ(t.vertices[0].uv, (Vec2{0.1f, 0.2f}));
  EXPECT_EQ(t.vertices[2].uv, (Vec2{0.3f, 0.4f}));
  EXPECT_EQ(t.vertices[0].tex, 1);
  EXPECT_EQ(t.vertices[0].color, (Color{1, 1, 1, 0.5f}));

  bm.id = 6;  // not in the table
  Scene other;
  other.image({1, 1, 2, 1}, bm);
  EXPECT_TRUE(run(other, 4, table).vertices.empty());
  EXPECT_TRUE(run(other).vertices.empty());
}

TEST(Tessellate, PolygonsBecomeCoverageRuns) {
  Scene s;
  s.fill_path(Path::rect({0, 0, 1, 1}), RED);  // 8 × 16 pixels at zoom 4
  const auto t = run(s);
  ASSERT_EQ(t.vertices.size(), 16u * 4);
  for (std::size_t q = 0; q < 16; ++q)
    EXPECT_EQ(corners(t, q), box(0, static_cast<float>(q), 8, 1)) << q;

  // A triangle's slanted edge gives partial coverage in its alpha.
  Scene tri;
  tri.fill_path(Path::polygon({{0, 0}, {2, 0}, {0, 1}}), RED);
  const auto tt = run(tri);
  ASSERT_FALSE(tt.vertices.empty());
  EXPECT_EQ(tt.vertices.size() % 4, 0u);
  bool partial = false;
  for (const auto& v : tt.vertices) partial = partial || (v.color.a > 0 && v.color.a < 1);
  EXPECT_TRUE(partial);
}

TEST(Tessellate, ClipPathCutsGlyphsIntoRowStrips) {
  Scene s;
  s.cmds.push_back(DrawCmd::PushClipPath{Path::rect({0, 0, 0.5f, 1})});
  s.cmds.push_back(text("A", {0, 0}));
  s.cmds.push_back(DrawCmd::PopClip{});
  const auto t = run(s);
  ASSERT_EQ(t.vertices.size(), 16u * 4);
  const float u0 = 16.0f / 256, u1 = 24.0f / 256, v0 = 16.0f / 192, v1 = 32.0f / 192;
  for (std::size_t q = 0; q < 16; ++q) {
    const float row = static_cast<float>(q);
    EXPECT_EQ(corners(t, q), box(0, row, 4, 1)) << q;
    EXPECT_FLOAT_EQ(t.vertices[4 * q].uv.x, u0);
    EXPECT_FLOAT_EQ(t.vertices[4 * q + 1].uv.x, u0 + (u1 - u0) * 0.5f);
    EXPECT_FLOAT_EQ(t.vertices[4 * q].uv.y, v0 + (v1 - v0) * (row / 16));
    EXPECT_FLOAT_EQ(t.vertices[4 * q + 2].uv.y, v0 + (v1 - v0) * ((row + 1) / 16));
  }
}

TEST(Tessellate, ClipPathCutsFillsImagesAndRoundedShapes) {
  const atlas::ImageTable table{{5, {0, 0, 1, 1}}};
  gfx::bitmap::Bitmap bm;
  bm.id = 5;
  bm.width = bm.height = 1;
  Scene s;
  s.cmds.push_back(DrawCmd::PushClipPath{Path::rect({0, 0, 1, 1})});
  s.fill({0, 0, 2, 2}, RED);
  s.image({0, 0, 1, 1}, bm);
  s.fill_rounded({0, 0, 1, 1}, RED, 0.25f);
  s.border_rounded({0, 0, 1, 1}, RED, 0.25f);
  s.cmds.push_back(DrawCmd::PopClip{});
  tessellate::Stats st;
  const auto t = tessellate::tessellate(s, 4, base_atlas(), table, 800, 600, st);
  // The fill and the image: one quad per row of the 8 × 16 mask.
  EXPECT_EQ(st.verts[4], 16u * 4);
  EXPECT_GE(st.verts[0], 16u * 4);
  EXPECT_GT(st.verts[1], 0u);
  EXPECT_EQ(t.vertices.size() % 4, 0u);  // quads only: no fans or rings under a mask
  for (std::size_t q = 0; q < 16; ++q) EXPECT_EQ(corners(t, q), box(0, static_cast<float>(q), 8, 1));
  ASSERT_EQ(t.batches.size(), 1u);
  EXPECT_EQ(t.batches[0].count, t.indices.size());
}

TEST(Tessellate, StatisticsLine) {
  Scene s;
  s.fill({1, 1, 1, 1}, RED);
  tessellate::Stats st;
  const auto t = tessellate::tessellate(s, 4, base_atlas(), {}, 800, 600, st);
  EXPECT_EQ(t.vertices.size(), 4u);
  EXPECT_EQ(tessellate::stats_line(st),
            "tess: rect=1(4v) border=0(0v) text=0(0v) poly=0(0v) image=0(0v) -> 4 verts\n");
}

}  // namespace
