// The application runtime frame by frame: rebuilds after events that
// produced messages, the viewport pass, quitting, the window commands it
// passes on, the cursor and text-entry state, insets; and the build pass's
// clock, scroll requests and screen selection.
#include <gtest/gtest.h>

#include <ui/backend.hpp>

#include "runtime_harness.hpp"

using namespace harness;
using gfx::input::CursorShape;
using gfx::input::Insets;
using ui::element::ScrollTo;

namespace {

// Row 0: input "in"; row 1: input "in2"; row 2: button A; row 3: a text;
// then a view that reports its viewport.
Element<Msg> form(TestApp& app, float, float) {
  auto input = [&](const char* name) {
    return text_input<Msg>(app.value, [](const std::string& s) { return "input:" + s; })
        .id(name)
        .width(Size::Fixed(20))
        .height(Size::Fixed(1));
  };
  return column<Msg>()
      .child(input("in"))
      .child(input("in2"))
      .child(button("A", Msg("click:a")).id("a").width(Size::Fixed(6)).height(Size::Fixed(1)))
      .child(text<Msg>("plain text").height(Size::Fixed(1)))
      .child(scroll(column<Msg>().child(spacer<Msg>().height(Size::Fixed(float(app.value.size() + 3)))))
                 .id("vp")
                 .height(Size::Fixed(2))
                 .on_viewport([](const ScrollViewport& v) {
                   return std::optional<Msg>("viewport:" + std::to_string(int(v.content.y)));
                 }));
}

std::vector<WindowCmd> of_tag(const std::vector<WindowCmd>& cmds, std::uint8_t tag) {
  std::vector<WindowCmd> out;
  for (const WindowCmd& c : cmds) {
    if (c.tag == tag) out.push_back(c);
  }
  return out;
}

}  // namespace

TEST(Runtime, RebuildsOncePerEventWithMessages) {
  Driver d(form);
  // The first frame: its build, then the viewport message and one more.
  EXPECT_EQ(d.app().got, (Msgs{"viewport:3"}));
  EXPECT_EQ(d.app().views, 2);
  d.frame({});
  EXPECT_EQ(d.app().views, 3) << "a frame without input builds once";
  // Two events with messages, one without: two rebuilds and the frame's,
  // then one for the viewport message the typing caused.
  d.frame({down(2, 2), up(2, 2), move(30, 9), named(KeyCode::Tab), ch(U'x')});
  EXPECT_EQ(d.app().got, (Msgs{"viewport:3", "click:a", "input:x", "viewport:4"}));
  EXPECT_EQ(d.app().views, 3 + 2 + 1 + 1);
  EXPECT_EQ(d.app().ticks, 3);
}

TEST(Runtime, QuittingMidEvent) {
  Driver d(form);
  d.app().got.clear();
  d.app().quit_on = "input:a";
  const int ticks = d.app().ticks;
  d.send(named(KeyCode::Tab));
  EXPECT_EQ(d.frame({ch(U'a'), ch(U'b')}), std::nullopt);
  EXPECT_EQ(d.app().got, (Msgs{"input:a"})) << "nothing after the quitting message";
  EXPECT_EQ(d.app().ticks, ticks + 1) << "no tick in the frame that quit";
  // Tick may quit too.
  Driver t(form);
  t.app().quit_on_tick = true;
  EXPECT_EQ(t.frame({}), std::nullopt);
}

TEST(Runtime, WindowCommandsGoBackToTheBackend) {
  Driver d(form);
  d.app().queued = {{WindowCmd::DragWindow, 0}, {WindowCmd::Minimize, 0}, {WindowCmd::Minimize, 0},
                    {WindowCmd::ToggleMaximize, 0}, {WindowCmd::ToggleFullscreen, 0},
                    {WindowCmd::SetCursor, 1}, {WindowCmd::SetCursor, 2}, {WindowCmd::SetImeAllowed, 1}};
  d.frame({});
  // The application's first, duplicates dropped, at most 8: the frame's own
  // cursor command fits, its text-entry command (none changed) does not
  // come.
  EXPECT_EQ(d.cmds, (std::vector<WindowCmd>{{WindowCmd::DragWindow, 0}, {WindowCmd::Minimize, 0},
                                            {WindowCmd::ToggleMaximize, 0}, {WindowCmd::ToggleFullscreen, 0},
                                            {WindowCmd::SetCursor, 1}, {WindowCmd::SetCursor, 2},
                                            {WindowCmd::SetImeAllowed, 1}, {WindowCmd::SetCursor, 0}}));
  // When update quits in the viewport pass, the commands queued so far still
  // go out.
  d.frame({named(KeyCode::Tab)});
  d.app().queued = {{WindowCmd::DragWindow, 0}};
  d.app().quit_on = "viewport:4";
  EXPECT_EQ(d.frame({ch(U'x')}), std::nullopt);
  EXPECT_EQ(d.cmds, (std::vector<WindowCmd>{{WindowCmd::DragWindow, 0}}));
}

TEST(Runtime, TextEntryPermissionOnlyOnAChange) {
  Driver d(form);
  const auto ime = [&] { return of_tag(d.cmds, WindowCmd::SetImeAllowed); };
  Driver fresh(form);
  EXPECT_EQ(of_tag(fresh.cmds, WindowCmd::SetImeAllowed), (std::vector<WindowCmd>{{WindowCmd::SetImeAllowed, 0}}))
      << "the first frame always sends it";
  d.frame({});
  EXPECT_TRUE(ime().empty());
  d.frame({named(KeyCode::Tab)});
  EXPECT_EQ(ime(), (std::vector<WindowCmd>{{WindowCmd::SetImeAllowed, 1}}));
  d.frame({});
  EXPECT_TRUE(ime().empty());
  d.frame({named(KeyCode::Tab)});
  EXPECT_EQ(ime(), (std::vector<WindowCmd>{{WindowCmd::SetImeAllowed, 1}})) << "another input";
  d.frame({down(3, 1), up(3, 1)});
  EXPECT_EQ(ime(), (std::vector<WindowCmd>{{WindowCmd::SetImeAllowed, 1}})) << "a click into the focused input";
  d.frame({named(KeyCode::Tab)});
  EXPECT_EQ(ime(), (std::vector<WindowCmd>{{WindowCmd::SetImeAllowed, 0}})) << "a button";
}

TEST(Runtime, CursorShapeFollowsThePointer) {
  Driver d(form);
  const auto cursor = [&] { return of_tag(d.cmds, WindowCmd::SetCursor).at(0).payload; };
  EXPECT_EQ(cursor(), std::uint8_t(CursorShape::Default)) << "no pointer yet";
  const struct {
    float x, y;
    CursorShape want;
  } cases[] = {
      {3, 0, CursorShape::Text},     {3, 2, CursorShape::Pointer}, {3, 3, CursorShape::Text},
      {30, 3, CursorShape::Default}, {3, 4, CursorShape::Default},
  };
  for (const auto& c : cases) {
    d.frame({move(c.x, c.y)});
    EXPECT_EQ(cursor(), std::uint8_t(c.want)) << c.x << ", " << c.y;
  }
  // While a screen selection is dragged: text.
  d.frame({down(0, 3), move(5, 3), move(30, 9)});
  EXPECT_EQ(cursor(), std::uint8_t(CursorShape::Text));
}

TEST(Runtime, InsetsShiftEventsAndTheScene) {
  EXPECT_EQ(ui::app::shift_event(down(3, 4), -1, -2), down(2, 2));
  EXPECT_EQ(ui::app::shift_event(wheel(3, 4, 1, 1), 1, 1), wheel(4, 5, 1, 1));
  EXPECT_EQ(ui::app::shift_event(ch(U'x'), 5, 5), ch(U'x'));

  Driver d(form);
  ASSERT_TRUE(d.scene);
  const Scene plain = *d.scene;
  FrameCtx ctx;
  ctx.size = {42, 14};
  ctx.time = d.time;
  ctx.insets = {2, 1, 0, 1};
  const std::vector<InputEvent> events{down(4, 3), up(4, 3)};
  ctx.events = events;
  d.app().got.clear();
  const std::optional<Scene> s = d.rt.frame(ctx);
  EXPECT_EQ(d.app().got, (Msgs{"click:a"})) << "the click lands 2 left and 1 up";
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->cmds.empty());
  EXPECT_TRUE(s->cmds.front().get<gfx::scene::DrawCmd::PushTransform>());
  EXPECT_EQ(d.core().viewport_size, (std::pair<std::uint64_t, std::uint64_t>{40, 12}));
  // Without insets nothing moves.
  d.frame({});
  EXPECT_FALSE(d.scene->cmds.front().get<gfx::scene::DrawCmd::PushTransform>());
  EXPECT_FALSE(plain.cmds.front().get<gfx::scene::DrawCmd::PushTransform>());
}

TEST(Runtime, ClockIsClampedToATenthOfASecond) {
  Driver d(form);
  d.time += 5;
  d.frame({});
  EXPECT_FLOAT_EQ(d.core().dt, 0.1f);
  d.time -= 3;
  d.frame({});
  EXPECT_EQ(d.core().dt, 0);
}

TEST(Runtime, ResizingByWholeCellsDropsTheScreenSelection) {
  Driver d(form);
  d.frame({down(0, 3), move(6, 3)});
  ASSERT_EQ(d.core().selection_text, "plain t");
  d.size.x = 40.6f;
  d.frame({});
  EXPECT_TRUE(d.core().screen_selection) << "less than a cell";
  d.size.x = 41;
  d.frame({});
  EXPECT_FALSE(d.core().screen_selection);
  EXPECT_FALSE(d.core().selection_text);
}

TEST(BuildPass, ScrollRequests) {
  struct State {
    std::optional<ScrollTo> list_to;
    bool id = true;
    bool horizontal = false;
  };
  auto state = std::make_shared<State>();
  Driver d([state](TestApp&, float, float) -> Element<Msg> {
    auto rows = column<Msg>();
    for (int i = 0; i < 30; ++i) rows.child(spacer<Msg>().height(Size::Fixed(1)).width(Size::Fixed(30)).on_click("row"));
    auto s = scroll(std::move(rows)).height(Size::Fixed(5)).width(Size::Fixed(10));
    if (state->horizontal) s.horizontal();
    if (state->id) s.id("list");
    if (state->list_to) s.scroll_to(*state->list_to);
    return column<Msg>().child(std::move(s));
  });
  const Key list = id("list");
  const auto y = [&] { return d.core().offset_of(list).y; };

  // End moves only y, also on a horizontal view.
  state->horizontal = true;
  state->list_to = ScrollTo::End();
  d.frame({});
  EXPECT_EQ(d.core().offset_of(list), (gfx::geom::Vec2{0, 25}));
  state->horizontal = false;

  // A reveal brings the rect into view once; repeated unchanged it leaves
  // the user's own scrolling alone.
  state->list_to = ScrollTo::Reveal({0, 12, 1, 1});
  d.frame({});
  EXPECT_EQ(y(), 12);
  d.frame({wheel(2, 2, 0, 5)});
  for (int i = 0; i < 30; ++i) d.frame({});
  EXPECT_FLOAT_EQ(y(), 17);
  d.frame({move(3, 3)});
  d.frame({});
  EXPECT_FLOAT_EQ(y(), 17) << "the reveal does not undo the wheel";
  // A new rect, a new revision or new content reveals again.
  state->list_to = ScrollTo::Reveal({0, 3, 1, 1});
  d.frame({});
  EXPECT_EQ(y(), 3);
  d.frame({wheel(2, 2, 0, 10)});
  for (int i = 0; i < 30; ++i) d.frame({});
  EXPECT_FLOAT_EQ(y(), 13);
  state->list_to = ScrollTo::Reveal({0, 3, 1, 1}, 1);
  d.frame({move(3, 3)});
  EXPECT_EQ(y(), 3);

  // Ignored while the view moves by input or easing.
  state->list_to = ScrollTo::Offset({0, 20});
  d.frame({wheel(2, 2, 0, 2)});
  EXPECT_LT(y(), 20);
  for (int i = 0; i < 30; ++i) d.frame({});
  d.frame({move(3, 3)});
  EXPECT_EQ(y(), 20) << "applies again once a routed event starts";

  // Without an id: offset (0, 0) except in the frame its own request moves it.
  state->id = false;
  state->list_to.reset();
  d.frame({});
  EXPECT_FALSE(d.core().scroll_offsets.contains(list));
  EXPECT_TRUE(d.core().scroll_offsets.empty());
}
