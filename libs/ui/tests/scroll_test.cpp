// Scroll offsets moved by dragging, by the wheel's easing and by flings and
// springs, and the offset layout gives each scroll view.
#include <ui/element/build.hpp>
#include <ui/runtime/core.hpp>
#include <ui/runtime/region.hpp>

#include <cmath>

#include <gtest/gtest.h>

using namespace ui::runtime;

namespace {

constexpr Key kList = 7;

// A scroll view 10 × 10 over content 10 × 40 (extent 30), known to layout.
struct Scroller {
  UiCore core;
  RegionBase region;

  Scroller() {
    region.key = kList;
    region.kind = RegionKind::Scroll;
    region.rect = {0, 0, 10, 10};
    region.content = {10, 40};
    core.scroll_extents[kList] = {0, 30};
  }
  Vec2 offset() const { return core.offset_of(kList); }
  void set(float y) { core.scroll_offsets[kList] = {0, y}; }
  // Builds' physics at a fixed dt.
  void step(float dt, int n = 1) {
    core.dt = dt;
    for (int i = 0; i < n; ++i) core.step_scroll_physics();
  }
};

}  // namespace

TEST(Scroll, PanRubberBandsPastTheEnds) {
  struct Case {
    const char* name;
    float from, dy, want;
  };
  const Case cases[] = {
      {"inside", 10, 5, 15},
      {"to the top edge", 2, -2, 0},
      {"past the top", 2, -12, -10 * 0.35f},
      {"past the bottom", 28, 4, 30 + 2 * 0.35f},
      {"already out: the whole move is banded", -1, -2, -1 - 2 * 0.35f},
      {"never more than 4 past the top", 0, -100, -4},
      {"never more than 4 past the bottom", 30, 100, 34},
      {"back in from outside", -2, 3, -2 + 3 * 0.35f},
  };
  for (const Case& c : cases) {
    Scroller s;
    s.set(c.from);
    s.core.wheel_targets[kList] = {0, 20};
    s.core.pan(s.region, 3, c.dy);
    EXPECT_FLOAT_EQ(s.offset().y, c.want) << c.name;
    // The content fits across: x stays 0.
    EXPECT_EQ(s.offset().x, 0) << c.name;
    EXPECT_TRUE(s.core.scrolled.contains(kList)) << c.name;
    EXPECT_FALSE(s.core.wheel_targets.contains(kList)) << "a drag overrides the wheel: " << c.name;
  }
}

TEST(Scroll, ViewsWithoutAnIdAreNotPanned) {
  Scroller s;
  s.core.scroll_extents.clear();  // layout keeps nothing for a view without an id
  s.core.pan(s.region, 0, 5);
  EXPECT_FALSE(s.core.scroll_offsets.contains(kList));
  EXPECT_FALSE(s.core.scrolled.contains(kList));
}

TEST(Scroll, WheelEasingSnapsToItsTarget) {
  Scroller s;
  s.core.wheel_targets[kList] = {0, 10};
  s.core.dt = 0.016f;
  s.core.ease_scrolls();
  const float k = 1 - std::exp(-0.016f / 0.06f);
  EXPECT_FLOAT_EQ(s.offset().y, 10 * k);
  EXPECT_TRUE(s.core.scrolled.contains(kList));
  int builds = 1;
  while (s.core.wheel_targets.contains(kList) && builds < 100) {
    s.core.ease_scrolls();
    ++builds;
  }
  EXPECT_EQ(s.offset().y, 10);
  EXPECT_LT(builds, 40);
  // Within 0.05 it lands on the target at once.
  s.core.wheel_targets[kList] = {0, 10.04f};
  s.core.ease_scrolls();
  EXPECT_EQ(s.offset().y, 10.04f);
  EXPECT_FALSE(s.core.wheel_targets.contains(kList));
}

TEST(Scroll, FlingDecaysAndStops) {
  Scroller s;
  s.set(5);
  s.core.fling_velocities[kList] = {0, 10};
  s.step(0.008f);
  const float decay = std::exp(-0.008f / 0.35f);
  EXPECT_FLOAT_EQ(s.core.fling_velocities.at(kList).y, 10 * decay);
  EXPECT_FLOAT_EQ(s.offset().y, 5 + 0.008f * 10 * decay);
  s.step(0.016f, 200);
  // Below 0.5 cells per second in range: at rest, the entry gone.
  EXPECT_FALSE(s.core.fling_velocities.contains(kList));
  EXPECT_GT(s.offset().y, 5);
  EXPECT_LT(s.offset().y, 30);
}

TEST(Scroll, SpringReturnsAnOverscrollOnceReleased) {
  Scroller s;
  s.set(-3);
  // Held under the pointer: left alone.
  s.core.held_scroll = kList;
  s.step(0.016f, 10);
  EXPECT_EQ(s.offset().y, -3);
  s.core.held_scroll.reset();
  // Out of range without a fling entry: it springs back all the same, and
  // comes to rest at the end or, after the spring's slight overshoot, just
  // inside it.
  s.step(0.016f, 120);
  EXPECT_GE(s.offset().y, 0);
  EXPECT_LT(s.offset().y, 0.2f);
  EXPECT_FALSE(s.core.fling_velocities.contains(kList));
  s.set(33);
  s.step(0.016f, 120);
  EXPECT_LE(s.offset().y, 30);
  EXPECT_GT(s.offset().y, 29.8f);
}

TEST(Scroll, FlingIntoAnEndTurnsIntoTheSpring) {
  Scroller s;
  s.set(28);
  s.core.fling_velocities[kList] = {0, 40};
  float most = 0;
  for (int i = 0; i < 200; ++i) {
    s.step(0.016f);
    most = std::max(most, s.offset().y);
  }
  EXPECT_GT(most, 30);
  EXPECT_LE(most, 34);
  EXPECT_LE(s.offset().y, 30);
  EXPECT_GT(s.offset().y, 29.8f);
  EXPECT_FALSE(s.core.fling_velocities.contains(kList));
}

TEST(Scroll, NothingMovesAtDtZero) {
  Scroller s;
  s.set(-2);
  s.core.fling_velocities[kList] = {0, 5};
  s.step(0);
  EXPECT_EQ(s.offset().y, -2);
  EXPECT_EQ(s.core.fling_velocities.at(kList).y, 5);
}

// A single explicit step per frame diverges from dt 0.064 s on; sub-steps of
// at most 1/120 s keep the spring stable up to the 0.1 s a build allows.
TEST(Scroll, LongFramesStayFinite) {
  for (float dt : {0.064f, 0.09f, 0.095f, 0.1f}) {
    Scroller s;
    s.set(-4);
    s.core.fling_velocities[kList] = {0, -50};
    for (int i = 0; i < 100; ++i) {
      s.step(dt);
      ASSERT_TRUE(std::isfinite(s.offset().y)) << dt;
      ASSERT_GE(s.offset().y, -4) << dt;
      ASSERT_LE(s.offset().y, 34) << dt;
    }
    EXPECT_GE(s.offset().y, 0) << dt;
    EXPECT_LT(s.offset().y, 0.2f) << dt;
    EXPECT_FALSE(s.core.fling_velocities.contains(kList)) << dt;
  }
}

TEST(Scroll, NonFiniteStateIsReset) {
  Scroller s;
  s.core.scroll_offsets[kList] = {NAN, INFINITY};
  s.core.fling_velocities[kList] = {NAN, -INFINITY};
  s.step(0.016f);
  EXPECT_EQ(s.offset().x, 0);
  EXPECT_EQ(s.offset().y, 0);
  EXPECT_FALSE(s.core.fling_velocities.contains(kList));
}
