// Widgets whose look is fixed, drawn and compared command by command.
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/badge.hpp>
#include <ui-components/confirm.hpp>
#include <ui-components/status.hpp>
#include <ui-components/titlebar.hpp>
#include <ui-components/toast.hpp>
#include <ui/element/build.hpp>

#include "lower_harness.hpp"
#include "tree.hpp"

namespace {

using gfx::geom::Affine2;
using gfx::geom::Path;
using gfx::geom::Rect;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;
using gfx::scene::TextStyle;
using widgets_test::theme;

// Builds the draw command list each widget should give by hand and compares it, in order, with the
// scene the runtime really makes. The helpers append to the expected scene in the form the
// lowering uses: a text is one command, while a canvas or an icon is a clip and a transform around
// its drawing, undone in reverse. Widgets go through two frames on one core so that appear
// animations are over, except where the first frame itself is under test. Coordinates are cells,
// so every expected position follows from paddings, gaps and text lengths.
TextStyle plain() { return TextStyle{}; }
TextStyle bold() {
  TextStyle s;
  s.bold = 1;
  return s;
}

void text(Scene& s, std::string t, float x, float y, gfx::geom::Color c, TextStyle style = plain()) {
  s.cmds.push_back(DrawCmd::Text{std::move(t), {x, y}, c, style});
}

// A canvas at `r`: its painter draws in square units, x doubled.
void canvas(Scene& s, Rect r, const ui::element::Painter& painter) {
  s.push_clip(r);
  // A painter's point (u, v) lands at (r.x + 2u, r.y + v). The painter is therefore told half the
  // width: a box 1.25 cells wide is 0.625 units to it, and its right edge comes back to 1.25.
  s.push_transform(Affine2{2, 0, 0, 1, r.x, r.y});
  (*painter)(s, {r.w / 2, r.h}, 10);
  s.pop_transform();
  s.pop_clip();
}

// A one-cell icon at (x, y): its 24-unit box is half a cell tall, centred.
void icon(Scene& s, float x, float y, std::string_view svg, gfx::geom::Color c) {
  // 24 units times k is half a cell of height, and times 2k a full cell of width. The 0.25 added
  // to y below splits the other half cell evenly above and below.
  const float k = 0.5f / 24;
  s.push_clip({x, y, 1, 1});
  s.push_transform(Affine2{2 * k, 0, 0, k, x, y + 0.25f});
  s.stroke_path(*Path::svg(svg), c, 2 * k * 1.6f);
  s.pop_transform();
  s.pop_clip();
}

template <class M>
Scene drawn(const ui::element::Element<M>& root, float w, float h) {
  ui::runtime::UiCore core;
  // The scene of this frame is dropped; the frame only gives the core its state at time 0. The
  // second must use the same core, or its animations would start afresh at 10.
  harness::frame(core, root, {w, h}, 0);
  return harness::frame(core, root, {w, h}, 10).scene;  // appear animations done
}

TEST(Scenes, Badge) {
  using ui_components::badge::BadgeTone;
  const auto e = ui_components::badge::badge<int>(theme(), "idle", BadgeTone::Neutral);
  Scene want;
  canvas(want, {0, 0, 0.6f, 1}, ui_components::badge::dot_painter(theme().muted));
  // The dot ends at 0.6, and half a cell later, at 1.1, the label starts.
  text(want, "idle", 1.1f, 0, theme().muted);
  EXPECT_EQ(drawn(e, 10, 1).cmds, want.cmds);
}

TEST(Scenes, StatCard) {
  const auto e = ui_components::status::stat_card<int>(theme(), "files", "12");
  Scene want;
  want.fill_rounded({0, 0, 20, 4}, theme().surface, theme().radius);
  text(want, "files", 1, 1, theme().muted);
  text(want, "12", 1, 2, theme().accent, bold());
  EXPECT_EQ(drawn(e, 20, 4).cmds, want.cmds);
}

TEST(Scenes, ConfirmBar) {
  const auto e = ui_components::confirm::confirm_bar(theme(), "delete?");
  ui::runtime::UiCore core;
  // The frame is taken directly, not through drawn(), because drawn() returns the second frame and
  // this one still has to show no focus.
  const Scene first = harness::frame(core, e, {40, 3}, 0).scene;
  Scene want;
  want.fill_rounded({0, 0, 40, 3}, theme().surface, theme().radius);
  want.border_rounded({0, 0, 40, 3}, theme().warning, theme().radius);
  text(want, "!", 1, 1, theme().warning, bold());
  text(want, "delete?", 3, 1, theme().text);
  // The button is its label plus two cells on each side: "yes" gives 3 + 4 = 7, from 25 to 32. One
  // cell on, "no" gives 2 + 4 = 6, from 33 to 39, which leaves one cell before the edge at 40.
  want.fill_rounded({25, 1, 7, 1}, theme().button, theme().radius);
  text(want, "yes", 27, 1, theme().text);
  want.fill_rounded({33, 1, 6, 1}, theme().button, theme().radius);
  text(want, "no", 35, 1, theme().text);
  EXPECT_EQ(first.cmds, want.cmds);
  // From the next build on "yes" shows the focus it took.
  const Scene second = harness::frame(core, e, {40, 3}, 0.1f).scene;
  Scene focused;
  // The first four commands are the bar's fill, its border, "!" and the question. Index 4 is the
  // plain fill of "yes", replaced here by an active fill and a border; the copy resumes at index 5
  // with its label.
  focused.cmds.assign(want.cmds.begin(), want.cmds.begin() + 4);
  focused.fill_rounded({25, 1, 7, 1}, theme().button_active, theme().radius);
  focused.border_rounded({25, 1, 7, 1}, theme().accent, theme().radius);
  focused.cmds.insert(focused.cmds.end(), want.cmds.begin() + 5, want.cmds.end());
  EXPECT_EQ(second.cmds, focused.cmds);
}

TEST(Scenes, ToastCard) {
  using namespace ui_components::toast;
  Toasts t;
  t.push(ToastKind::Success, "saved");
  const auto e = t.view(theme());
  ASSERT_TRUE(e);
  // A card 17 wide and 2 tall in the lower right corner, inside the padding.
  const Rect card{12, 2, 17, 2};
  Scene want;
  gfx::geom::Color shadow = theme().scrim;
  shadow.a *= 0.4f;
  want.shadow(card, shadow, theme().radius, 1.5f, {0, 0.5f});
  want.fill_rounded(card, theme().surface_alt, theme().radius);
  want.border_rounded(card, theme().surface_alt, theme().radius);
  icon(want, 13.5f, 2.5f, kind_icon(ToastKind::Success), theme().success);
  text(want, "saved", 15.5f, 2.5f, theme().text);
  // The cross takes the cell from 26.5 to 27.5, so it stands 1.5 cells from the card's right edge
  // at 29, just as the first icon stands 1.5 from the left edge at 12.
  icon(want, 26.5f, 2.5f, "M18 6L6 18M6 6l12 12", theme().muted);
  EXPECT_EQ(drawn(*e, 30, 5).cmds, want.cmds);
}

TEST(Scenes, WindowControls) {
  using namespace ui_components::titlebar;
  const auto e = TitleBar{}.controls(theme());
  Scene want;
  // Each light is 1.25 wide with half a cell between: 0.5 + 1.25 + 0.5 = 2.25, and 2.25 + 1.75 =
  // 4.
  canvas(want, {0.5f, 0, 1.25f, 1}, light_painter(MINIMIZE_COLOR));
  canvas(want, {2.25f, 0, 1.25f, 1}, light_painter(MAXIMIZE_COLOR));
  canvas(want, {4.0f, 0, 1.25f, 1}, light_painter(CLOSE_COLOR));
  EXPECT_EQ(drawn(e, 10, 1).cmds, want.cmds);
}

TEST(Scenes, Spinner) {
  const auto e = ui_components::status::spinner_ring<int>(theme());
  Scene want;
  // canvas() hands the painter 10, the same number drawn() uses as the time of its second frame.
  // The two must stay equal for a painter whose drawing changes with time.
  canvas(want, {0, 0, 4, 2}, ui_components::status::spinner_painter(theme().surface_alt, theme().accent));
  EXPECT_EQ(drawn(e, 4, 2).cmds, want.cmds);
}

}  // namespace
