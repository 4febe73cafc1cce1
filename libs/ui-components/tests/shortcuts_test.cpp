// The shortcuts overlay.
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/shortcuts.hpp>

#include "tree.hpp"

namespace {

using namespace widgets_test;
using gfx::input::KeyCode;
using ui::element::Size;
using namespace ui_components::shortcuts;

// Covers the shortcuts overlay from its two width calculations up to the finished tree. The key
// column is measured over the sections, the panel width is derived from the view, and the overlay
// test then finds both as fixed widths in the elements. Paths such as {1, 1, 0} walk down from the
// overlay's root to the panel, so a change of nesting breaks them even when the look stays the
// same.
enum class Msg { Close };

constexpr Shortcut kFiles[] = {{"?", "show keys"}, {"ctrl+1..5", "switch page"}};
constexpr Shortcut kArrows[] = {{"↑", "up"}, {"↓↓↓", "down"}};

TEST(Shortcuts, KeyColumnWidth) {
  const ShortcutSection files[] = {{"files", kFiles}};
  // "ctrl+1..5" has 9 characters and outdoes "?", so it sets the width.
  EXPECT_EQ(key_column_width(files), 9u);
  const ShortcutSection arrows[] = {{"", kArrows}};
  // "↓↓↓" is 9 bytes long in UTF-8, but 3 characters wide.
  EXPECT_EQ(key_column_width(arrows), 3u);  // characters, not bytes
  EXPECT_EQ(key_column_width({}), 0u);
}

TEST(Shortcuts, PanelWidth) {
  struct Case {
    float view, panel;
  };
  // A view of 30 gives 22, which is 8 less. At 10 the lower limit of 20 holds, even though the
  // panel is then wider than the view, and at 200 the upper limit of 64.
  for (const Case& c : std::vector<Case>{{30, 22}, {10, 20}, {200, 64}}) {
    EXPECT_EQ(panel_width(c.view), c.panel) << c.view;
    const Element<Msg> o = shortcuts_overlay<Msg>(theme(), {}, Msg::Close, c.view, 30);
    EXPECT_EQ(at(o, {1, 1, 0}).attrs.width, Size::Fixed(c.panel));
  }
}

TEST(Shortcuts, SectionsAndClosing) {
  const ShortcutSection sections[] = {{"files", kFiles}, {"", kArrows}};
  const Element<Msg> o = shortcuts_overlay<Msg>(theme(), sections, Msg::Close, 100, 30);
  EXPECT_EQ(at(o, {1, 1}).attrs.id, id_of("shortcuts-modal"));
  EXPECT_EQ(at(o, {0}).attrs.height, Size::Fill(1.0f));  // the upper third
  const Element<Msg>& panel = at(o, {1, 1, 0});
  EXPECT_EQ(click_outside(panel), Msg::Close);
  // Escape is the only key the panel itself binds.
  ASSERT_EQ(keys(panel).size(), 1u);
  EXPECT_EQ(keys(panel)[0].first, key(KeyCode::Escape));
  // The header and the two sections.
  ASSERT_EQ(count(panel), 3u);
  EXPECT_EQ(texts(at(panel, {0})), (std::vector<std::string>{"keyboard shortcuts", "esc close"}));
  EXPECT_EQ(at(panel, {0, 2}).attrs.id, id_of("shortcuts-modal", "close"));
  // A titled section, then one without a title line.
  EXPECT_EQ(texts(at(panel, {1})),
            (std::vector<std::string>{"files", "?", "show keys", "ctrl+1..5", "switch page"}));
  EXPECT_EQ(texts(at(panel, {2})), (std::vector<std::string>{"↑", "up", "↓↓↓", "down"}));
  const Element<Msg>& entry = at(panel, {2, 0});
  EXPECT_EQ(entry.attrs.gap, 2.0f);
  // The longest key of this section has 3 characters, yet the column is 9 wide: the width comes
  // from all sections together, so descriptions line up across the whole panel.
  EXPECT_EQ(at(entry, {0}).attrs.width, Size::Fixed(9.0f));
  EXPECT_EQ(at(entry, {0}).attrs.color, theme().accent);
  EXPECT_EQ(at(entry, {1}).attrs.color, theme().muted);

  const Element<Msg> empty = shortcuts_overlay<Msg>(theme(), {}, Msg::Close, 100, 30);
  EXPECT_EQ(count(at(empty, {1, 1, 0})), 1u);  // the header only
}

}  // namespace
