// The tab bar: cell padding, the pill, ids and icons.
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/tabs.hpp>

#include "tree.hpp"

namespace {

using namespace widgets_test;
using ui::element::Size;
using ui_components::tabs::Tab;
namespace tabs = ui_components::tabs;

// Checks tabs from the inside out: the vertical padding of a cell, a single cell with its icon and
// label, then the whole bar. The bar is a stack of two layers over the same tabs. The bottom one
// carries the ids and the pill with its cells at opacity 0, and the top one has neither ids nor an
// opacity, so it is the one that is seen. The tabs from three() serve both the cell and the bar
// tests.
enum class Msg { Overview, Files, Jobs };

// One tab for each form a cell can take: label only, icon with label, and icon alone through the
// last flag.
std::vector<Tab<Msg>> three() {
  return {{Msg::Overview, "overview", std::nullopt, false},
          {Msg::Files, "files", "M0 0L24 24", false},
          {Msg::Jobs, "jobs", "M0 0L24 24", true}};
}

TEST(TabCell, PaddingBelowTheCentre) {
  struct Case {
    float height, top, bottom;
  };
  // The text line takes 1 of the height and the rest is split with 0.1 more than half on top. For
  // 1.5 the rest is 0.5, so 0.25 + 0.1 = 0.35 above and 0.15 below. With a height of 1 or less
  // nothing is left, and both stay 0 rather than going negative.
  for (const Case& c : std::vector<Case>{{1.5f, 0.35f, 0.15f}, {2.0f, 0.6f, 0.4f}, {1.0f, 0, 0}, {0.5f, 0, 0}}) {
    const tabs::CellPadding p = tabs::cell_padding(c.height);
    EXPECT_NEAR(p.top, c.top, 1e-6) << c.height;
    EXPECT_NEAR(p.bottom, c.bottom, 1e-6) << c.height;
  }
}

TEST(TabCell, IconsAndLabels) {
  const auto t = three();
  // The first flag marks the active tab, which turns accent and bold. The second makes the cell
  // interactive: without it there is neither an id nor a click handler.
  const Element<Msg> plain = tabs::tab_cell<Msg>(theme(), "p", t[0], false, false, 1.5f);
  EXPECT_FALSE(plain.attrs.id);
  EXPECT_FALSE(plain.handlers.on_click);
  ASSERT_EQ(count(plain), 1u);
  EXPECT_EQ(at(plain, {0}).attrs.color, theme().muted);
  EXPECT_FALSE(at(plain, {0}).attrs.bold);

  const Element<Msg> icon = tabs::tab_cell<Msg>(theme(), "p", t[1], true, true, 1.5f);
  ASSERT_EQ(count(icon), 2u);
  EXPECT_EQ(at(icon, {0}).tag(), Tag::Icon);
  EXPECT_EQ(at(icon, {0}).attrs.padding.right, 0.8f);
  EXPECT_EQ(at(icon, {0}).attrs.color, theme().accent);
  EXPECT_TRUE(at(icon, {1}).attrs.bold);
  EXPECT_EQ(icon.handlers.on_click, Msg::Files);

  const Element<Msg> only = tabs::tab_cell<Msg>(theme(), "p", t[2], false, true, 1.5f);
  ASSERT_EQ(count(only), 1u);
  EXPECT_EQ(at(only, {0}).tag(), Tag::Icon);
  // The 0.8 to the right of an icon separates it from a label, so an icon that stands alone has
  // none.
  EXPECT_EQ(at(only, {0}).attrs.padding.right, 0.0f);

  // icon_only without an icon is ignored.
  const Tab<Msg> no_icon{Msg::Jobs, "jobs", std::nullopt, true};
  const Element<Msg> label = tabs::tab_cell<Msg>(theme(), "p", no_icon, false, true, 1.5f);
  ASSERT_EQ(count(label), 1u);
  EXPECT_EQ(text(at(label, {0})), "jobs");
}

TEST(TabBar, PillAroundTheActiveCell) {
  const auto t = three();
  for (std::size_t active : {0u, 1u, 2u}) {
    const Element<Msg> bar = tabs::tab_bar<Msg>(theme(), "page-tabs", t, active, 1.5f);
    const Element<Msg>& stack = at(bar, {0});
    ASSERT_EQ(stack.tag(), Tag::Stack);
    const Element<Msg>& bottom = at(stack, {0});
    const Element<Msg>& top = at(stack, {1});
    EXPECT_TRUE(top.attrs.ignore_layers);
    for (std::size_t i = 0; i < 3; ++i) {
      const Element<Msg>& slot = at(bottom, {i});
      // In the bottom layer the active cell sits one level deeper, inside the pill; the other
      // cells are direct children.
      const Element<Msg>& cell = i == active ? at(slot, {0}) : slot;
      if (i == active) {
        // The pill's id does not contain the tab, so it is the same element whichever tab is
        // active, and its move from one to another can be animated.
        EXPECT_EQ(slot.attrs.id, id_of("page-tabs", "pill"));
        EXPECT_EQ(slot.attrs.animate, 0.15f);
        EXPECT_EQ(slot.attrs.background, theme().surface_alt);
      }
      EXPECT_EQ(cell.attrs.opacity, 0.0f);
      EXPECT_EQ(cell.attrs.id, id_of("page-tabs", "tab", t[i].label)) << i;
      // The ids are already used by the bottom layer, and a second copy here would give two
      // elements the same one.
      EXPECT_FALSE(at(top, {i}).attrs.id);
      EXPECT_FALSE(at(top, {i}).attrs.opacity);
    }
  }
  // An active index past the list: no pill, every tab inactive.
  const Element<Msg> none = tabs::tab_bar<Msg>(theme(), "page-tabs", t, 7, 2.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    // Without a pill each slot is the cell itself, so the path ends at {0, 0, i} for every tab.
    const Element<Msg>& cell = at(none, {0, 0, i});
    EXPECT_EQ(cell.attrs.id, id_of("page-tabs", "tab", t[i].label));
    // The last child is the label, or the icon for the tab that shows nothing else.
    EXPECT_FALSE(at(cell, {count(cell) - 1}).attrs.bold);
  }
}

}  // namespace
