#pragma once
// A test application driven frame by frame through the runtime: messages
// are strings, the view is whatever the test gives, and every message the
// application receives is recorded.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ui/app.hpp>
#include <ui/element/build.hpp>
#include <ui/element/key.hpp>

namespace harness {

using namespace ui::element;
using namespace ui::element::build;
using gfx::input::FrameCtx;
using gfx::input::InputEvent;
using gfx::input::KeyCode;
using gfx::input::WindowCmd;
using gfx::scene::Scene;
using ui::runtime::Key;
using Msg = std::string;
using Msgs = std::vector<Msg>;

struct TestApp;
using View = std::function<Element<Msg>(TestApp&, float width, float height)>;

struct TestApp final : ui::app::App<Msg> {
  View make;
  Msgs got;              // every message, in order
  std::string value;     // what "input:…" messages last set
  std::optional<Msg> quit_on;
  bool quit_on_tick = false;
  bool light = false;
  bool modal = false;    // for views with an optional overlay
  std::vector<WindowCmd> queued;
  int views = 0;
  int ticks = 0;

  explicit TestApp(View v) : make(std::move(v)) {}

  bool update(Msg m) override {
    if (m.rfind("input:", 0) == 0) value = m.substr(6);
    got.push_back(m);
    return quit_on && m == *quit_on;
  }
  Element<Msg> view(const ui::runtime::Theme&, float w, float h) override {
    ++views;
    return make(*this, w, h);
  }
  bool tick(float) override {
    ++ticks;
    return quit_on_tick;
  }
  bool light_theme() override { return light; }
  std::vector<WindowCmd> take_window_cmds() override { return std::exchange(queued, {}); }
};

// Runs frames of the runtime at 60 frames a second.
struct Driver {
  ui::app::Runtime<TestApp> rt;
  float time = 1;
  float step = 1.0f / 60;
  gfx::geom::Vec2 size{40, 12};
  std::optional<gfx::geom::Vec2> cell_px;
  std::vector<WindowCmd> cmds;  // the last frame's, as the backend saw them
  std::optional<Scene> scene;

  explicit Driver(View v) : rt(TestApp(std::move(v))) { frame({}); }

  TestApp& app() { return rt.app; }
  ui::runtime::UiCore& core() { return rt.core; }

  std::optional<Scene>& frame(std::vector<InputEvent> events) {
    FrameCtx ctx;
    ctx.size = size;
    ctx.time = time;
    ctx.cell_px = cell_px;
    ctx.events = events;
    time += step;
    scene = rt.frame(ctx);
    cmds = ctx.cmds;
    return scene;
  }
  // The messages of one frame with these events.
  Msgs send(std::vector<InputEvent> events) {
    app().got.clear();
    frame(std::move(events));
    return app().got;
  }
  Msgs send(InputEvent e) { return send(std::vector<InputEvent>{std::move(e)}); }

  std::optional<Key> focused() const { return rt.core.focused; }
};

inline Key id(const char* name) { return ui::element::key::hash_key(std::string_view(name)); }

inline InputEvent ch(char32_t c) { return InputEvent::Char{c, false, false, false}; }
inline InputEvent ctrl(char32_t c) { return InputEvent::Char{c, true, false, false}; }
inline InputEvent alt(char32_t c) { return InputEvent::Char{c, false, true, false}; }
inline InputEvent named(KeyCode k, bool shift = false) { return InputEvent::Key{k, 0, false, false, shift}; }
inline InputEvent ctrl_named(KeyCode k, bool shift = false) { return InputEvent::Key{k, 0, true, false, shift}; }
inline InputEvent alt_named(KeyCode k) { return InputEvent::Key{k, 0, false, true, false}; }
inline InputEvent down(float x, float y) { return InputEvent::PointerDown{{x, y}}; }
inline InputEvent up(float x, float y) { return InputEvent::PointerUp{{x, y}}; }
inline InputEvent move(float x, float y) { return InputEvent::PointerMove{{x, y}}; }
inline InputEvent wheel(float x, float y, float dx, float dy) { return InputEvent::Wheel{{x, y}, {dx, dy}}; }

// A message-returning handler that answers with `m`.
template <class A>
auto answer(Msg m) {
  return [m](const A&) { return std::optional<Msg>(m); };
}

}  // namespace harness
