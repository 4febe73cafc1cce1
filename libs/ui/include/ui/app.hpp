#pragma once
// The application runtime: an App (all application state, its update, view
// and tick) joined to the retained UI state, one frame at a time as a
// backend asks. A frame routes its input events to messages and feeds them
// to the app, rebuilding after every event that produced any, so that the
// next event meets what the user saw; then the app ticks, the frame is
// built, viewport messages are delivered, and the window is told which
// cursor and text-entry state it needs.
//
// Runtime: used by the thread that runs the backend's loop, which owns it
// through the frame callable.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gfx/input.hpp>
#include <gfx/scene.hpp>
#include <ui/element/element.hpp>
#include <ui/runtime/build.hpp>
#include <ui/runtime/core.hpp>
#include <ui/runtime/regions.hpp>
#include <ui/runtime/route.hpp>
#include <ui/runtime/theme.hpp>

namespace ui::app {

using gfx::input::FrameCtx;
using gfx::input::InputEvent;
using gfx::input::WindowCmd;
using gfx::scene::Scene;

// What the runtime drives. M is the application's message type.
template <class M>
class App {
 public:
  using Message = M;

  virtual ~App() = default;

  // True asks to quit.
  virtual bool update(M msg) = 0;
  // A fresh tree for a frame of width × height cells.
  virtual element::Element<M> view(const runtime::Theme& theme, float width, float height) = 0;
  // Called once a frame with the frame's time in seconds; true asks to quit.
  virtual bool tick(float time) = 0;
  virtual bool light_theme() { return false; }
  // The window commands queued since the last call; the app's queue is left empty.
  virtual std::vector<WindowCmd> take_window_cmds() { return {}; }
};

// The event with its pointer position moved by (dx, dy), for the pointer
// events and the wheel; other events come back unchanged.
InputEvent shift_event(const InputEvent& event, float dx, float dy);

// The text-entry state last sent to the window.
struct TextEntry {
  bool allowed = false;
  std::uint64_t focused = 0;
  std::uint64_t clicks = 0;
  bool operator==(const TextEntry&) const = default;
};

namespace detail {

// The frame's own context: a fresh command queue, no insets, the events
// shifted by the insets (copied into `shifted` only when there are any)
// and the size without the insets, at least one cell each way.
FrameCtx local_context(const FrameCtx& ctx, std::vector<InputEvent>& shifted);
// Queues the cursor shape and, on a change, the text-entry permission.
void window_state(runtime::UiCore& core, const runtime::Regions& regions, std::optional<TextEntry>& sent,
                  FrameCtx& local);
// Passes the frame's commands on to the backend's queue, in order.
void forward(const FrameCtx& local, FrameCtx& ctx);
// Moves the scene by the left and top insets.
void place(Scene& scene, const FrameCtx& ctx);

}  // namespace detail

template <class A>
  requires std::derived_from<A, App<typename A::Message>>
class Runtime {
 public:
  using M = typename A::Message;

  runtime::UiCore core;
  A app;
  std::optional<TextEntry> text_entry;
  std::vector<runtime::Region<M>> regions;
  std::vector<runtime::FocusEntry> focus_order;

  explicit Runtime(A a) : app(std::move(a)) {}

  // The frame's scene, or none when the app asked to quit.
  std::optional<Scene> frame(FrameCtx& ctx) {
    FrameCtx local = detail::local_context(ctx, shifted_);
    std::optional<Scene> scene = steps(ctx, local);
    detail::forward(local, ctx);
    if (scene) detail::place(*scene, ctx);
    return scene;
  }

  // A fresh build for the context; its regions and focus order replace the last.
  Scene rebuild(const FrameCtx& ctx) {
    core.theme = runtime::Theme::for_light(app.light_theme());
    runtime::BuildOut<M> out;
    {
      const element::Element<M> root = app.view(core.theme, ctx.size.x, ctx.size.y);
      out = core.build(root, ctx, std::move(regions));
    }
    regions = std::move(out.regions);
    focus_order = std::move(out.focus_order);
    return std::move(out.scene);
  }

 private:
  // Everything but the forwarding of commands, which happens on every path.
  std::optional<Scene> steps(const FrameCtx& ctx, FrameCtx& local) {
    for (const InputEvent& event : local.events) {
      std::vector<M> msgs = core.route(event, regions, focus_order);
      if (msgs.empty()) continue;
      if (deliver(msgs)) return std::nullopt;
      (void)rebuild(local);
    }
    if (app.tick(ctx.time)) return std::nullopt;
    for (const WindowCmd& cmd : app.take_window_cmds()) local.window_cmd(cmd.tag, cmd.payload);
    Scene scene = rebuild(local);
    std::vector<M> msgs = core.viewport_msgs(regions);
    if (!msgs.empty()) {
      if (deliver(msgs)) return std::nullopt;
      scene = rebuild(local);
    }
    std::vector<M> none;
    const runtime::RegionsOf<M> view(regions, none);
    detail::window_state(core, view, text_entry, local);
    return scene;
  }

  // True when an update asked to quit; the messages after it are dropped.
  bool deliver(std::vector<M>& msgs) {
    for (M& m : msgs) {
      if (app.update(std::move(m))) return true;
    }
    return false;
  }

  std::vector<InputEvent> shifted_;
};

}  // namespace ui::app
