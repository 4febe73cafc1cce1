// The software window renderer: damage tracking and presentation, checked
// against a fresh full drawing of every frame (stale pixels must never remain).
#include <cmath>
#include <random>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gfx/font/shape.hpp>
#include <gfx/window/cpu.hpp>

#include "image_scene.hpp"
#include "window_fakes.hpp"

namespace {

using fakes::FakeSurface;
using gfx::geom::Affine2;
using gfx::geom::Color;
using gfx::geom::Rect;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using gfx::scene::TextStyle;
using gfx::window::cpu::CpuRenderer;
namespace cpu = gfx::window::cpu;

// A cell is 2 × Z pixels wide and 4 × Z high, so COLS and ROWS follow from these three: 640 / 8 =
// 80 and 480 / 16 = 30. Change one and the cell counts below have to change with it.
constexpr std::uint32_t W = 640, H = 480, Z = 4;  // 80 × 30 cells of 8 × 16
constexpr float COLS = 80, ROWS = 30;
const Color FG{0.9f, 0.9f, 0.8f, 1};

// A renderer with its surface. The renderer owns the surface; the raw pointer is borrowed, kept so
// that a test can read what was presented.
struct Target {
  FakeSurface* surface;
  std::unique_ptr<CpuRenderer> r;
  Target() {
    auto s = std::make_unique<FakeSurface>();
    surface = s.get();
    r = std::make_unique<CpuRenderer>(std::move(s));
  }
  // Returns the renderer's own flag: true when the frame was presented, false when nothing in it
  // had to be shown. An error is recorded as a test failure here, so callers look at the flag
  // alone.
  bool render(const Scene& s, std::uint32_t w = W, std::uint32_t h = H, std::uint32_t z = Z) {
    auto res = r->render(s, w, h, gfx::font::Zoom(z));
    EXPECT_TRUE(res.ok());
    return *res;
  }
  // Needs at least one earlier present. The record is returned by value, so it stays as it was
  // when later frames are presented.
  FakeSurface::Present last() const { return surface->presents->back(); }
  std::size_t presents() const { return surface->presents->size(); }
};

// The reference picture for a scene. A new renderer has no earlier frame to compare with and draws
// everything, so damage tracking can't influence the result.
std::vector<std::uint32_t> fresh(const Scene& s, std::uint32_t w = W, std::uint32_t h = H,
                                 std::uint32_t z = Z) {
  Target t;
  t.render(s, w, h, z);
  return t.r->pixels();
}

void text(Scene& s, std::string t, float x, float y, TextStyle st = {}) {
  s.cmds.push_back(DrawCmd::Text{std::move(t), {x, y}, FG, st});
}

Scene list(int n) {
  Scene s;
  s.background = {0.1f, 0.1f, 0.12f, 1};
  for (int i = 0; i < n; ++i) text(s, "line " + std::to_string(i), 2, static_cast<float>(i % 28));
  return s;
}

// The command at i has to be a Text, since the pointer from get is followed without a test. The
// reference refers into cmds, so adding or removing commands can invalidate it.
DrawCmd::Text& text_at(Scene& s, std::size_t i) { return *s.cmds[i].get<DrawCmd::Text>(); }

// The rows from the first to the last in which two buffers differ, end
// exclusive; (0, 0) when none does. A changed frame presents these.
std::pair<std::uint32_t, std::uint32_t> changed_rows(const std::vector<std::uint32_t>& a,
                                                     const std::vector<std::uint32_t>& b, std::uint32_t w = W) {
  // The first differing row is fixed once while the end moves on with each later one, so equal
  // rows in between are counted in: if rows 3 and 7 differ, the result is (3, 8).
  std::uint32_t first = 0, end = 0;
  bool any = false;
  // Stops at the last whole row that both buffers have, so buffers of unequal size are not read
  // past their ends.
  for (std::uint32_t y = 0; std::size_t{y + 1} * w <= std::min(a.size(), b.size()); ++y) {
    if (std::equal(a.begin() + std::size_t{y} * w, a.begin() + std::size_t{y + 1} * w, b.begin() + std::size_t{y} * w))
      continue;
    if (!any) first = y;
    any = true;
    end = y + 1;
  }
  return {first, end};
}

// The rows a frame presented, with an empty range as (0, 0).
std::pair<std::uint32_t, std::uint32_t> presented_rows(const FakeSurface::Present& p) {
  // An empty range may start at any row, such as 80 to 80. Mapping it to (0, 0) makes it equal to
  // what changed_rows gives for identical buffers.
  if (p.y0 == p.y1) return {0, 0};
  return {p.y0, p.y1};
}

// The two scenes are built separately, so they have to be compared by value. The first frame
// presents the full height; the second must not even reach the surface with an empty range.
TEST(WindowCpu, TheSameSceneTwicePresentsNothing) {
  Target t;
  EXPECT_TRUE(t.render(list(10)));
  EXPECT_EQ(t.last().y0, 0u);
  EXPECT_EQ(t.last().y1, H);
  EXPECT_FALSE(t.render(list(10)));
  EXPECT_EQ(t.presents(), 1u);
}

TEST(WindowCpu, OneChangedTextDamagesItsOldAndNewBoxesPlusACell) {
  Scene a = list(40), b = a;
  // Replaces the command on row 20 in both scenes, so that they differ in this one text and
  // nothing else.
  text_at(a, 20) = DrawCmd::Text{"abc", {5, 20}, FG, {}};
  text_at(b, 20) = DrawCmd::Text{"abcdefgh", {5, 20}, FG, {}};
  // The old text covers columns 5 to 8 and the new one 5 to 13. Their union grown by a cell on
  // each side is 4 to 14, and row 20 becomes 19 to 22.
  EXPECT_EQ(cpu::damage(a, b, COLS, ROWS), (Rect{4, 19, 10, 3}));
  // The renderer compares the run character by character: only the cells of
  // "defgh" are redrawn, and only the rows in which pixels changed are
  // presented.
  EXPECT_EQ(cpu::fine_damage(a, b, COLS, ROWS, gfx::font::Zoom(Z)), (Rect{8, 20, 5, 1}));
  Target t;
  t.render(a);
  EXPECT_TRUE(t.render(b));
  EXPECT_GE(t.last().y0, 20u * 16);
  EXPECT_LE(t.last().y1, 21u * 16);
  EXPECT_EQ(presented_rows(t.last()), changed_rows(fresh(a), fresh(b)));
  EXPECT_EQ(t.r->pixels(), fresh(b));
  // The surface received just some rows of the second frame, so equality here shows that the rows
  // left out were still right from the first.
  EXPECT_EQ(*t.surface->shown, t.r->pixels());
}

// Each case edits a copy of the same twelve lines. The damage box, the presented flag and the
// finished pixels are then checked against one another.
TEST(WindowCpu, DamageCases) {
  const Scene base = list(12);
  struct Case {
    const char* name;
    std::function<void(Scene&)> change;
    // No value means that nothing visible changed and no frame may be presented.
    std::optional<Rect> expected;
  };
  const Rect whole{0, 0, COLS, ROWS};
  // Boxes are grown by one cell: "hi" at (10, 5) covers 10 to 12, so 9 to 13. A shadow adds its
  // blur as well: moved by (1, -1) it spans 11 to 15, and blur 1 plus the cell gives 9 to 17. A
  // negative blur adds nothing. "edge" would reach column 83 and row 31, and is cut at 80 and 30.
  // An added path, image, clip or alpha damages the whole grid.
  const std::vector<Case> cases = {
      {"nothing", [](Scene&) {}, std::nullopt},
      {"append one", [](Scene& s) { text(s, "hi", 10, 5); }, Rect{9, 4, 4, 3}},
      {"remove the last", [](Scene& s) { s.cmds.pop_back(); }, Rect{1, 10, 9, 3}},
      {"a fill", [](Scene& s) { s.fill_rounded({3, 3, 4, 2}, FG, 0.5f); }, Rect{2, 2, 6, 4}},
      {"a shadow", [](Scene& s) { s.shadow({10, 10, 4, 2}, FG, 0, 1, {1, -1}); }, Rect{9, 7, 8, 6}},
      // Drawn with its corners swapped, and from layers inside the rectangle.
      {"a fill of negative size", [](Scene& s) { s.fill_rounded({10, 5, -4, -2}, FG, 0); }, Rect{5, 2, 6, 4}},
      {"a shadow of negative blur", [](Scene& s) { s.shadow({10, 10, 10, 8}, FG, 0, -4, {0, 0}); },
       Rect{9, 9, 12, 10}},
      {"clamped to the grid", [](Scene& s) { text(s, "edge", 78, 29); }, Rect{77, 28, 3, 2}},
      {"a path", [](Scene& s) { s.fill_path(gfx::geom::Path::circle(5, 5, 1), FG); }, whole},
      {"an image", [](Scene& s) { s.image({1, 1, 2, 2}, image_scene::checker(4, true)); }, whole},
      {"a clip", [](Scene& s) { s.push_clip({1, 1, 2, 2}); }, whole},
      {"an alpha", [](Scene& s) { s.push_alpha(0.5f); }, whole},
      {"entirely outside", [](Scene& s) { text(s, "gone", 2, -5); }, std::nullopt},
      {"enlarged text", [](Scene& s) {
         // Four characters at size 2 are 8 cells wide, so columns 10 to 18 grow to 9 to 19. In
         // height the box still counts one row, which grows to three.
         TextStyle big;
         big.size = 2;
         text(s, "MMMM", 10, 20, big);
       }, Rect{9, 19, 10, 3}},
  };
  for (const Case& c : cases) {
    Scene next = base;
    c.change(next);
    EXPECT_EQ(cpu::damage(base, next, COLS, ROWS), c.expected) << c.name;
    Target t;
    t.render(base);
    const bool presented = t.render(next);
    // A frame is presented exactly when there is damage, so both sides must agree even in the
    // cases that damage nothing.
    EXPECT_EQ(presented, c.expected.has_value()) << c.name;
    if (presented) {
      EXPECT_EQ(t.r->pixels(), fresh(next)) << c.name;
    }
  }
}

TEST(WindowCpu, BackgroundChangeRedrawsEverything) {
  Scene a = list(5), b = a;
  // The commands are equal in both scenes, so this difference is found only if the background is
  // compared too.
  b.background = {0.2f, 0.1f, 0.1f, 1};
  Target t;
  t.render(a);
  EXPECT_TRUE(t.render(b));
  EXPECT_EQ(t.last().y0, 0u);
  EXPECT_EQ(t.last().y1, H);
  EXPECT_EQ(t.r->pixels(), fresh(b));
}

// Scene b differs from a only above the grid, so it isn't presented and the surface goes on
// showing a. The next frame must therefore be judged against a.
TEST(WindowCpu, ChangeOutsideTheGridKeepsThePresentedSceneForComparison) {
  const Scene a = list(5);
  Scene b = a, c = a;
  text(b, "gone", 2, -5);
  text(c, "here", 2, 2);
  Target t;
  t.render(a);
  EXPECT_FALSE(t.render(b));
  EXPECT_TRUE(t.render(c));
  // Compared with a, not with b: only the new text's box (1 to 4 with the
  // cell around it), of which only the rows that changed are presented.
  EXPECT_GE(t.last().y0, 2u * 16);
  EXPECT_LE(t.last().y1, 3u * 16);
  EXPECT_EQ(presented_rows(t.last()), changed_rows(fresh(a), fresh(c)));
}

TEST(WindowCpu, ResizeZoomAndSizeRedrawEverything) {
  const Scene s = list(5);
  Target t;
  t.render(s);
  // The size is the same as before. The call alone has to discard the earlier frame, or the
  // unchanged scene would present nothing.
  t.r->resize(W, H);
  EXPECT_TRUE(t.render(s));
  EXPECT_EQ(t.last().y1, H);
  EXPECT_TRUE(t.render(s, W, H, 5));
  EXPECT_EQ(t.r->pixels(), fresh(s, W, H, 5));
  EXPECT_TRUE(t.render(s, 320, 200, 5));
  EXPECT_EQ(t.r->pixels().size(), 320u * 200);
  EXPECT_EQ(t.last().width, 320u);
  EXPECT_EQ(t.r->pixels(), fresh(s, 320, 200, 5));
  // Drops the pixel buffer. The next render has to build everything again without further setup,
  // and the one after it finds the frame unchanged.
  t.r->destroy();
  EXPECT_TRUE(t.r->pixels().empty());
  EXPECT_TRUE(t.render(s, 320, 200, 5));
  EXPECT_FALSE(t.render(s, 320, 200, 5));
}

TEST(WindowCpu, BackgroundPixelTruncates) {
  // Channels are cut to 0 to 1, scaled by 255 and rounded down: 0.5 gives 127.5 and so 127, while
  // 1.2 gives 255 and -1 gives 0. Red sits in bits 16 to 23, green in 8 to 15 and blue below;
  // alpha leaves no trace.
  EXPECT_EQ(cpu::background_pixel({0.5f, 1.2f, -1, 0}), 127u << 16 | 255u << 8);
  EXPECT_EQ(cpu::background_pixel({1, 1, 1, 1}), 0xFFFFFFu);
  // NaN counts as 0 instead of reaching the integer conversion, where it would be undefined. 0.999
  // × 255 is 254.7, which shows that the value isn't rounded to nearest.
  EXPECT_EQ(cpu::background_pixel({std::nanf(""), 0.2f, 0.999f, 1}), 51u << 8 | 254u);
}

// A changed command inside a transform pushed earlier and not popped: its box
// is not in grid coordinates, so everything is redrawn.
TEST(WindowCpu, ChangeUnderAnOpenTransformRedrawsEverything) {
  // Commands 0 to 2 are the lines, 3 pushes the transform, 4 is "moved", 5 pops it and 6 is
  // "after". The indices used below depend on this order.
  Scene a = list(3);
  a.push_transform(Affine2::translate(30, 10));
  text(a, "moved", 1, 1);
  a.pop_transform();
  text(a, "after", 1, 25);
  Scene b = a;
  text_at(b, 4).text = "changed too";
  EXPECT_EQ(cpu::damage(a, b, COLS, ROWS), (Rect{0, 0, COLS, ROWS}));
  Target t;
  t.render(a);
  EXPECT_TRUE(t.render(b));
  EXPECT_EQ(t.r->pixels(), fresh(b));
  // A transform popped before the change does not matter.
  Scene c = a;
  // "after" and "later" both cover columns 1 to 6 on row 25, which grow to 0 to 7 and 24 to 27.
  text_at(c, 6).text = "later";
  EXPECT_EQ(cpu::damage(a, c, COLS, ROWS), (Rect{0, 24, 7, 3}));
}

TEST(WindowCpu, ProportionalAndEnlargedTextDamageTheirDrawnWidth) {
  TextStyle prop;
  prop.font = image_scene::prop_font();
  // Font 0 is the cell font. Without another font the first case would measure plain cells and
  // prove nothing about proportional text.
  ASSERT_NE(prop.font, 0);
  TextStyle big;
  big.size = 2.5f;
  struct Case {
    const char* before;
    const char* after;
    TextStyle style;
  };
  for (const Case& c : {Case{"WWWWWWWWWWWWWW", "i", prop}, Case{"MMMMMM", "M", big}}) {
    Scene a = list(3), b = a;
    text(a, c.before, 2, 10, c.style);
    text(b, c.after, 2, 10, c.style);
    // Both cases start with the wider text, so its drawn width decides the right edge. For the
    // enlarged one that is 6 × 2.5 = 15 cells, and the edge lies at 2 + 15 + 1 = 18.
    const float drawn = c.style.font ? gfx::font::shape::measure(c.before, c.style.font)
                                     : 6 * c.style.size;
    // Makes sure that the text is wider than its number of characters. Otherwise a box that
    // counted one cell per character would pass as well.
    EXPECT_GT(drawn, static_cast<float>(std::string(c.before).size()));
    const auto d = cpu::damage(a, b, COLS, ROWS);
    ASSERT_TRUE(d);
    EXPECT_FLOAT_EQ(d->x + d->w, 2 + drawn + 1);
    Target t;
    t.render(a);
    EXPECT_TRUE(t.render(b));
    EXPECT_EQ(t.r->pixels(), fresh(b)) << c.before;
  }
}

// One renderer is taken through twelve frames, so an error in any partial redraw stays in its
// buffer and shows in the comparison with a fresh one.
TEST(WindowCpu, ASequenceOfChangedFramesLeavesNoStalePixels) {
  const Scene base = image_scene::every_kind(COLS, ROWS);
  Target t;
  t.render(base);
  Scene s = base;
  for (int step = 0; step < 12; ++step) {
    for (std::size_t i = 0; i < s.cmds.size(); ++i) {
      // Picks the first text whose index has the same remainder by 5 as the step, so that
      // successive steps change different commands. Steps with an even number lengthen it and odd
      // ones cut it to "x", which uncovers what lay beneath.
      if (auto* tx = s.cmds[i].get<DrawCmd::Text>(); tx && i % 5 == static_cast<std::size_t>(step % 5)) {
        tx->text = step % 2 ? "x" : tx->text + " more";
        // Half a cell at a time puts the text between cell borders, where its box no longer ends
        // on whole cells.
        tx->pos.x += 0.5f;
        break;
      }
    }
    // Every later command now sits one index lower than in the frame before.
    if (step == 6) s.cmds.erase(s.cmds.begin() + 3);
    if (step == 9) s.fill_rounded({20, 20, 10, 3}, FG, 1);
    t.render(s);
    // Ends the test at the first wrong frame, because the steps after it would start from the same
    // bad pixels.
    ASSERT_EQ(t.r->pixels(), fresh(s)) << "step " << step;
    ASSERT_EQ(*t.surface->shown, t.r->pixels()) << "step " << step;
  }
}

}  // namespace

namespace {

// A change over an unchanged, scaled image redraws part of it; the part must
// match the image drawn whole.
TEST(WindowCpu, PartialRedrawOfAnImageMatchesTheWholeImage) {
  for (bool opaque : {true, false}) {
    Scene a;
    a.background = {0.1f, 0.1f, 0.12f, 1};
    // Place and size are fractional and the image is scaled, so a partial redraw has to sample the
    // source at the same points as a full one, wherever the redrawn part begins.
    a.image({3.3f, 2.1f, 20.7f, 10.4f}, image_scene::checker(37, opaque));
    a.image({30, 2, 16, 8}, image_scene::checker(61, opaque));
    text(a, "over", 10, 5);
    text(a, "over", 36, 5);
    Scene b = a;
    // One text grows over the image and the other shrinks, which uncovers image pixels where
    // "over" stood. Indices 0 and 1 are the images.
    text_at(b, 2).text = "over the image";
    text_at(b, 3).text = "x";
    Target t;
    t.render(a);
    EXPECT_TRUE(t.render(b));
    EXPECT_EQ(t.r->pixels(), fresh(b)) << opaque;
  }
}

}  // namespace

namespace {

// A run of cell-font text changed in place is redrawn only where its
// characters differ; whatever else changes keeps the grown boxes.
TEST(WindowCpu, CellTextChangedInPlaceDamagesOnlyItsChangedCharacters) {
  TextStyle under;
  under.underline = 1;
  TextStyle big;
  big.size = 2;
  TextStyle small;
  small.size = 0.5f;
  TextStyle prop;
  prop.font = image_scene::prop_font();
  struct Case {
    const char* name;
    DrawCmd::Text before, after;
    std::optional<Rect> expected;
  };
  const Color other{0.2f, 0.9f, 0.2f, 1};
  // Boxes run from the first to the last difference, without the extra cell: in "abcdef" to
  // "xbcdey" columns 10 and 15 differ, so 10 to 16 is redrawn. Size sets the step between
  // characters: the third stands at 10 + 2 × 2 = 14 when enlarged and at 10 + 2 × 0.5 = 11 when
  // shrunk. A pixel is 1/8 cell at this zoom, so the longer underline gives 11.875 to 13.125. A
  // new colour, place or font falls back to grown boxes.
  const std::vector<Case> cases = {
      {"one digit", {"12:34:56", {10, 5}, FG, {}}, {"12:34:57", {10, 5}, FG, {}}, Rect{17, 5, 1, 1}},
      {"two apart", {"abcdef", {10, 5}, FG, {}}, {"xbcdey", {10, 5}, FG, {}}, Rect{10, 5, 6, 1}},
      {"longer", {"abc", {5, 20}, FG, {}}, {"abcdefgh", {5, 20}, FG, {}}, Rect{8, 20, 5, 1}},
      {"shorter", {"abcdefgh", {5, 20}, FG, {}}, {"abc", {5, 20}, FG, {}}, Rect{8, 20, 5, 1}},
      {"a space drawn over a character", {"a b", {5, 7}, FG, {}}, {"abb", {5, 7}, FG, {}}, Rect{6, 7, 1, 1}},
      {"two-cell for two-cell", {"a\u6f22b", {4, 3}, FG, {}}, {"a\u754cb", {4, 3}, FG, {}}, Rect{5, 3, 2, 1}},
      // Every character after a change of width moves.
      {"two-cell for one", {"a\u6f22bc", {4, 3}, FG, {}}, {"aabc", {4, 3}, FG, {}}, Rect{5, 3, 4, 1}},
      {"fractional place", {"ab", {3.5f, 2.25f}, FG, {}}, {"aX", {3.5f, 2.25f}, FG, {}}, Rect{4.5f, 2.25f, 1, 1}},
      {"enlarged: the pen moves two cells", {"abcd", {10, 5}, FG, big}, {"abXd", {10, 5}, FG, big},
       Rect{14, 5, 1, 1}},
      {"shrunk: the pen moves half a cell", {"abcd", {10, 5}, FG, small}, {"abXd", {10, 5}, FG, small},
       Rect{11, 5, 1, 1}},
      // The underline grows by a pixel on both sides of the width change.
      {"underlined and longer", {"ab", {10, 5}, FG, under}, {"abc", {10, 5}, FG, under},
       Rect{11.875f, 5, 1.25f, 1}},
      {"underlined, same width", {"ab", {10, 5}, FG, under}, {"aX", {10, 5}, FG, under}, Rect{11, 5, 1, 1}},
      // Invalid bytes are each drawn as U+FFFD: nothing visible changes.
      {"other invalid bytes", {"a\xff", {10, 5}, FG, {}}, {"a\xfe", {10, 5}, FG, {}}, std::nullopt},
      {"another colour", {"ab", {10, 5}, FG, {}}, {"ab", {10, 5}, other, {}}, Rect{9, 4, 4, 3}},
      {"moved", {"ab", {10, 5}, FG, {}}, {"ab", {11, 5}, FG, {}}, Rect{9, 4, 5, 3}},
      {"proportional", {"ab", {10, 5}, FG, prop}, {"aX", {10, 5}, FG, prop},
       Rect{9, 4, 10 + std::fmax(gfx::font::shape::measure("ab", prop.font), gfx::font::shape::measure("aX", prop.font)) + 1 - 9, 3}},
  };
  for (const Case& c : cases) {
    Scene a = list(12), b = a;
    // Put between other commands and at the same index in both scenes, so the two differ in this
    // run alone and texts drawn before and after it must survive the redraw.
    a.cmds.insert(a.cmds.begin() + 4, c.before);
    b.cmds.insert(b.cmds.begin() + 4, c.after);
    EXPECT_EQ(cpu::fine_damage(a, b, COLS, ROWS, gfx::font::Zoom(Z)), c.expected) << c.name;
    Target t;
    t.render(a);
    EXPECT_EQ(t.render(b), c.expected.has_value()) << c.name;
    EXPECT_EQ(t.r->pixels(), fresh(b)) << c.name;
    // Checked for frames that weren't presented too: there the surface still holds the old frame,
    // which has to equal the new one.
    EXPECT_EQ(*t.surface->shown, t.r->pixels()) << c.name;
    if (c.expected) {
      EXPECT_EQ(presented_rows(t.last()), changed_rows(fresh(a), fresh(b))) << c.name;
    }
  }
}

// Random edits of cell-font runs over every kind of primitive, at several
// zoom levels: each frame equals a fresh full drawing, the surface shows it,
// and exactly the rows that changed are presented.
TEST(WindowCpu, RandomInPlaceTextEditsMatchFreshFrames) {
  // Mixes one-cell and two-cell characters, a combining mark, a tab, an invalid byte and an empty
  // piece, so that the number of bytes, characters and cells in a run differ.
  const char* const pieces[] = {"a", "b", "Q", " ", "\u6f22", "\u754c", "\u0301", "\t", "\xff", "\u2500", "9", ""};
  // Size 1 is listed twice and so is drawn twice as often as each of the others.
  const float sizes[] = {1, 1, 0.5f, 0.75f, 0.999f, 1.5f, 2};
  const float places[] = {0, 0.25f, 0.5f, 1.0f / 3, 0.9375f};
  // The fixed seed makes a build repeat the same edits, so the zoom and step in a failure message
  // are enough to find it again.
  std::mt19937 rng(17);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto word = [&] {
    std::string s;
    for (std::size_t k = 2 + pick(10); k > 0; --k) s += pieces[pick(std::size(pieces))];
    return s;
  };
  for (std::uint32_t z : {4u, 5u, 7u}) {
    const std::uint32_t w = 600, h = 420;
    // At zoom 4 this is 75 by 26.25 cells and at zoom 7 about 42.9 by 15, so the last row or
    // column can be a partial cell.
    const float cols = static_cast<float>(w) / (2.0f * static_cast<float>(z));
    const float rows = static_cast<float>(h) / (4.0f * static_cast<float>(z));
    Scene s = image_scene::every_kind(cols, rows);
    // Index of the first run added below. Edits pick from these twelve and leave the other
    // primitives alone.
    const std::size_t first = s.cmds.size();
    for (int i = 0; i < 12; ++i) {
      TextStyle st;
      st.size = sizes[pick(std::size(sizes))];
      st.bold = pick(2);
      st.italic = pick(3) == 0;
      st.underline = pick(3) == 0;
      text(s, word(), static_cast<float>(pick(40)) + places[pick(std::size(places))],
           static_cast<float>(pick(static_cast<std::size_t>(rows))) + places[pick(std::size(places))], st);
    }
    Target t;
    t.render(s, w, h, z);
    for (int step = 0; step < 40; ++step) {
      // A copy, taken before the render changes the buffer; the rows that differ are worked out
      // from it afterwards.
      const std::vector<std::uint32_t> shown_before = t.r->pixels();
      Scene next = s;
      auto& tx = text_at(next, first + pick(12));
      // A byte offset, from 0 up to and including the end. It can fall inside a multi-byte
      // character, so edits also produce broken UTF-8; at the very end an erase removes nothing.
      const std::size_t at = pick(tx.text.size() + 1);
      switch (pick(3)) {
        case 0: tx.text.insert(at, pieces[pick(std::size(pieces))]); break;
        case 1: tx.text.erase(at, 1 + pick(3)); break;
        default: tx.text = word(); break;
      }
      const bool presented = t.render(next, w, h, z);
      const std::vector<std::uint32_t> want = fresh(next, w, h, z);
      ASSERT_EQ(t.r->pixels(), want) << "zoom " << z << " step " << step;
      ASSERT_EQ(*t.surface->shown, want) << "zoom " << z << " step " << step;
      if (presented) {
        EXPECT_EQ(presented_rows(t.last()), changed_rows(shown_before, want, w))
            << "zoom " << z << " step " << step;
        // The scene moves on only with a presented frame. An edit that shows nothing is dropped,
        // and the next one starts again from the scene last presented.
        s = std::move(next);
      } else {
        EXPECT_EQ(shown_before, want) << "zoom " << z << " step " << step;
      }
    }
  }
}

}  // namespace
