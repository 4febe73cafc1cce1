// The window shell's logic against a fake window layer and a virtual clock.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window_fakes.hpp"

namespace {

using namespace fakes;
using gfx::input::FrameCtx;
using gfx::input::InputEvent;
using gfx::input::Vec2;
using gfx::input::WindowCmd;
using gfx::window::Options;
using gfx::window::input::KeyValue;
using gfx::window::input::Mods;
using testing::ElementsAre;

// Idle frame n falls due at n times this period. The tests pin it to 16.667 ms, so end times are
// picked to fall between multiples of it: a 30 ms run sees frames at 0 and 16.667 ms and stops
// before 33.334 ms.
constexpr auto FRAME = app::REDRAW_INTERVAL;

// What one callback got, copied out of the FrameCtx, because the checks run after the loop has
// returned and the context is gone.
struct Frame {
  Instant at;
  std::vector<InputEvent> events;
  Vec2 size;
  float time;
  std::optional<Vec2> cell_px;
  std::optional<gfx::input::FrameStats> stats;
};

// One run of the shell on the fake loop, with hooks into each frame.
struct Shell {
  // Must stay declared before loop: members are initialised in declaration order, and loop is
  // built from log.
  Log log = new_log();
  FakeLoop loop{log};
  std::vector<Frame> frames;
  // Null until factory() has made a renderer, so a test whose factories fail must not read it.
  // Sharing the list keeps the calls readable after the loop has dropped the renderer.
  std::shared_ptr<std::vector<FakeRenderer::Call>> calls;
  // Virtual start time of each render call, in call order, so entry i belongs to entry i of calls.
  std::vector<Instant> render_at;
  // Called in each frame; true ends the loop (no scene).
  std::function<bool(FrameCtx&, std::size_t)> on_frame = [](FrameCtx&, std::size_t) {
    return false;
  };
  // Outcome of render call i: true counts as a presented frame, false as one that presented
  // nothing, and an error ends the loop.
  std::function<tarn::Result<bool, std::string>(std::size_t)> render_result = [](std::size_t) {
    return tarn::Result<bool, std::string>(true);
  };
  // Added to the fake clock in each render call, so a slow renderer costs no real time.
  std::chrono::nanoseconds render_takes{0};

  // The returned factory and the renderer's result hook both capture this, so the Shell must stay
  // in place until the run is over. Each renderer made points calls at its own list.
  app::Factory factory() {
    return [this](const app::WindowHandle&) -> tarn::Result<std::unique_ptr<app::Render>, std::string> {
      auto r = std::make_unique<FakeRenderer>(log);
      calls = r->calls;
      r->result = [this](std::size_t i) {
        // Read the clock before moving it, so render_at holds the start of the render and not its
        // end.
        render_at.push_back(loop.t);
        loop.t += render_takes;
        return render_result(i);
      };
      return std::unique_ptr<app::Render>(std::move(r));
    };
  }

  static app::Factory failing(std::string why) {
    return [why](const app::WindowHandle&) -> tarn::Result<std::unique_ptr<app::Render>, std::string> {
      return tarn::err(why);
    };
  }

  // Returns nullopt on success, else the error text. Without f the fake renderer is used; a test
  // that passes a failing f can hand in factory() as the fallback.
  std::optional<std::string> run(Options options = Options("Tarnwell"),
                                 std::optional<app::Factory> f = std::nullopt,
                                 std::optional<app::Factory> fallback = std::nullopt) {
    gfx::input::FrameCallback cb = [this](FrameCtx& ctx) -> std::optional<gfx::scene::Scene> {
      frames.push_back({loop.t, {ctx.events.begin(), ctx.events.end()}, ctx.size, ctx.time,
                        ctx.cell_px, ctx.frame_stats});
      // The frame is stored before the hook runs, so size() - 1 is the current index, and a frame
      // that ends the loop is counted as well.
      if (on_frame(ctx, frames.size() - 1)) return std::nullopt;
      return gfx::scene::Scene{};
    };
    return app::run_loop_with_fallback(loop, std::move(options), std::move(cb),
                                       f ? std::move(*f) : factory(), std::move(fallback));
  }
};

// Turns an offset from the virtual start into an Instant; the first frame of an idle run is at(0).
Instant at(std::chrono::nanoseconds d) { return Instant{} + d; }

WindowEvent key(KeyValue k, bool repeat = false) {
  return WindowEvent::Key{true, repeat, k, k};
}
// No later event clears the modifier, so it holds for all keys that follow in the test.
WindowEvent ctrl_down() { return WindowEvent::ModifiersChanged{Mods{true, false, false}}; }

TEST(WindowShell, IdleWindowRedrawsEvery16667Microseconds) {
  Shell s;
  s.loop.end = at(100ms);
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_EQ(s.frames.size(), 6u);
  // Each time is an exact multiple of the period, so pacing does not drift. Frame 5 is at 83.335
  // ms; the next would be at 100.002 ms, just past the end.
  for (std::size_t i = 0; i < s.frames.size(); ++i) EXPECT_EQ(s.frames[i].at, at(static_cast<long>(i) * FRAME));
}

TEST(WindowShell, InputWaitsForThePacedFrameAndPointerMovesCoalesce) {
  Shell s;
  s.loop.end = at(40ms);
  using E = WindowEvent;
  // A cell is 8 by 16 pixels, so (16, 32) is cell (2, 2) and (40, 80) is cell (5, 5). Moves merge
  // only up to the button event between them: merging across it would put the press at the wrong
  // cell.
  for (auto e : {E(E::PointerMoved{8, 16}), E(E::PointerMoved{16, 32}),
                 E(E::MouseButton{gfx::window::input::Button::Left, true}),
                 E(E::PointerMoved{24, 48}), E(E::PointerMoved{40, 80})}) {
    s.loop.at(5ms, e);
  }
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_GE(s.frames.size(), 2u);
  EXPECT_TRUE(s.frames[0].events.empty());
  EXPECT_EQ(s.frames[1].at, at(FRAME));
  EXPECT_THAT(s.frames[1].events,
              ElementsAre(InputEvent::PointerMove{{2, 2}}, InputEvent::PointerDown{{2, 2}},
                          InputEvent::PointerMove{{5, 5}}));
  EXPECT_TRUE(s.frames[2].events.empty());
}

TEST(WindowShell, InputAtTheDueTimeGivesOneFrame) {
  Shell s;
  s.loop.end = at(30ms);
  // The event and the redraw fall on the same instant. Were they handled as two wakeups, a third
  // frame would show up before the 30 ms end.
  s.loop.at(FRAME, WindowEvent::Text{"x"});
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[1].at, at(FRAME));
  EXPECT_THAT(s.frames[1].events, ElementsAre(InputEvent::Char{U'x'}));
}

TEST(WindowShell, FrameContext) {
  Shell s;
  s.loop.end = at(20ms);
  s.render_takes = 2ms;
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_EQ(s.frames.size(), 2u);
  // 960 by 720 pixels divided by cells of 8 by 16 give 120 by 45 cells.
  EXPECT_EQ(s.frames[0].size, (Vec2{120, 45}));
  EXPECT_EQ(s.frames[0].cell_px, (Vec2{8, 16}));
  EXPECT_EQ(s.frames[0].time, 0.0f);
  EXPECT_EQ(s.frames[0].stats, std::nullopt);
  // Counted from the first frame. The 2 ms render moved the clock but did not delay the next
  // frame, which still starts at 16.667 ms.
  EXPECT_FLOAT_EQ(s.frames[1].time, 0.016667f);
  ASSERT_TRUE(s.frames[1].stats);
  EXPECT_FLOAT_EQ(s.frames[1].stats->render_ms, 2.0f);
  EXPECT_FLOAT_EQ(s.frames[1].stats->interval_ms, 0.0f);  // only one frame presented before
  ASSERT_EQ(s.calls->size(), 2u);
  EXPECT_EQ((*s.calls)[0].width, 960u);
  EXPECT_EQ((*s.calls)[0].height, 720u);
  EXPECT_EQ((*s.calls)[0].zoom, 4u);
}

TEST(WindowShell, FrameStatsMeasureTheLastPresentedFrames) {
  Shell s;
  s.loop.end = at(45ms);
  s.render_takes = 3ms;
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_EQ(s.frames.size(), 3u);
  ASSERT_TRUE(s.frames[2].stats);
  EXPECT_FLOAT_EQ(s.frames[2].stats->render_ms, 3.0f);
  // Frame 2 is the first with two presented frames behind it, started at 0 and 16.667 ms. Both
  // renders took 3 ms, so the distance between them is still one period.
  EXPECT_FLOAT_EQ(s.frames[2].stats->interval_ms, 16.667f);
}

// A zoom key moves the cell width by 2 pixels: 8, 10, 12. Once a key has set the zoom, a new
// display scale no longer changes it, until Ctrl+0 hands control back to the display; from then on
// the scale counts again, and 1.5 gives 12.
TEST(WindowShell, ZoomKeys) {
  Shell s;
  s.loop.end = at(110ms);
  s.loop.at(1ms, ctrl_down());
  s.loop.at(2ms, key(KeyValue::of_char(U'=')));
  s.loop.at(3ms, key(KeyValue::of_char(U'='), true));  // auto-repeat: swallowed, no step
  s.loop.at(20ms, key(KeyValue::of_char(U'+')));
  s.loop.at(21ms, key(KeyValue::of_char(U'a')));
  s.loop.at(40ms, WindowEvent::ScaleFactorChanged{2});  // overridden: kept
  s.loop.at(55ms, key(KeyValue::of_char(U'0')));        // back to the display's default
  s.loop.at(70ms, WindowEvent::ScaleFactorChanged{1.5});
  s.loop.at(90ms, key(KeyValue::of_char(U'-')));
  s.on_frame = [&](FrameCtx&, std::size_t i) {
    // The fake window's scale is changed a frame ahead of the matching event, so both agree when
    // it arrives: frame 2 runs at 33.334 ms, before the event at 40 ms, and frame 5 at 66.668 ms,
    // before the one at 70 ms.
    if (i == 2) s.loop.win()->scale = 2;
    if (i == 5) s.loop.win()->scale = 1.5;
    return false;
  };
  EXPECT_EQ(s.run(), std::nullopt);
  std::vector<float> widths;
  for (const Frame& f : s.frames) widths.push_back(f.cell_px->x);
  // Seven paced frames up to 100.002 ms, plus one at once for each scale change at 40 and 70 ms,
  // make nine. The extra frames do not shift the paced ones: frame 4 is still at 50.001 ms, before
  // Ctrl+0 at 55 ms, and so keeps width 12.
  EXPECT_THAT(widths, ElementsAre(8, 10, 12, 12, 12, 16, 12, 12, 10));
  // The UI sees only the key that is no zoom key.
  std::vector<InputEvent> seen;
  for (const Frame& f : s.frames) seen.insert(seen.end(), f.events.begin(), f.events.end());
  EXPECT_THAT(seen, ElementsAre(InputEvent::Char{U'a', true, false, false}));
}

TEST(WindowShell, ZoomCharactersWithoutCtrlReachTheUi) {
  Shell s;
  s.loop.end = at(30ms);
  // One text event becomes one Char per character, and the zoom stays as it was.
  s.loop.at(2ms, WindowEvent::Text{"=0"});
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_EQ(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[1].cell_px->x, 8);
  EXPECT_THAT(s.frames[1].events, ElementsAre(InputEvent::Char{U'='}, InputEvent::Char{U'0'}));
}

TEST(WindowShell, WindowCommandsRunInOrderUpToEight) {
  Shell s;
  s.loop.end = at(30ms);
  s.on_frame = [&](FrameCtx& ctx, std::size_t i) {
    if (i == 0) {
      // Nine commands for a queue of eight: the last pair, cursor 0, is dropped and so leaves no
      // line in the log.
      for (auto [tag, payload] : {std::pair{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1}, {4, 2}, {5, 0},
                                  {5, 1}, {4, 0}}) {
        ctx.window_cmd(static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(payload));
      }
    } else if (i == 1) {
      ctx.window_cmd(WindowCmd::SetCursor, 2);  // unchanged: not set again
      ctx.window_cmd(WindowCmd::ToggleMaximize);  // fullscreen: leaves it
      // The command before has left fullscreen, so this one enters it again; the log shows
      // "windowed" and then "fullscreen".
      ctx.window_cmd(WindowCmd::ToggleFullscreen);
    }
    return false;
  };
  EXPECT_EQ(s.run(), std::nullopt);
  EXPECT_THAT(*s.log, ElementsAre("ime on", "drag", "minimize", "maximize", "fullscreen",
                                  "cursor 1", "cursor 2", "ime off", "ime on", "windowed",
                                  "fullscreen", "destroy", "renderer dropped", "window dropped"));
}

TEST(WindowShell, NoSceneRunsTheQueuedCommandsThenEndsWithSuccess) {
  Shell s;
  s.on_frame = [&](FrameCtx& ctx, std::size_t) {
    ctx.window_cmd(WindowCmd::Minimize);
    return true;
  };
  EXPECT_EQ(s.run(), std::nullopt);
  EXPECT_EQ(s.frames.size(), 1u);
  // Returning no scene skips the render call, yet the renderer had been made, so calls is not null
  // here.
  EXPECT_TRUE(s.calls->empty());
  EXPECT_THAT(*s.log,
              ElementsAre("ime on", "minimize", "destroy", "renderer dropped", "window dropped"));
}

TEST(WindowShell, ClosingDestroysTheRendererBeforeTheWindow) {
  Shell s;
  // No end time is set, so this event is what ends the run.
  s.loop.at(5ms, WindowEvent::CloseRequested{});
  EXPECT_EQ(s.run(), std::nullopt);
  // The renderer draws into the window, so it has to be destroyed and dropped while the window
  // still exists.
  EXPECT_THAT(*s.log, ElementsAre("ime on", "destroy", "renderer dropped", "window dropped"));
}

TEST(WindowShell, RenderErrorEndsTheLoop) {
  Shell s;
  s.render_result = [](std::size_t i) -> tarn::Result<bool, std::string> {
    if (i == 1) return tarn::err(std::string("device lost"));
    return true;
  };
  EXPECT_EQ(s.run(), "render: device lost");
  // The callback of the second frame had already run when its render failed, so both frames are
  // recorded.
  EXPECT_EQ(s.frames.size(), 2u);
  EXPECT_THAT(*s.log, ElementsAre("ime on", "destroy", "renderer dropped", "window dropped"));
}

TEST(WindowShell, WindowCreationFailure) {
  Shell s;
  s.loop.create_error = "no display";
  EXPECT_EQ(s.run(), "window: no display");
  EXPECT_TRUE(s.frames.empty());
}

TEST(WindowShell, FailingFactoryWithFallbackWarnsOnceAndUsesTheFallback) {
  Shell s;
  s.loop.end = at(20ms);
  testing::internal::CaptureStderr();
  const auto result = s.run(Options("Tarnwell"), Shell::failing("no Vulkan"), s.factory());
  // The whole text is compared, so a second warning would fail the test.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "gfx: renderer unavailable (no Vulkan), trying fallback\n");
  EXPECT_EQ(result, std::nullopt);
  // Only the fallback is a fake renderer that fills calls: two renders, at 0 and 16.667 ms.
  EXPECT_EQ(s.calls->size(), 2u);
}

TEST(WindowShell, FailingFactoryWithoutFallbackEndsWithItsText) {
  Shell s;
  testing::internal::CaptureStderr();
  const auto result = s.run(Options("Tarnwell"), Shell::failing("no Vulkan"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(result, "no Vulkan");
  EXPECT_TRUE(s.frames.empty());
  // The window is made before the factory runs, so it must be dropped again; with no renderer
  // there is no "destroy" line.
  EXPECT_THAT(*s.log, ElementsAre("ime on", "window dropped"));
}

TEST(WindowShell, BothFactoriesFailing) {
  Shell s;
  testing::internal::CaptureStderr();
  const auto result = s.run(Options("Tarnwell"), Shell::failing("a"), Shell::failing("b"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "gfx: renderer unavailable (a), trying fallback\n");
  // The second factory's text is the result; the first one's appears just in the warning.
  EXPECT_EQ(result, "b");
}

TEST(WindowShell, FreedMemoryIsReturned500MillisecondsAfterTheLastPresentOrResize) {
  Shell s;
  s.loop.end = at(2s);
  // Only the first frame is presented. If each redraw were, the quiet time would start anew every
  // 16.667 ms and never reach 500 ms.
  s.render_result = [](std::size_t i) { return tarn::Result<bool, std::string>(i == 0); };
  s.loop.at(700ms, WindowEvent::Resized{800, 600});
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_EQ(s.loop.releases.size(), 2u);
  // The quiet time runs from the present at 0 and then from the resize at 700 ms, giving 500 and
  // 1200 ms. One period of slack is allowed for the loop to wake up. Just two releases in 2 s show
  // that memory is returned once per quiet time.
  EXPECT_GE(s.loop.releases[0], at(500ms));
  EXPECT_LT(s.loop.releases[0], at(500ms) + FRAME);
  EXPECT_GE(s.loop.releases[1], at(1200ms));
  EXPECT_LT(s.loop.releases[1], at(1200ms) + FRAME);
  // The resize redrew at once, at the window's new size.
  EXPECT_THAT(*s.log, testing::Contains("resize 800x600"));
  // The nearest paced frames are at 683.347 and 700.014 ms, so a render at exactly 700 ms can only
  // come from the resize.
  const auto it = std::find(s.render_at.begin(), s.render_at.end(), at(700ms));
  ASSERT_NE(it, s.render_at.end());
  EXPECT_EQ((*s.calls)[static_cast<std::size_t>(it - s.render_at.begin())].width, 800u);
}

TEST(WindowShell, ZeroSizedSurfaceKeepsTheEventsForALaterFrame) {
  Shell s;
  s.loop.end = at(60ms);
  s.loop.initial_size = {0, 720};
  s.loop.at(5ms, WindowEvent::Text{"x"});
  s.loop.at(40ms, WindowEvent::Resized{960, 720});
  EXPECT_EQ(s.run(), std::nullopt);
  ASSERT_FALSE(s.frames.empty());
  // A surface of width 0 runs no frame at all. The resize at 40 ms draws at once, between the
  // paced times 33.334 and 50.001 ms, and delivers the text kept since 5 ms.
  EXPECT_EQ(s.frames[0].at, at(40ms));
  EXPECT_THAT(s.frames[0].events, ElementsAre(InputEvent::Char{U'x'}));
}

TEST(WindowShell, ExposeRedrawsEverything) {
  Shell s;
  s.loop.end = at(30ms);
  s.loop.at(5ms, WindowEvent::Exposed{});
  EXPECT_EQ(s.run(), std::nullopt);
  // The renderer is told the size it already has, which makes it draw everything anew.
  EXPECT_THAT(*s.log, testing::Contains("resize 960x720"));
  ASSERT_GE(s.frames.size(), 2u);
  EXPECT_EQ(s.frames[1].at, at(5ms));
}

TEST(WindowShell, WindowAttributes) {
  Shell s;
  s.loop.end = at(1ms);
  Options o("Tarnwell");
  o.decorations = false;
  o.maximized = true;
  EXPECT_EQ(s.run(o), std::nullopt);
  EXPECT_EQ(s.loop.attrs.title, "Tarnwell");
  EXPECT_EQ(s.loop.attrs.width, 960u);
  EXPECT_EQ(s.loop.attrs.height, 720u);
  EXPECT_FALSE(s.loop.attrs.decorations);
  EXPECT_TRUE(s.loop.attrs.maximized);
  EXPECT_FALSE(s.loop.attrs.fullscreen);
}

// Null removes the variable; otherwise the value replaces what the case before has set.
void set_env(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

struct EnvCase {
  const char* value;  // null: unset
  bool option;
  bool expected;
};

TEST(WindowShell, FullscreenFromTheEnvironment) {
  // "1" and "true" switch fullscreen on, "0" and "false" off, whatever the option says. Other
  // text, "TRUE" included, leaves the option in force.
  for (const EnvCase& c : {EnvCase{nullptr, true, true}, {"1", false, true}, {"true", false, true},
                           {"0", true, false}, {"false", true, false}, {"TRUE", false, false},
                           {"yes", false, false}, {"yes", true, true}}) {
    set_env("GFX_FULLSCREEN", c.value);
    Shell s;
    s.loop.end = at(1ms);
    Options o("Tarnwell");
    o.fullscreen = c.option;
    EXPECT_EQ(s.run(o), std::nullopt);
    EXPECT_EQ(s.loop.attrs.fullscreen, c.expected) << (c.value ? c.value : "(unset)");
  }
  unsetenv("GFX_FULLSCREEN");
}

TEST(WindowShell, StartingZoom) {
  struct Case {
    const char* env;
    double scale;
    std::optional<float> option;
    float cell_width;
  };
  // GFX_ZOOM, with blanks trimmed, is taken as it is and wins over all else: "2" gives 16 despite
  // scale 1.5 and option 3. A value that is not a finite positive number is passed over. Next
  // comes the option times the scale, 8 * 1.25 * 2 = 20, then the scale alone. Scale 10 stops at
  // 48, six times the base width.
  for (const Case& c : {Case{"2", 1.5, 3.0f, 16}, {" 1.5\t", 1, std::nullopt, 12},
                        {"0", 1, std::nullopt, 8}, {"-1", 2, std::nullopt, 16},
                        {"inf", 1, std::nullopt, 8}, {"abc", 1, std::nullopt, 8},
                        {"nan", 1, 1.5f, 12}, {nullptr, 2, 1.25f, 20}, {nullptr, 1, -2.0f, 8},
                        {nullptr, 10, std::nullopt, 48}}) {
    set_env("GFX_ZOOM", c.env);
    Shell s;
    s.loop.end = at(1ms);
    s.loop.initial_scale = c.scale;
    Options o("Tarnwell");
    o.zoom = c.option;
    EXPECT_EQ(s.run(o), std::nullopt);
    ASSERT_FALSE(s.frames.empty());
    EXPECT_EQ(s.frames[0].cell_px->x, c.cell_width) << (c.env ? c.env : "(unset)");
  }
  // Later tests in this process expect the zoom to follow the display.
  unsetenv("GFX_ZOOM");
}

}  // namespace
