// Every widget drawn once in a terminal of 100 by 30 cells: its texts land
// on the grid where the widget puts them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/badge.hpp>
#include <ui-components/button.hpp>
#include <ui-components/confirm.hpp>
#include <ui-components/dialog.hpp>
#include <ui-components/finder.hpp>
#include <ui-components/layout.hpp>
#include <ui-components/page.hpp>
#include <ui-components/shortcuts.hpp>
#include <ui-components/stats.hpp>
#include <ui-components/status.hpp>
#include <ui-components/tabs.hpp>
#include <ui-components/titlebar.hpp>
#include <ui-components/toast.hpp>
#include <ui/element/build.hpp>

#include "screen.hpp"
#include "tree.hpp"

namespace {

using namespace widgets_test;
using ui::element::Size;
namespace b = ui::element::build;

// Renders widgets through layout, lowering and the cell rasterizer, then searches the resulting
// rows for their texts. Each test builds an element tree, passes it to screen_rows for the default
// grid of 100 by 30, and gives expect_rows one entry per expected line. Texts in one entry must
// share a row, while order between entries is not checked, so tests that care compare row_of
// results themselves. The messages only give the handlers something to carry, as nothing is
// clicked here.
enum class Msg { A, B, Close };

// Each text is on the grid, and the texts of one entry share a row.
void expect_rows(const std::vector<std::string>& rows, std::vector<std::vector<std::string>> lines) {
  for (const auto& line : lines) {
    // The row is chosen by the first text alone, and row_of returns the topmost match. An entry
    // should therefore start with a text that does not occur higher up, or its other texts are
    // looked for in the wrong row.
    const int r = row_of(rows, line.front());
    // A failed ASSERT returns from this helper only. That keeps rows[r] from being indexed with -1
    // below, but the calling test carries on with its next statement.
    ASSERT_GE(r, 0) << line.front() << " not on\n" << dump(rows);
    for (const auto& t : line) EXPECT_NE(rows[r].find(t), std::string::npos) << t << "\n" << dump(rows);
  }
}

TEST(Screen, SmallBuilders) {
  using ui_components::badge::BadgeTone;
  std::vector<Element<Msg>> cards;
  for (const char* name : {"files", "cached", "pinned"}) {
    cards.push_back(ui_components::status::stat_card<Msg>(theme(), name, "12"));
  }
  const Element<Msg> page =
      b::column<Msg>()
          .child(ui_components::badge::badge<Msg>(theme(), "synced", BadgeTone::Success))
          .child(b::row<Msg>()
                     .height(Size::Fixed(2))
                     .child(ui_components::button::icon_button<Msg>(theme(), "theme", "M0 0L24 24", Msg::A, 2))
                     .child(ui_components::button::primary_button<Msg>(theme(), "save", "save", Msg::B)))
          .child(ui_components::layout::grid(cards, 100, 30, 1))
          .child(ui_components::status::empty_state<Msg>(theme(), "nothing here", "drop a file"))
          .child(ui_components::status::loading_state<Msg>(theme(), "loading files"));
  const auto rows = screen_rows(page);
  // The three card names stand in one entry, which requires the grid to lay the cards side by side
  // at this width; the single entries only have to be somewhere on the screen.
  expect_rows(rows, {{"synced"}, {"save"}, {"files", "cached", "pinned"}, {"nothing here"}, {"drop a file"},
                     {"loading files"}});
  EXPECT_LT(row_of(rows, "files"), row_of(rows, "nothing here"));
}

TEST(Screen, DialogWithAField) {
  ui_components::dialog::Dialog<Msg> d{.title = "new folder", .on_close = Msg::Close, .id = "mkdir", .width = 56};
  // with_subtitle is called on the moved dialog and its result assigned back, so d is whole again
  // before the body and actions are added.
  d = std::move(d).with_subtitle("in /docs");
  d.body.push_back(ui_components::dialog::form_field_h(
      theme(), "name", b::text_input<Msg>("reports", [](const std::string&) { return Msg::A; }), 3));
  d.actions.push_back(b::button("create", Msg::A));
  d.actions.push_back(b::button("cancel", Msg::Close));
  d.error = "a folder of that name exists";
  // The dialog is moved into view(), so its body, actions and error all have to be in place by
  // now. The 100 matches the width of the grid that screen_rows uses by default.
  const auto rows = screen_rows(std::move(d).view(theme(), 100));
  expect_rows(rows, {{"new folder", "esc close"}, {"in /docs"}, {"name"}, {"reports"},
                     {"a folder of that name exists"}, {"create", "cancel"}});
  // A third of the 30 rows is 10, so the title has to be in rows 0 to 9.
  EXPECT_LT(row_of(rows, "new folder"), 10);  // the upper third
}

TEST(Screen, ConfirmBarInItsShell) {
  const auto rows = screen_rows(ui_components::page::modal_shell(
      theme(), "confirm", std::nullopt, ui_components::confirm::confirm_bar(theme(), "delete report.pdf?")));
  // One entry holds all four texts, so the mark, the question and both buttons have to fit on a
  // single row inside the shell.
  expect_rows(rows, {{"!", "delete report.pdf?", "yes", "no"}});
}

TEST(Screen, TabsAndWindowControls) {
  using ui_components::tabs::Tab;
  const std::vector<Tab<Msg>> tabs{{Msg::A, "overview", std::nullopt, false},
                                   {Msg::B, "files", std::nullopt, false}};
  // The window controls send their own message type, and a row of Msg can only hold children of
  // Msg, hence the map() that turns whatever they send into Close. The filling spacer takes the
  // width left between the tabs and the controls.
  const Element<Msg> header =
      b::row<Msg>()
          .height(Size::Fixed(2))
          .child(ui_components::tabs::tab_bar<Msg>(theme(), "page-tabs", tabs, 1, 2))
          .child(b::spacer<Msg>().width(Size::Fill(1)))
          .child(ui_components::titlebar::TitleBar{}.controls(theme()).map([](auto) { return Msg::Close; }));
  const auto rows = screen_rows(header);
  // The controls are painted canvases with no text, so only the tab labels can be looked for in
  // the rows.
  expect_rows(rows, {{"overview", "files"}});
}

TEST(Screen, Toasts) {
  ui_components::toast::Toasts t;
  t.push(ui_components::toast::ToastKind::Success, "pinned report.pdf");
  t.push(ui_components::toast::ToastKind::Error, "upload failed: disk full");
  const auto rows = screen_rows(*t.view(theme()));
  expect_rows(rows, {{"pinned report.pdf"}, {"upload failed: disk full"}});
  EXPECT_LT(row_of(rows, "pinned"), row_of(rows, "upload failed"));  // newest at the bottom
  // Rows run from 0 to 29, so the newest toast has to be within the last five.
  EXPECT_GT(row_of(rows, "upload failed"), 24);
  // The offset counts bytes of the row, and one above 50 puts the text in the right part of the
  // 100 columns.
  EXPECT_GT(rows[row_of(rows, "upload failed")].find("upload"), 50u);
}

TEST(Screen, Finder) {
  using namespace ui_components::finder;
  FinderState s{"rep", 1, true};
  // One section is ready with two entries, the second without a path, and the other has failed.
  // The failed one shows its label and reason on one line and adds nothing to the count, which
  // stays "2 results".
  std::vector<FinderSection> sections{
      {FinderStatus::Ready{{{"report.pdf", "docs/report.pdf", "2.0 MB"}, {"reply.txt", "", "12 B"}}}, "files"},
      {FinderStatus::Failed{"timeout"}, "jobs"}};
  const auto rows = screen_rows(*s.view(theme(), sections, false, 100, 30, 0));
  expect_rows(rows, {{"rep"}, {"files"}, {"report.pdf", "docs/report.pdf", "2.0 MB"}, {"reply.txt", "12 B"},
                     {"✕ jobs: failed: timeout"}, {"↑↓ move · enter open · esc close", "2 results"}});
}

TEST(Screen, Shortcuts) {
  using namespace ui_components::shortcuts;
  // "d / del" is the longest key with 7 characters. With a gap of 2 after the key column, both
  // descriptions should begin 9 characters after the start of their keys, which the last check
  // compares.
  static constexpr Shortcut files[] = {{"enter", "open"}, {"d / del", "delete (confirms first)"}};
  static constexpr Shortcut everywhere[] = {{"?", "show these keys"}};
  const ShortcutSection sections[] = {{"files", files}, {"everywhere", everywhere}};
  const auto rows = screen_rows(shortcuts_overlay<Msg>(theme(), sections, Msg::Close, 100, 30));
  expect_rows(rows, {{"keyboard shortcuts", "esc close"}, {"enter", "open"}, {"d / del", "delete (confirms first)"},
                     {"everywhere"}, {"?", "show these keys"}});
  // The descriptions start in one column.
  EXPECT_EQ(rows[row_of(rows, "enter")].find("open") - rows[row_of(rows, "enter")].find("enter"),
            rows[row_of(rows, "d / del")].find("delete") - rows[row_of(rows, "d / del")].find("d / del"));
}

TEST(Screen, StatisticsLine) {
  ui_components::stats::Stats s;
  // A first frame always samples, so one call is enough to make line() return text.
  s.frame_at(ui_components::stats::Instant{}, [] { return std::optional<double>{0}; });
  const auto rows = screen_rows(b::text<Msg>(s.line()).into_element());
  // rfind with position 0 can only match at the start, which makes it a prefix test. What follows
  // the frame time is left open, since a heap piece may or may not come next.
  EXPECT_EQ(rows[0].rfind("view 0.00ms · frame 0.0ms", 0), 0u) << rows[0];
}

}  // namespace
