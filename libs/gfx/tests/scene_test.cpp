/*
 * Checks that gfx scenes record, compare, shift and copy their draw commands as expected. Scene
 * builders append to the public `cmds` list, and the tests read that list back, either with
 * whole-command equality or through `get`, which yields a pointer to the requested alternative.
 * Equality is therefore the base of the other checks, and it has its own table with rows for
 * signed zero, NaN and bitmap ids. The tests share nothing but the constants and two helpers, so
 * they can run in any order.
 */
#include <gfx/scene.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

using namespace gfx::scene;
using gfx::bitmap::Bitmap;
using gfx::geom::Path;

namespace {

// NaN compares unequal to itself, so a command holding it can never be matched with EXPECT_EQ;
// tests have to count commands or expect inequality.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
// The four values all differ, here and in the colour, so a builder that swaps two fields yields an
// unequal command.
const Rect kR{1, 2, 3, 4};
const Color kC{0.1f, 0.2f, 0.3f, 0.4f};

// Builds a one-pixel bitmap whose four bytes all hold `fill`. The caller picks the id freely, so
// two bitmaps can share an id and differ in pixels, or the reverse.
Bitmap bitmap_of(std::uint64_t id, std::uint8_t fill) {
  Bitmap b;
  // The arguments reach the vector as count and value: four bytes of `fill`, not a two-element
  // list.
  b.pixels = std::make_shared<const std::vector<std::uint8_t>>(4, fill);
  b.id = id;
  b.width = b.height = 1;
  return b;
}

// Runs one builder on a new scene and returns a copy of what it recorded. A wrong count is noted
// as a failure but does not stop here: with two commands the first is returned, and with none
// `at(0)` throws instead of reading past the end.
DrawCmd only_cmd(const std::function<void(Scene&)>& build) {
  Scene s;
  build(s);
  EXPECT_EQ(s.cmds.size(), 1u);
  return s.cmds.at(0);
}

}  // namespace

TEST(Scene, BuildersAppendOneCommand) {
  // The lambdas in the table hold `tri` and `bmp` by reference, so both must be declared before
  // the table and outlive it.
  const Path tri = Path::polygon({{0, 0}, {1, 0}, {0, 1}});
  const Bitmap bmp = bitmap_of(7, 0);
  struct Case {
    const char* name;
    std::function<void(Scene&)> build;
    DrawCmd want;
    // Position of the expected alternative inside DrawCmd. It pins the order of the alternatives,
    // so inserting or moving one breaks these rows even when the values still compare equal.
    std::size_t index;
  };
  const Case cases[] = {
      {"fill", [](Scene& s) { s.fill(kR, kC); }, DrawCmd::FillRounded{kR, kC, 0}, 0},
      {"fill_rounded", [](Scene& s) { s.fill_rounded(kR, kC, 2); },
       DrawCmd::FillRounded{kR, kC, 2}, 0},
      {"border_rounded", [](Scene& s) { s.border_rounded(kR, kC, 2); },
       DrawCmd::BorderRounded{kR, kC, 2}, 1},
      {"fill_path", [&](Scene& s) { s.fill_path(tri, kC); },
       DrawCmd::Path{tri, std::nullopt, kC, 0}, 3},
      {"stroke_path", [&](Scene& s) { s.stroke_path(tri, kC, 0.5f); },
       DrawCmd::Path{tri, Stroke{{}, kC, 0.5f, 0, LineCap::Square}, std::nullopt, 0}, 3},
      {"image", [&](Scene& s) { s.image(kR, bmp); }, DrawCmd::Image{kR, bmp}, 4},
      {"shadow", [](Scene& s) { s.shadow(kR, kC, 1, 2, {3, 4}); },
       DrawCmd::Shadow{kR, kC, 1, 2, {3, 4}}, 5},
      {"push_clip", [](Scene& s) { s.push_clip(kR); }, DrawCmd::PushClip{kR}, 6},
      {"pop_clip", [](Scene& s) { s.pop_clip(); }, DrawCmd::PopClip{}, 8},
      {"push_transform", [](Scene& s) { s.push_transform({1, 2, 3, 4, 5, 6}); },
       DrawCmd::PushTransform{{1, 2, 3, 4, 5, 6}}, 9},
      {"pop_transform", [](Scene& s) { s.pop_transform(); }, DrawCmd::PopTransform{}, 10},
      {"push_alpha unclamped", [](Scene& s) { s.push_alpha(3); }, DrawCmd::PushAlpha{3}, 11},
      {"pop_alpha", [](Scene& s) { s.pop_alpha(); }, DrawCmd::PopAlpha{}, 12},
  };
  for (const auto& c : cases) {
    const DrawCmd got = only_cmd(c.build);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(got.index(), c.index) << c.name;
  }
  // A plain fill is the same command as a rounded fill of radius 0, not a separate kind.
  EXPECT_EQ(only_cmd([](Scene& s) { s.fill(kR, kC); }),
            only_cmd([](Scene& s) { s.fill_rounded(kR, kC, 0); }));
  const DrawCmd stroked = only_cmd([&](Scene& s) { s.stroke_path(tri, kC, 1); });
  const auto* stroke = stroked.get<DrawCmd::Path>();
  // Stops the test before the lines below dereference a null pointer or an empty optional.
  ASSERT_TRUE(stroke && stroke->stroke);
  EXPECT_TRUE(stroke->stroke->dash.empty());
  EXPECT_EQ(stroke->stroke->cap, LineCap::Square);
  EXPECT_FALSE(stroke->fill);
}

TEST(Scene, Offset) {
  Scene base;
  base.fill(kR, kC);
  base.push_clip(kR);
  base.pop_clip();

  // Both signs of zero count as no movement, since -0.0f == 0.0f, and the scene must come back
  // without an added transform pair.
  for (auto [dx, dy] : {std::pair{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}}) {
    Scene s = base;
    s.offset(dx, dy);
    EXPECT_EQ(s, base) << dx << " " << dy;
  }
  // With nothing to move, no push and pop pair is added around the empty list.
  Scene empty;
  empty.offset(1, 1);
  EXPECT_TRUE(empty.cmds.empty());

  Scene moved = base;
  moved.offset(1, 0);
  // The three base commands become five: push, the originals, pop. The assertion guards the
  // element accesses below.
  ASSERT_EQ(moved.cmds.size(), base.cmds.size() + 2);
  // An identity matrix followed by the translation (1, 0). The extra parentheses keep the macro
  // from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(moved.cmds.front(), (DrawCmd{DrawCmd::PushTransform{{1, 0, 0, 1, 1, 0}}}));
  EXPECT_EQ(moved.cmds.back(), DrawCmd{DrawCmd::PopTransform{}});
  EXPECT_EQ(moved.cmds[1], base.cmds[0]);

  // NaN is not zero: the translation is put in, though it draws nothing useful.
  Scene nan = base;
  nan.offset(kNaN, 0);
  EXPECT_EQ(nan.cmds.size(), base.cmds.size() + 2);
}

TEST(Scene, Equality) {
  const Path tri = Path::polygon({{0, 0}, {1, 0}, {0, 1}});
  const DrawCmd text = DrawCmd::Text{"ab", {1, 1}, kC, {}};
  TextStyle dim;
  dim.dim = 1;
  TextStyle font2;
  font2.font = 2;
  const Stroke solid{{}, kC, 1, 0, LineCap::Butt};
  // The two dashed strokes have the same number of dashes and differ in the second length only, 2
  // against 3, so comparing sizes would not tell them apart.
  const Stroke dashed{{1, 2}, kC, 1, 0, LineCap::Butt};
  const Stroke dashed2{{1, 3}, kC, 1, 0, LineCap::Butt};
  struct Case {
    const char* name;
    DrawCmd a, b;
    bool equal;
  };
  // Images compare by id and ignore the pixel bytes; floats follow the usual rules, so -0 equals 0
  // and NaN equals nothing.
  const Case cases[] = {
      {"same id, other pixels", DrawCmd::Image{kR, bitmap_of(1, 0)},
       DrawCmd::Image{kR, bitmap_of(1, 255)}, true},
      {"same pixels, other id", DrawCmd::Image{kR, bitmap_of(1, 0)},
       DrawCmd::Image{kR, bitmap_of(2, 0)}, false},
      {"text equal", text, DrawCmd::Text{"ab", {1, 1}, kC, {}}, true},
      {"text dim", text, DrawCmd::Text{"ab", {1, 1}, kC, dim}, false},
      {"text font", text, DrawCmd::Text{"ab", {1, 1}, kC, font2}, false},
      {"text bytes", text, DrawCmd::Text{"ac", {1, 1}, kC, {}}, false},
      {"stroke vs none", DrawCmd::Path{tri, solid, std::nullopt, 0},
       DrawCmd::Path{tri, std::nullopt, std::nullopt, 0}, false},
      {"dash length", DrawCmd::Path{tri, dashed, std::nullopt, 0},
       DrawCmd::Path{tri, dashed2, std::nullopt, 0}, false},
      {"fill rule", DrawCmd::Path{tri, std::nullopt, kC, 0}, DrawCmd::Path{tri, std::nullopt, kC, 1},
       false},
      {"other path", DrawCmd::Path{tri, std::nullopt, kC, 0},
       DrawCmd::Path{Path::rect(kR), std::nullopt, kC, 0}, false},
      {"pop clip", DrawCmd::PopClip{}, DrawCmd::PopClip{}, true},
      {"pop clip vs pop alpha", DrawCmd::PopClip{}, DrawCmd::PopAlpha{}, false},
      {"minus zero", DrawCmd::FillRounded{{-0.0f, 0, 1, 1}, kC, 0},
       DrawCmd::FillRounded{{0, 0, 1, 1}, kC, 0}, true},
      {"NaN rect", DrawCmd::FillRounded{{kNaN, 0, 1, 1}, kC, 0},
       DrawCmd::FillRounded{{kNaN, 0, 1, 1}, kC, 0}, false},
      {"NaN in path", DrawCmd::PushClipPath{Path{}.move_to(kNaN, 0)},
       DrawCmd::PushClipPath{Path{}.move_to(kNaN, 0)}, false},
      {"NaN alpha", DrawCmd::PushAlpha{kNaN}, DrawCmd::PushAlpha{kNaN}, false},
      {"shadow offset", DrawCmd::Shadow{kR, kC, 1, 1, {0, 1}}, DrawCmd::Shadow{kR, kC, 1, 1, {0, 2}},
       false},
  };
  // Each pair is tried in both directions, so a comparison that looks at one side only is caught.
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.b == c.a, c.equal) << c.name;
  }
  // A command holding a NaN is unequal to its own copy.
  const DrawCmd nan = DrawCmd::Text{"x", {kNaN, 0}, kC, {}};
  const DrawCmd copy = nan;
  EXPECT_NE(nan, copy);

  Scene a, b;
  a.fill(kR, kC);
  b.fill(kR, kC);
  EXPECT_EQ(a, b);
  // The command lists still match, so only the background can make the scenes differ.
  b.background = {0, 0, 0, 1};
  EXPECT_NE(a, b);
}

TEST(Scene, CopiesSharePixels) {
  Scene s;
  s.image(kR, bitmap_of(9, 42));
  // A weak pointer watches the buffer without owning it. The count of 2 below is thus exactly one
  // owner in `s` and one in the copy.
  std::weak_ptr<const std::vector<std::uint8_t>> buffer = s.cmds[0].get<DrawCmd::Image>()->bitmap.pixels;
  // Held on the heap so that the copy can be destroyed at a chosen point while the test goes on.
  auto copy = std::make_unique<Scene>(s);
  EXPECT_EQ(copy->cmds[0].get<DrawCmd::Image>()->bitmap.pixels,
            s.cmds[0].get<DrawCmd::Image>()->bitmap.pixels);
  EXPECT_EQ(buffer.use_count(), 2);
  // Drops the first owner; the pixels must stay readable through the copy until that goes too.
  s = Scene{};
  ASSERT_FALSE(buffer.expired());
  EXPECT_EQ(copy->cmds[0].get<DrawCmd::Image>()->bitmap.pixels->at(0), 42);
  copy.reset();
  EXPECT_TRUE(buffer.expired());

  // Copying deep-copies texts and paths.
  Scene t;
  t.cmds.push_back(DrawCmd::Text{"hello", {}, kC, {}});
  t.stroke_path(Path{}.move_to(0, 0).line_to(1, 1), kC, 1);
  Scene u = t;
  // Edits the copy in place through the returned pointer. If text or path storage were shared, the
  // change would show up in `t`.
  u.cmds[0].get<DrawCmd::Text>()->text += "!";
  u.cmds[1].get<DrawCmd::Path>()->path.cmds.clear();
  EXPECT_EQ(t.cmds[0].get<DrawCmd::Text>()->text, "hello");
  EXPECT_EQ(t.cmds[1].get<DrawCmd::Path>()->path.cmds.size(), 2u);
}
