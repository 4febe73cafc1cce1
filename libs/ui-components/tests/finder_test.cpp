// The finder: its updates, its key bindings and the overlay's parts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/finder.hpp>

#include "tree.hpp"

namespace {

using namespace widgets_test;
using gfx::input::KeyCode;
using ui::element::Size;
using namespace ui_components::finder;
using M = FinderMsg;

// Sends messages to a FinderState and inspects the element tree its view returns, with no window
// running. Sections and open states are built by hand, then content steps through the modal's
// wrappers to the column holding the field and the list. The paths passed to at are child indices
// and texts are compared in order, so a change in the layout's nesting or order means updating
// them here.
FinderSection ready(std::string title, std::size_t rows) {
  std::vector<FinderRow> r;
  for (std::size_t i = 0; i < rows; ++i) r.push_back({"row" + std::to_string(i), "", "1 KB"});
  return {FinderStatus::Ready{std::move(r)}, std::move(title)};
}

// Fills the fields by position, so it depends on FinderState declaring query, selected and open in
// that order.
FinderState open_with(std::string query, std::size_t selected = 0) {
  return {std::move(query), selected, true};
}

// The content column inside the modal shell.
const Element<M>& content(const Element<M>& v) { return at(v, {1, 1, 0}); }

// An empty result means the key is not bound at all, which the test without rows relies on for
// Enter.
std::optional<M> binding(const Element<M>& field, KeyCode code) {
  for (const auto& [combo, msg] : keys(field)) {
    if (combo == key(code)) return msg;
  }
  return std::nullopt;
}

TEST(FinderState, Updates) {
  // Starts at row 4 so that the reset to 0 by a new query can be seen.
  FinderState s = open_with("", 4);
  EXPECT_EQ(s.update(M::Query{"rep"}), FinderOutput{FinderOutput::Search{"rep"}});
  EXPECT_EQ(s.query, "rep");
  EXPECT_EQ(s.selected, 0u);
  s.selected = 3;
  // The same text again asks for no search but still selects the first row.
  EXPECT_EQ(s.update(M::Query{"rep"}), std::nullopt);
  EXPECT_EQ(s.selected, 0u);
  EXPECT_EQ(s.update(M::Select{2}), std::nullopt);
  EXPECT_EQ(s.selected, 2u);
  EXPECT_TRUE(s.open);
  // update knows nothing of the rows, so the index is handed on as it came; opening also closes
  // the finder.
  EXPECT_EQ(s.update(M::Open{2}), FinderOutput{FinderOutput::Open{2}});
  EXPECT_FALSE(s.open);
  // Reopened by hand, as Open has just closed it and Close would otherwise change nothing.
  s.open = true;
  EXPECT_EQ(s.update(M::Close{}), std::nullopt);
  EXPECT_FALSE(s.open);
}

TEST(FinderView, ClosedShowsNothing) {
  FinderState s;
  EXPECT_FALSE(s.view(theme(), {}, false, 100, 30, 0));
}

TEST(FinderView, SelectionIsKeptWithinTheRows) {
  const std::vector<FinderSection> sections{ready("files", 3)};
  // Row 7 of 3 is treated as row 2, the last: Up then selects 1, Down stays at 2 without wrapping,
  // and Enter opens 2.
  const auto v = open_with("a", 7).view(theme(), sections, false, 100, 30, 0);
  ASSERT_TRUE(v);
  const Element<M>& field = at(content(*v), {0});
  EXPECT_EQ(field.attrs.id, id_of("finder-input"));
  EXPECT_TRUE(field.attrs.autofocus);
  EXPECT_EQ(std::get<ui::element::kind::Input<M>>(field.kind).placeholder, "search everything…");
  EXPECT_EQ(binding(field, KeyCode::Escape), M{M::Close{}});
  EXPECT_EQ(binding(field, KeyCode::Up), M{M::Select{1}});
  EXPECT_EQ(binding(field, KeyCode::Down), M{M::Select{2}});
  EXPECT_EQ(binding(field, KeyCode::Enter), M{M::Open{2}});
  // The list: a header and three rows; the third is drawn selected.
  const Element<M>& scroll = at(content(*v), {1});
  EXPECT_EQ(scroll.attrs.id, id_of("finder-rows"));
  EXPECT_EQ(scroll.attrs.height, Size::Fixed(4.0f));
  EXPECT_EQ(scroll.attrs.rare().scroll_to, ui::element::ScrollTo::Reveal({0, 3, 1, 1}));
  const Element<M>& list = at(scroll, {0});
  EXPECT_TRUE(at(list, {0}).attrs.bold);
  for (std::size_t n = 0; n < 3; ++n) {
    // Child 0 is the header, hence the shift by one; ids and messages still count from 0.
    const Element<M>& row = at(list, {n + 1});
    EXPECT_EQ(row.attrs.id, id_of("finder-row", std::uint64_t{n}));
    EXPECT_EQ(row.handlers.on_click, M{M::Open{n}});
    EXPECT_EQ(row.attrs.selected, n == 2);
  }
  // The query typed into the field becomes a Query message.
  const auto& input = std::get<ui::element::kind::Input<M>>(field.kind);
  EXPECT_EQ((*input.on_input)("ab"), M{M::Query{"ab"}});
}

TEST(FinderView, NoRowsNoEnter) {
  const std::vector<FinderSection> sections{ready("files", 0)};
  const auto v = open_with("zzz").view(theme(), sections, false, 100, 30, 0);
  ASSERT_TRUE(v);
  const Element<M>& field = at(content(*v), {0});
  // With no rows both arrows stay at 0, so the unsigned index can't wrap below zero.
  EXPECT_EQ(binding(field, KeyCode::Up), M{M::Select{0}});
  EXPECT_EQ(binding(field, KeyCode::Down), M{M::Select{0}});
  EXPECT_EQ(binding(field, KeyCode::Enter), std::nullopt);
  // The section's title is missing from the texts: a ready section without rows shows no header.
  EXPECT_EQ(texts(content(*v)), (std::vector<std::string>{"no matches", "↑↓ move · enter open · esc close",
                                                          "0 results"}));
}

TEST(FinderView, StatusTexts) {
  struct Case {
    std::string name;
    std::string query;
    std::vector<FinderSection> sections;
    bool searching;
    std::vector<std::string> texts;  // of the content
  };
  std::vector<Case> cases;
  // A query of blanks only counts as empty and wins over both the ready rows and the running
  // search.
  cases.push_back({"blank query while searching", "  \t", {ready("files", 2)}, true, {"type to search"}});
  // A failed section adds its own line and still leaves room for the no matches text.
  cases.push_back({"failed",
                   "x",
                   {{FinderStatus::Failed{"timeout"}, "files"}},
                   false,
                   {"✕ files: failed: timeout", "no matches", "↑↓ move · enter open · esc close", "0 results"}});
  // A section that is still loading holds back the no matches text, even when no search is
  // reported.
  cases.push_back({"loading", "x", {{FinderStatus::Loading{}, "files"}}, false,
                   {"↑↓ move · enter open · esc close", "0 results"}});
  cases.push_back({"searching", "x", {{FinderStatus::Loading{}, "files"}}, true,
                   {"↑↓ move · enter open · esc close", "searching…"}});
  // Once there are rows, their count takes the place of the searching text.
  cases.push_back({"results while searching", "x", {ready("files", 2)}, true,
                   {"files", "row0", "1 KB", "row1", "1 KB", "↑↓ move · enter open · esc close", "2 results"}});
  for (const Case& c : cases) {
    FinderState s = open_with(c.query);
    const auto v = s.view(theme(), c.sections, c.searching, 100, 30, 0);
    ASSERT_TRUE(v) << c.name;
    EXPECT_EQ(texts(content(*v)), c.texts) << c.name;
  }
  // The failure line is in the danger colour.
  FinderState s = open_with("x");
  const std::vector<FinderSection> failed{{FinderStatus::Failed{"timeout"}, "files"}};
  const auto v = s.view(theme(), failed, false, 100, 30, 0);
  EXPECT_EQ(at(content(*v), {1, 0, 0}).attrs.color, theme().danger);
}

TEST(FinderView, Sizes) {
  struct Case {
    float width, panel;
  };
  // Width 50 loses 8, width 100 is capped at 72, and width 20 stays at 20 rather than dropping to
  // 12.
  for (const Case& c : std::vector<Case>{{20, 20}, {50, 42}, {100, 72}}) {
    EXPECT_EQ(panel_width(c.width), c.panel) << c.width;
    const auto v = open_with("").view(theme(), {}, false, c.width, 30, 0);
    EXPECT_EQ(content(*v).attrs.width, Size::Fixed(c.panel));
  }
  // A view of height 12 still gets 3 lines, one of 30 leaves room for 19, and a list of 2 takes no
  // more than it needs.
  EXPECT_EQ(list_height(40, 12), 3.0f);
  EXPECT_EQ(list_height(40, 30), 19.0f);
  EXPECT_EQ(list_height(2, 30), 2.0f);
  // The modal sits two cells from the top.
  const auto v = open_with("").view(theme(), {}, false, 100, 30, 0);
  EXPECT_EQ(at(*v, {0}).attrs.height, Size::Fixed(2.0f));
  EXPECT_EQ(at(*v, {1, 1}).attrs.id, id_of("finder-modal"));
}

TEST(FinderView, ProgressBarEasesAcross) {
  // Track 70 in a panel of 72; bar 19.6.
  EXPECT_EQ(progress_offset(70, 19.6f, 0), 0.0f);
  // The bar can travel 70 - 19.6 = 50.4, and u is 0.9 times the time, so half of that is 25.2.
  EXPECT_NEAR(progress_offset(70, 19.6f, 0.5f / 0.9f), 25.2f, 1e-3);  // halfway at u = 0.5
  const std::vector<FinderSection> loading{{FinderStatus::Loading{}, "files"}};
  const auto v = open_with("x").view(theme(), loading, true, 100, 30, 0);
  // While searching, the content's second child is the progress bar; in the tests without a search
  // the list has that place.
  const Element<M>& bar = at(content(*v), {1});
  EXPECT_EQ(bar.attrs.height, Size::Fixed(1.0f));
  EXPECT_EQ(at(bar, {0}).attrs.width, Size::Fixed(70.0f));
  // 19.6 is 28% of the track's 70, compared with a tolerance because it is a computed float.
  EXPECT_NEAR(at(bar, {0, 1}).attrs.width.value, 19.6f, 1e-5);
  EXPECT_EQ(at(bar, {0, 1}).attrs.background, theme().accent);
}

}  // namespace
