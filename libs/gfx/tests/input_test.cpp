/*
 * Pins down the contract between a frame callback and its caller: the window commands a FrameCtx
 * queues, the events it carries, and the ownership of the callable. Commands enter through
 * window_cmd, which drops repeats and anything past the eighth entry, and the tests read them back
 * from cmds. The remaining tests check that copies of a context or an event are independent, and
 * that a callback can be moved, called repeatedly and left empty.
 */
#include <gfx/input.hpp>
#include <gtest/gtest.h>

#include <memory>

using namespace gfx::input;

namespace {

std::vector<WindowCmd> queue(std::initializer_list<WindowCmd> cmds) {
  FrameCtx ctx;
  for (const auto& c : cmds) ctx.window_cmd(c.tag, c.payload);
  return ctx.cmds;
}

const auto kPointer = static_cast<std::uint8_t>(CursorShape::Pointer);
const auto kText = static_cast<std::uint8_t>(CursorShape::Text);

}  // namespace

TEST(Input, WindowCmdQueueRules) {
  using W = WindowCmd;
  struct Case {
    const char* name;
    std::vector<WindowCmd> in, want;
  };
  // All nine are distinct, because SetCursor and SetImeAllowed also compare by payload; that makes
  // this list exactly one longer than the queue holds.
  const std::vector<WindowCmd> nine = {
      {W::DragWindow, 0}, {W::Minimize, 0},  {W::ToggleMaximize, 0}, {W::ToggleFullscreen, 0},
      {W::SetCursor, 0},  {W::SetCursor, 1}, {W::SetCursor, 2},      {W::SetImeAllowed, 0},
      {W::SetImeAllowed, 1}};
  // A repeat is dropped even when it is not adjacent: IME 1, 0, 1 leaves 1, 0, so the last request
  // queued is 0.
  const Case cases[] = {
      {"ninth dropped", nine, {nine.begin(), nine.begin() + 8}},
      {"pointer twice", {{W::SetCursor, kPointer}, {W::SetCursor, kPointer}},
       {{W::SetCursor, kPointer}}},
      {"pointer then text", {{W::SetCursor, kPointer}, {W::SetCursor, kText}},
       {{W::SetCursor, kPointer}, {W::SetCursor, kText}}},
      {"minimize twice", {{W::Minimize, 0}, {W::Minimize, 0}}, {{W::Minimize, 0}}},
      {"payload ignored for tags 0 to 3", {{W::DragWindow, 0}, {W::DragWindow, 7}},
       {{W::DragWindow, 0}}},
      {"ime both ways", {{W::SetImeAllowed, 1}, {W::SetImeAllowed, 0}, {W::SetImeAllowed, 1}},
       {{W::SetImeAllowed, 1}, {W::SetImeAllowed, 0}}},
  };
  for (const auto& c : cases) {
    FrameCtx ctx;
    for (const auto& w : c.in) ctx.window_cmd(w.tag, w.payload);
    EXPECT_EQ(ctx.cmds, c.want) << c.name;
  }
  // A dropped duplicate takes no room: eight distinct commands still fit.
  const auto q = queue({{W::Minimize, 0}, {W::Minimize, 0}, {W::DragWindow, 0}, {W::ToggleMaximize, 0},
                        {W::ToggleFullscreen, 0}, {W::SetCursor, 0}, {W::SetCursor, 1},
                        {W::SetCursor, 2}, {W::SetImeAllowed, 0}, {W::SetImeAllowed, 1}});
  // Of ten commands one is a repeat, which leaves nine distinct; the ninth, SetImeAllowed 1, finds
  // the queue full.
  ASSERT_EQ(q.size(), 8u);
  EXPECT_EQ(q.back(), (WindowCmd{W::SetImeAllowed, 0}));
}

TEST(Input, FrameCtxCopiesOwnQueue) {
  const std::vector<InputEvent> events = {InputEvent::Char{U' '},
                                          InputEvent::Paste{"text"}};
  FrameCtx ctx;
  ctx.events = events;
  ctx.size = {80, 24};
  ctx.window_cmd(WindowCmd::Minimize);
  FrameCtx copy = ctx;
  copy.window_cmd(WindowCmd::DragWindow);
  EXPECT_EQ(ctx.cmds.size(), 1u);
  EXPECT_EQ(copy.cmds.size(), 2u);
  ASSERT_EQ(copy.events.size(), 2u);
  EXPECT_EQ(copy.events[1].get<InputEvent::Paste>()->text, "text");
  EXPECT_FALSE(copy.cell_px);
  EXPECT_EQ(ctx.insets, Insets{});
}

TEST(Input, EventNumbersAndCopies) {
  // These indices follow the order of the alternatives, so inserting or reordering one shows up
  // here.
  EXPECT_EQ((InputEvent{InputEvent::Char{}}.index()), 0u);
  EXPECT_EQ((InputEvent{InputEvent::Key{KeyCode::F, 5}}.index()), 1u);
  EXPECT_EQ((InputEvent{InputEvent::PointerMove{{-1, -1}}}.index()), 5u);
  EXPECT_EQ((InputEvent{InputEvent::ReplaceText{"ab", 1}}.index()), 9u);
  EXPECT_EQ(static_cast<int>(KeyCode::MediaStop), 18);
  // The byte 0xff cannot occur in UTF-8, so a path has to survive as raw bytes; the length 10
  // counts it as one.
  InputEvent drop = InputEvent::FileDrop{std::string("/tmp/\xff.txt", 10)};
  InputEvent copy = drop;
  EXPECT_EQ(copy, drop);
  copy.get<InputEvent::FileDrop>()->path += "x";
  EXPECT_NE(copy, drop);
}

TEST(Input, FrameCallbackOwnsItsCallable) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> alive = owned;
  {
    // A move-only callable, like one that owns the UI runtime.
    auto counter = std::make_unique<int>(0);
    // The callable takes the only strong reference, so the weak pointer shows exactly when it is
    // destroyed.
    FrameCallback cb = [counter = std::move(counter), owned = std::move(owned)](
                           FrameCtx& ctx) mutable -> std::optional<gfx::scene::Scene> {
      if (++*counter > 2) return std::nullopt;
      ctx.window_cmd(WindowCmd::Minimize);
      return gfx::scene::Scene{};
    };
    FrameCallback moved = std::move(cb);
    FrameCtx ctx;
    EXPECT_TRUE(moved(ctx).has_value());
    EXPECT_TRUE(moved(ctx).has_value());
    EXPECT_FALSE(moved(ctx).has_value());
    // Two calls queued Minimize and the second was a repeat; the third returned before queueing.
    EXPECT_EQ(ctx.cmds.size(), 1u);
    EXPECT_FALSE(alive.expired());
  }
  EXPECT_TRUE(alive.expired());
  FrameCallback none;
  FrameCtx ctx;
  // Calling an empty callback yields no scene, where an empty std::function would throw.
  EXPECT_FALSE(none(ctx).has_value());
}
