// The modal shell, the modal header, select rows, dialogs, form fields and
// the confirm bar.
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/button.hpp>
#include <ui-components/confirm.hpp>
#include <ui-components/dialog.hpp>
#include <ui-components/page.hpp>
#include <ui/element/build.hpp>

#include "tree.hpp"

namespace {

using namespace widgets_test;
using gfx::input::KeyCode;
using ui::element::Size;
using ui_components::dialog::Dialog;
namespace b = ui::element::build;
namespace page = ui_components::page;

// Builds modal panels, headers, select rows, dialogs, form fields and the confirm bar, then checks
// the resulting element trees without running any events. Elements are reached by paths of child
// indexes, so adding or moving a child in a widget shifts the paths used here. Where sizes or
// positions matter, the tree is also laid out and the same kind of path picks the rectangle. The
// two message values only show which action an element carries.
enum class Msg { Close, Ok };


TEST(ModalShell, PanelInTheUpperThirdOrAtItsOffset) {
  // Without an offset the shell places the panel itself; with one, the panel starts exactly at
  // that height.
  for (const std::optional<float> top : {std::optional<float>{}, std::optional<float>{3.0f}}) {
    const Element<Msg> shell =
        page::modal_shell(theme(), "x", top, b::text<Msg>("body").height(Size::Fixed(6)));
    EXPECT_EQ(shell.attrs.id, id_of("x", "scrim"));
    EXPECT_EQ(shell.attrs.background, theme().scrim);
    EXPECT_EQ(shell.attrs.animate, 0.12f);
    // The path leads to the second child of the shell and then to the second child of that one.
    // The panel carries the plain id, the shell around it the scrim's.
    const Element<Msg>& panel = at(shell, {1, 1});
    EXPECT_EQ(panel.attrs.id, id_of("x"));
    EXPECT_EQ(panel.attrs.animate, 0.18f);
    EXPECT_EQ(panel.attrs.rare().appear_from, (ui::element::Vec2{0, 1.5f}));

    const ui::layout::LNode n = lay_out(shell, 100, 30);
    const gfx::geom::Rect p = node_at(n, {1, 1}).rect;
    EXPECT_EQ(p.h, 6.0f);
    if (top) {
      EXPECT_EQ(p.y, 3.0f);
    } else {
      // With a height of 30 and a panel of 6, 24 cells are free: 8 go above and 16 below. The
      // comparison allows for float rounding.
      EXPECT_NEAR(30 - p.y - p.h, 2 * p.y, 1e-4);  // twice as much free height below
    }
  }
}

TEST(ModalHeader, EscCloseHint) {
  const Element<Msg> h = page::modal_header<Msg>(theme(), "x", "rename", Msg::Close);
  EXPECT_EQ(texts(h), (std::vector<std::string>{"rename", "esc close"}));
  EXPECT_EQ(at(h, {0}).attrs.color, theme().accent);
  // The close element is child 2 although the header yields only two texts, so a child without
  // text also takes up an index.
  EXPECT_EQ(at(h, {2}).attrs.id, id_of("x", "close"));
  EXPECT_EQ(at(h, {2}).handlers.on_click, Msg::Close);
}

TEST(SelectRow, EmptyPartsAndSelection) {
  const Element<Msg> no_sub = page::select_row<Msg>(theme(), "a.txt", "", "3 KB", false);
  ASSERT_EQ(count(no_sub), 3u);
  // An empty subtitle leaves a spacer in its place, which pushes the detail to the right. An empty
  // detail is dropped altogether, hence three children here and two below.
  EXPECT_EQ(at(no_sub, {1}).tag(), Tag::Spacer);
  // The detail keeps to the right edge, inside the padding.
  const ui::layout::LNode n = lay_out(no_sub, 40, 1);
  const gfx::geom::Rect d = node_at(n, {2}).rect;
  // The row is 40 wide and keeps one cell of padding, so the detail must end at 39.
  EXPECT_NEAR(d.x + d.w, 39.0f, 1e-4);

  const Element<Msg> no_detail = page::select_row<Msg>(theme(), "a.txt", "docs", "", true);
  ASSERT_EQ(count(no_detail), 2u);
  EXPECT_EQ(no_detail.attrs.background, theme().surface);
  EXPECT_EQ(at(no_detail, {0}).attrs.color, theme().accent);
  EXPECT_TRUE(at(no_detail, {0}).attrs.bold);
  // With no detail beside it, the subtitle takes all the remaining width.
  EXPECT_EQ(at(no_detail, {1}).attrs.width, Size::Fill(1.0f));
  EXPECT_FALSE(no_sub.attrs.background);
}

// Sets only the title, close message, id and width. The other fields keep their defaults, which
// the tests for bare panels and child positions depend on.
Dialog<Msg> dialog(float width) {
  return Dialog<Msg>{.title = "new folder", .on_close = Msg::Close, .id = "x", .width = width};
}

TEST(Dialog, PanelWidthWithinTheView) {
  struct Case {
    float preferred, view, width;
  };
  // The panel leaves four cells of the view free: a view of 40 gives 36, a view of 100 leaves the
  // preferred 56, and a view of 2 would give -2 and is held at 0.
  for (const Case& c : std::vector<Case>{{56, 40, 36},
                                         {56, 100, 56},
                                         {56, 2, 0}}) {  // never negative in a tiny view
    const Element<Msg> v = dialog(c.preferred).view(theme(), c.view);
    EXPECT_EQ(at(v, {1, 1, 0}).attrs.width, Size::Fixed(c.width)) << c.view;
  }
}

TEST(Dialog, PartsAndCloseMessages) {
  const Element<Msg> bare = dialog(56).view(theme(), 100);
  const Element<Msg>& panel = at(bare, {1, 1, 0});
  ASSERT_EQ(count(panel), 1u);  // the header alone: no subtitle, error or actions
  EXPECT_EQ(bare.attrs.id, id_of("x", "scrim"));
  EXPECT_EQ(at(bare, {1, 1}).attrs.id, id_of("x"));
  EXPECT_EQ(at(panel, {0, 2}).attrs.id, id_of("x", "close"));
  EXPECT_EQ(click_outside(panel), Msg::Close);
  // Escape is the panel's only key binding, and it sends the same message as a click outside.
  ASSERT_EQ(keys(panel).size(), 1u);
  EXPECT_EQ(keys(panel)[0].first, key(KeyCode::Escape));
  EXPECT_EQ(keys(panel)[0].second, Msg::Close);
  EXPECT_EQ(panel.attrs.rare().border, theme().accent);

  // With every part present the panel's children are header 0, subtitle 1, body 2, error 3 and
  // actions 4. The checks below use these indexes.
  Dialog<Msg> full = dialog(56).with_subtitle("in /docs");
  full.body.push_back(b::text<Msg>("name"));
  full.actions.push_back(b::button("ok", Msg::Ok));
  full.actions.push_back(b::button("cancel", Msg::Close));
  full.error = "exists";
  full.top = 4.0f;
  // The view is built from the moved dialog, so it must not be used again afterwards.
  const Element<Msg> v = std::move(full).view(theme(), 100);
  const Element<Msg>& p = at(v, {1, 1, 0});
  // A set top turns the space above the panel into a fixed height.
  EXPECT_EQ(at(v, {0}).attrs.height, Size::Fixed(4.0f));
  EXPECT_EQ(texts(p), (std::vector<std::string>{"new folder", "esc close", "in /docs", "name", "exists",
                                                "ok", "cancel"}));
  EXPECT_EQ(at(p, {1}).attrs.color, theme().muted);
  EXPECT_TRUE(std::get<ui::element::kind::Text>(at(p, {1}).kind).wrap);
  EXPECT_EQ(at(p, {3}).attrs.color, theme().danger);
  EXPECT_EQ(at(p, {4}).attrs.justify, ui::element::Justify::End);
}

// The action row fits its tallest action: a row of plain buttons is one
// cell high, and a primary button beside them keeps its label's cell.
TEST(Dialog, ActionRowFitsItsActions) {
  for (const bool primary : {false, true}) {
    Dialog<Msg> d = dialog(56);
    d.actions.push_back(b::button("cancel", Msg::Close));
    if (primary) {
      d.actions.push_back(ui_components::button::primary_button<Msg>(theme(), "ok", "create", Msg::Ok));
    } else {
      d.actions.push_back(b::button("ok", Msg::Ok));
    }
    const Element<Msg> v = std::move(d).view(theme(), 100);
    const ui::layout::LNode n = lay_out(v, 100, 30);
    // The actions are child 1 of the panel because this dialog has no subtitle, body or error;
    // adding one would shift the path. The reference points into the layout tree, which must
    // outlive it.
    const ui::layout::LNode& actions = node_at(n, {1, 1, 0, 1});
    const gfx::geom::Rect cancel = node_at(actions, {0}).rect;
    // The primary button makes the row two cells high, while the plain button beside it stays at
    // one.
    EXPECT_EQ(actions.rect.h, primary ? 2.0f : 1.0f) << primary;
    EXPECT_EQ(cancel.h, 1.0f);
    if (primary) {
      const gfx::geom::Rect label = node_at(actions, {1, 0}).rect;
      EXPECT_EQ(label.h, 1.0f);
      // Equal heights alone would not show this: in a two-cell row the labels could still sit on
      // different lines.
      EXPECT_EQ(label.y, cancel.y);  // the two labels on one line
    }
  }
}

TEST(FormField, LabelOverAFilledField) {
  // The callback is there only because a text input needs one; no typing is simulated. The input
  // is passed without a size, so the width and height checked below come from the form field.
  const Element<Msg> f = ui_components::dialog::form_field_h(
      theme(), "name", b::text_input<Msg>("", [](const std::string&) { return Msg::Ok; }), 3.0f);
  EXPECT_EQ(f.attrs.gap, 0.5f);
  EXPECT_EQ(at(f, {0}).attrs.color, theme().muted);
  EXPECT_EQ(at(f, {1}).tag(), Tag::Input);
  EXPECT_EQ(at(f, {1}).attrs.width, Size::Fill(1.0f));
  EXPECT_EQ(at(f, {1}).attrs.height, Size::Fixed(3.0f));
}

TEST(ConfirmBar, YesFocusedNoOnEscape) {
  using ui_components::confirm::ConfirmMsg;
  const Element<ConfirmMsg> bar = ui_components::confirm::confirm_bar(theme(), "delete a.txt?");
  EXPECT_EQ(texts(bar), (std::vector<std::string>{"!", "delete a.txt?", "yes", "no"}));
  EXPECT_EQ(bar.attrs.rare().border, theme().warning);
  // The buttons are children 3 and 4 although only two texts come before theirs, so a child
  // without text also counts in the path.
  const Element<ConfirmMsg>& yes = at(bar, {3});
  const Element<ConfirmMsg>& no = at(bar, {4});
  EXPECT_EQ(yes.attrs.id, id_of("confirm-yes"));
  // Only one button asks for focus, so a key press that activates the focused button means yes
  // until the focus is moved.
  EXPECT_TRUE(yes.attrs.autofocus);
  EXPECT_EQ(std::get<ui::element::kind::Button<ConfirmMsg>>(yes.kind).msg, ConfirmMsg::Yes);
  EXPECT_EQ(no.attrs.id, id_of("confirm-no"));
  EXPECT_FALSE(no.attrs.autofocus);
  EXPECT_EQ(std::get<ui::element::kind::Button<ConfirmMsg>>(no.kind).msg, ConfirmMsg::No);
  // Escape answers "no", like every other overlay's Escape.
  ASSERT_EQ(keys(bar).size(), 1u);
  EXPECT_EQ(keys(bar)[0].first, key(KeyCode::Escape));
  EXPECT_EQ(keys(bar)[0].second, ConfirmMsg::No);
}

}  // namespace
