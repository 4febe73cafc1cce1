/*
 * Compares KeySet with std::set under random keys, then pins UiCore's defaults and its focus,
 * cursor and selection rules. The UiCore tests write the cursors and anchors maps directly and
 * read the outcome through the methods, which shows how missing or stale entries are treated. Each
 * test builds its own objects, but steps within a test build on the state left by earlier ones.
 */
#include <ui/runtime/core.hpp>
#include <ui/runtime/key_set.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

using namespace ui::runtime;

TEST(KeySetTest, AgreesWithAnOrderedSet) {
  // A fixed seed repeats the same keys on each run.
  const unsigned seed = 20261216;
  std::mt19937_64 rng(seed);
  KeySet set;
  std::set<Key> want;
  for (int i = 0; i < 5000; ++i) {
    // Small keys collide often; 0 is the root's key and must be a member too.
    const Key k = i % 3 == 0 ? rng() % 64 : rng();
    EXPECT_EQ(set.insert(k), want.insert(k).second) << "seed " << seed << " step " << i;
  }
  EXPECT_EQ(set.size(), want.size());
  for (Key k : want) EXPECT_TRUE(set.contains(k)) << "seed " << seed;
  std::set<Key> seen;
  // The inner check catches a key visited twice, the comparison after it a key missed or invented.
  set.for_each([&](Key k) { EXPECT_TRUE(seen.insert(k).second); });
  EXPECT_EQ(seen, want);
  // Fails only if the set claims a key that the model lacks.
  EXPECT_FALSE(set.contains(0xfeedfacecafebeefull) && !want.contains(0xfeedfacecafebeefull));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(0));
  EXPECT_TRUE(set.insert(0));
  // Room made ahead keeps what is there.
  set.insert(77);
  set.reserve(100000);
  EXPECT_TRUE(set.contains(77));
  EXPECT_TRUE(set.contains(0));
  EXPECT_EQ(set.size(), 2u);
}

TEST(UiCoreTest, StartsEmptyWithTheDarkTheme) {
  const UiCore core;
  EXPECT_FALSE(core.focused);
  EXPECT_EQ(core.scrollbar_drag.axis, DragAxis::None);
  EXPECT_EQ(core.swipe_state, SwipeState::Idle);
  EXPECT_EQ(core.click_count, 0u);
  EXPECT_EQ(core.theme, Theme::dark());
  EXPECT_EQ(core.offset_of(7), (Vec2{0, 0}));
}

// The first signal value, 1, is only recorded and its repeat does nothing; the change to 2 focuses
// key 5, puts its cursor at 3 and drops its anchor.
TEST(UiCoreTest, FocusSignalFocusesOnlyWhenItChanges) {
  UiCore core;
  core.apply_focus_signal(5, 1, 3);
  EXPECT_FALSE(core.focused);
  EXPECT_FALSE(core.cursors.contains(5));
  core.apply_focus_signal(5, 1, 3);
  EXPECT_FALSE(core.focused);
  core.anchors[5] = 1;
  core.apply_focus_signal(5, 2, 3);
  EXPECT_EQ(core.focused, 5u);
  EXPECT_EQ(core.cursors.at(5), 3u);
  EXPECT_FALSE(core.anchors.contains(5));
}

TEST(UiCoreTest, CursorAndSelectionAreClamped) {
  UiCore core;
  // With no stored cursor, the text's length is the answer.
  EXPECT_EQ(core.cursor(1, 10), 10u);
  core.cursors[1] = 20;
  EXPECT_EQ(core.cursor(1, 10), 10u);
  EXPECT_FALSE(core.selection(1, 10));
  core.anchors[1] = 7;
  core.cursors[1] = 3;
  EXPECT_EQ(core.selection(1, 10), (TextRange{3, 7}));
  core.cursors[1] = 7;
  EXPECT_FALSE(core.selection(1, 10));
  // A stale cursor beyond the text meets an anchor at the end: no selection.
  core.anchors[1] = 10;
  core.cursors[1] = 20;
  EXPECT_FALSE(core.selection(1, 10));
  core.anchors[1] = 4;
  EXPECT_EQ(core.selection(1, 10), (TextRange{4, 10}));
}

TEST(UiCoreTest, DeleteSelection) {
  UiCore core;
  std::u32string chars = U"abcde";
  core.cursors[1] = 9;
  // Without an anchor nothing is removed, but the stale cursor 9 is stored back as 5.
  EXPECT_EQ(core.delete_selection(1, chars), 5u);
  EXPECT_EQ(chars.size(), 5u);
  EXPECT_EQ(core.cursors.at(1), 5u);

  core.anchors[1] = 1;
  core.cursors[1] = 4;
  // Removes positions 1 up to but not including 4, "bcd", and leaves the cursor where the gap was.
  EXPECT_EQ(core.delete_selection(1, chars), 1u);
  EXPECT_EQ(chars, U"ae");
  EXPECT_FALSE(core.anchors.contains(1));
  EXPECT_EQ(core.cursors.at(1), 1u);
}
