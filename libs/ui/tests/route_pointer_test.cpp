// Routing of the pointer, the wheel and dropped files through the runtime:
// clicks, drags and their slop, scroll bars, flings, the wheel's latch and
// dominant axis, swipes and drops.
#include <cmath>

#include <gtest/gtest.h>

#include "runtime_harness.hpp"

using namespace harness;
using ui::runtime::KeyCombo;

namespace {

std::optional<Msg> drop_png(const std::string& path) {
  if (path.ends_with(".png")) return "image:" + path;
  return std::nullopt;
}

// Row 0: button A. Rows 1 to 10: the list "list" (20 wide, 40 rows of one
// cell, row 5 a clickable text) beside "wide", a horizontal view 15 wide
// over 60 columns, and "plain", a view without an id. Row 11: a text.
Element<Msg> page(TestApp& app, float, float) {
  auto rows = column<Msg>();
  for (int i = 0; i < 40; ++i) {
    if (i == 5) {
      rows.child(text<Msg>("row five text").height(Size::Fixed(1)).on_click("row:5"));
    } else {
      rows.child(spacer<Msg>().height(Size::Fixed(1)).width(Size::Fill(1)).on_click("row:" + std::to_string(i)));
    }
  }
  auto list = scroll(std::move(rows)).id("list").width(Size::Fixed(20)).height(Size::Fixed(10));
  if (app.modal) list.hide_bars();
  auto wide = scroll(row<Msg>().child(spacer<Msg>().width(Size::Fixed(60)).height(Size::Fixed(10))))
                  .id("wide")
                  .horizontal()
                  .width(Size::Fixed(15))
                  .height(Size::Fixed(10));
  auto plain = scroll(column<Msg>().child(spacer<Msg>().height(Size::Fixed(30)).width(Size::Fixed(5))))
                   .width(Size::Fixed(5))
                   .height(Size::Fixed(10));
  return column<Msg>()
      .key(KeyCombo::AltKey(KeyCode::Left), "back")
      .key(KeyCombo::AltKey(KeyCode::Right), "forward")
      .on_file_drop([](const std::string& p) { return std::optional<Msg>("page:" + p); })
      .child(button("A", Msg("click:a"))
                 .id("a")
                 .width(Size::Fixed(6))
                 .height(Size::Fixed(1))
                 .on_focus("focus:a")
                 .on_click_outside("outside:a")
                 .on_file_drop(drop_png))
      .child(row<Msg>().height(Size::Fixed(10)).child(std::move(list)).child(std::move(wide)).child(std::move(plain)))
      .child(text<Msg>("selectable text here").height(Size::Fixed(1)));
}

Key list() { return id("list"); }
float list_y(Driver& d) { return d.core().offset_of(list()).y; }

// Frames without input, for time to pass.
void idle(Driver& d, int frames) {
  for (int i = 0; i < frames; ++i) d.frame({});
}

}  // namespace

TEST(RoutePointer, ClicksAndClicksOutside) {
  Driver d(page);
  // A press and a release inside: the activation, then focus.
  EXPECT_EQ(d.send({down(2, 0), up(2, 0)}), (Msgs{"click:a", "focus:a"}));
  // A double click is two clicks.
  EXPECT_EQ(d.send({down(2, 0), up(2, 0)}), (Msgs{"click:a"}));
  EXPECT_EQ(d.send({down(3, 0), up(3, 0)}), (Msgs{"click:a"}));
  // Released outside the pressed element: no activation, but the click
  // outside of the topmost region that does not hold the point.
  EXPECT_EQ(d.send({down(2, 0), up(9, 0)}), (Msgs{"outside:a"}));
  EXPECT_EQ(d.send({down(30, 11), up(30, 11)}), (Msgs{"outside:a"}));
  // A click elsewhere: that element's activation; A keeps the focus.
  EXPECT_EQ(d.send({down(2, 3), up(2, 3)}), (Msgs{"row:2"}));
  EXPECT_EQ(d.focused(), id("a"));
}

namespace {

// Two buttons stacked half a cell off the cell grid, P over Q, in a box that
// answers clicks outside it, and a clickable element of width 0.
Element<Msg> off_grid(TestApp&, float, float) {
  return column<Msg>()
      .child(spacer<Msg>().width(Size::Fill(1)).height(Size::Fixed(0.5f)))
      .child(row<Msg>()
                 .height(Size::Fixed(2))
                 .padding(0, 0, 0, 0.5f)
                 .on_click_outside("outside:box")
                 .child(column<Msg>()
                            .width(Size::Fixed(6))
                            .child(button("P", Msg("click:p")).width(Size::Fixed(6)).height(Size::Fixed(1)))
                            .child(button("Q", Msg("click:q")).width(Size::Fixed(6)).height(Size::Fixed(1))))
                 .child(spacer<Msg>().width(Size::Fixed(4)).height(Size::Fixed(1)))
                 .child(spacer<Msg>().width(Size::Fixed(0)).height(Size::Fixed(1)).on_click("zero")));
}

}  // namespace

// In a window a position is a point and hits the rects that hold it. In the
// terminal it names a cell, and the cell rasterizer draws an element on
// every cell its rect touches, later ones over earlier ones: there a click
// hits the topmost region overlapping its cell.
TEST(RoutePointer, TerminalCellsHitEveryRegionTheyOverlap) {
  struct Case {
    bool window;
    float x, y;
    Msgs want;
  };
  const Case cases[] = {
      {false, 0, 0, {"click:p"}},       // P starts half a cell into this cell
      {false, 6, 0, {"click:p"}},       // and ends half a cell into this one
      {false, 3, 1, {"click:q"}},       // both touch it; Q is drawn over P
      {false, 3, 2, {"click:q"}},
      {false, 7, 1, {}},                // in the box, beside the buttons
      {false, 10, 0, {}},               // nothing of width 0 is ever hit
      {false, 3, 3, {"outside:box"}},
      {true, 0.2f, 0.2f, {"outside:box"}},
      {true, 0.7f, 0.7f, {"click:p"}},
      {true, 3, 1.4f, {"click:p"}},
      {true, 3, 1.6f, {"click:q"}},
      {true, 6.4f, 2.4f, {"click:q"}},
      {true, 6.6f, 1, {}},
      {true, 10.5f, 1, {}},
      {true, 3, 2.6f, {"outside:box"}},
  };
  for (const Case& c : cases) {
    Driver d(off_grid);
    if (c.window) {
      d.cell_px = gfx::geom::Vec2{16, 32};
      d.frame({});
    }
    EXPECT_EQ(d.send({down(c.x, c.y), up(c.x, c.y)}), c.want)
        << (c.window ? "window " : "terminal ") << c.x << ", " << c.y;
  }
}

TEST(RoutePointer, TheSlopTellsAClickFromADrag) {
  Driver d(page);
  // Within 1 cell it stays a click.
  EXPECT_EQ(d.send({down(5, 3), move(5.9f, 3.9f), up(5.9f, 3.9f)}), (Msgs{"row:2"}));
  EXPECT_EQ(list_y(d), 0);
  // At 1 cell it is a drag: the content follows the pointer, no click.
  d.send({down(5, 9)});
  EXPECT_EQ(d.send({move(5, 8)}), Msgs{});
  EXPECT_FLOAT_EQ(list_y(d), 1);
  EXPECT_EQ(d.send({move(5, 6)}), Msgs{});
  EXPECT_FLOAT_EQ(list_y(d), 3);
  EXPECT_EQ(d.send({up(5, 6)}), Msgs{});
}

TEST(RoutePointer, DraggingOverTextSelectsInsteadOfPanning) {
  Driver d(page);
  d.send({down(0, 6), move(8, 6)});
  EXPECT_EQ(list_y(d), 0);
  ASSERT_TRUE(d.core().screen_selection);
  EXPECT_EQ(d.core().selection_text, "row five");
  // Kept inside the list: the drag goes on past its right edge.
  d.send({move(38, 6)});
  EXPECT_EQ(d.core().selection_text, "row five text");
  d.send({up(38, 6)});
  EXPECT_FALSE(d.core().copy_selection);
  EXPECT_EQ(d.core().selection_text, "row five text");
}

TEST(RoutePointer, ScrollBarThumbFollowsThePointer) {
  Driver d(page);
  // The thumb is max(10 · 10 / 40, 1) = 2.5 long and travels 7.5 over 30.
  d.send({down(19, 1)});
  EXPECT_EQ(d.core().scrollbar_drag.axis, ui::runtime::DragAxis::Vertical);
  EXPECT_FALSE(d.core().press);
  d.send({move(19, 1 + 3.75f)});
  EXPECT_FLOAT_EQ(list_y(d), 15);
  d.send({move(19, 40)});
  EXPECT_FLOAT_EQ(list_y(d), 30);
  d.send({up(19, 40)});
  EXPECT_EQ(d.core().scrollbar_drag.axis, ui::runtime::DragAxis::None);
  // On the track the thumb's middle comes to the pointer.
  d.send({down(19, 2), up(19, 2)});
  d.send({down(19, 3)});
  EXPECT_FLOAT_EQ(d.core().scrollbar_drag.grab, 1.25f);
  d.send({move(19, 3)});
  EXPECT_FLOAT_EQ(list_y(d), (3 - 1.25f - 1) / 7.5f * 30);
  d.send({up(19, 3)});
  // The last column of "wide" fits vertically: a press there is no grab,
  // but one on its last row is.
  d.send({down(34, 5)});
  EXPECT_EQ(d.core().scrollbar_drag.axis, ui::runtime::DragAxis::None);
  d.send({up(34, 5)});
  d.send({down(22, 10)});
  EXPECT_EQ(d.core().scrollbar_drag.axis, ui::runtime::DragAxis::Horizontal);
  d.send({move(34, 10)});
  EXPECT_GT(d.core().offset_of(id("wide")).x, 0);
  d.send({up(34, 10)});
  // With hidden bars the last column is content: it clicks.
  d.app().modal = true;
  d.frame({});
  EXPECT_EQ(d.send({down(19, 1), up(19, 1)}).size(), 1u);
}

TEST(RoutePointer, FastReleaseFlingsSlowReleaseStops) {
  {
    Driver d(page);
    d.send({down(5, 9)});
    d.send({move(5, 7)});
    d.send({move(5, 5)});
    d.send({up(5, 5)});
    const float released = list_y(d);
    idle(d, 20);
    EXPECT_GT(list_y(d), released + 2) << "a fast release keeps scrolling";
  }
  {
    Driver d(page);
    d.send({down(5, 9)});
    d.send({move(5, 7)});
    d.send({move(5, 5)});
    idle(d, 8);  // over 0.1 s after the last move
    d.send({up(5, 5)});
    const float released = list_y(d);
    idle(d, 20);
    EXPECT_EQ(list_y(d), released) << "a slow release stops";
    EXPECT_FALSE(d.core().fling_velocities.contains(list()));
  }
  {
    // An overscrolled release springs back, not while held.
    Driver d(page);
    d.send({down(5, 2)});
    d.send({move(5, 6)});
    EXPECT_LT(list_y(d), 0);
    idle(d, 10);
    EXPECT_LT(list_y(d), 0);
    idle(d, 1);
    d.send({up(5, 6)});
    idle(d, 120);
    EXPECT_GE(list_y(d), 0);
    EXPECT_LT(list_y(d), 0.2f);
  }
}

TEST(RoutePointer, WheelLatchAndDominantAxis) {
  Driver d(page);
  d.send({wheel(5, 5, 0, 3)});
  EXPECT_EQ(d.core().wheel_targets.at(list()).y, 3);
  // Within 0.25 s the wheel stays with the list, wherever the pointer is.
  d.send({wheel(25, 5, 0, 3)});
  EXPECT_EQ(d.core().wheel_targets.at(list()).y, 6);
  idle(d, 60);
  EXPECT_FLOAT_EQ(list_y(d), 6);
  // After a pause the latch is gone; a vertical wheel over "wide" that
  // cannot scroll vertically scrolls it sideways.
  d.send({wheel(25, 5, 1, 3)});
  EXPECT_EQ(d.core().wheel_targets.at(id("wide")).x, 1);
  idle(d, 30);
  // The wheel never overscrolls.
  d.send({wheel(5, 5, 0, -100)});
  EXPECT_EQ(d.core().wheel_targets.at(list()).y, 0);
  idle(d, 30);
  // A view without an id is never wheeled; it keeps no offset.
  d.send({wheel(37, 5, 0, 3)});
  idle(d, 30);
  EXPECT_FLOAT_EQ(list_y(d), 0);
  EXPECT_EQ(d.core().scroll_offsets.size(), 2u);
}

TEST(RoutePointer, SwipeOfFourteenCells) {
  Driver d(page);
  // Horizontal wheel over the list, which cannot scroll sideways.
  EXPECT_EQ(d.send({wheel(5, 5, 7, 0)}), Msgs{});
  EXPECT_EQ(d.send({wheel(5, 5, 7, 0)}), (Msgs{"forward"}));
  EXPECT_EQ(d.send({wheel(5, 5, 7, 0)}), Msgs{}) << "once per swipe";
  idle(d, 20);
  EXPECT_EQ(d.send({wheel(5, 5, -10, 0), wheel(5, 5, -4, 0)}), (Msgs{"back"}));
  // Over "wide", which scrolls sideways, it is no swipe.
  idle(d, 20);
  EXPECT_EQ(d.send({wheel(25, 5, 20, 0)}), Msgs{});
}

TEST(RoutePointer, FileDropsGoToTheTopmostTaker) {
  Driver d(page);
  EXPECT_EQ(d.send(InputEvent::FileDrop{"/tmp/a.png"}), (Msgs{"image:/tmp/a.png"}));
  EXPECT_EQ(d.send(InputEvent::FileDrop{"/tmp/notes.txt"}), (Msgs{"page:/tmp/notes.txt"}));
}

TEST(RoutePointer, PointerHandlersCaptureThePointer) {
  Driver d([](TestApp&, float, float) -> Element<Msg> {
    return column<Msg>()
        .child(canvas<Msg>([](gfx::scene::Scene&, gfx::geom::Vec2, float) {})
                   .id("pad")
                   .width(Size::Fixed(10))
                   .height(Size::Fixed(4))
                   .on_pointer([](const Pointer& p) -> std::optional<Msg> {
                     static const char* phase[] = {"down", "move", "up", "hover"};
                     char buf[64];
                     std::snprintf(buf, sizeof buf, "%s %g %g", phase[static_cast<int>(p.phase)], p.pos.x, p.pos.y);
                     return Msg(buf);
                   }))
        .child(button("B", Msg("click:b")).id("b").width(Size::Fixed(6)).height(Size::Fixed(1)));
  });
  EXPECT_EQ(d.send({move(4, 1)}), (Msgs{"hover 2 1"}));
  // Captured: moves go to the canvas even outside it; x counts half cells.
  EXPECT_EQ(d.send({down(4, 1), move(2, 4), up(2, 4)}), (Msgs{"down 2 1", "move 1 4", "up 1 4"}));
  EXPECT_EQ(d.send({down(2, 4), up(2, 4)}), (Msgs{"click:b"}));
}
