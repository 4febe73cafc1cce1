/*
 * Lets a test drive the window code step by step and read back what it did. The test hands one log
 * to the loop and the renderer, and the loop passes it on to the window it creates, so calls and
 * destructions appear in a single order. Time moves only inside the loop's wait, which advances
 * the clock and delivers the scripted events. Frames are kept apart from the log: the renderer
 * stores the scenes it was given, and the surface stores presented row ranges and pixels.
 */
#pragma once
// A fake window layer with a virtual clock, a fake window, surface and
// renderer, for testing the window shell and the software renderer without
// a display. Every fake writes what happens to it into one shared log.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gfx/window/app.hpp>
#include <gfx/window/platform.hpp>

namespace fakes {

using namespace std::chrono_literals;
namespace app = gfx::window::app;
namespace platform = gfx::window::platform;
using gfx::window::input::WindowEvent;
using platform::Instant;

using Log = std::shared_ptr<std::vector<std::string>>;
inline Log new_log() { return std::make_shared<std::vector<std::string>>(); }

// A surface that keeps the rows it was asked to show and a copy of the buffer.
struct FakeSurface final : platform::SoftSurface {
  // Sizes and rows are in pixels, and y1 is exclusive.
  struct Present {
    std::uint32_t width, height, y0, y1;
  };
  // Shared, so that a test can hold on to the record after the surface itself is gone.
  std::shared_ptr<std::vector<Present>> presents = std::make_shared<std::vector<Present>>();
  std::shared_ptr<std::vector<std::uint32_t>> shown = std::make_shared<std::vector<std::uint32_t>>();

  void present(std::span<const std::uint32_t> pixels, std::uint32_t w, std::uint32_t h,
               std::uint32_t y0, std::uint32_t y1) override {
    presents->push_back({w, h, y0, y1});
    // On a first or resized frame, rows outside y0 to y1 keep this filler. Comparing shown with
    // the renderer's buffer then reveals rows that were never presented.
    if (shown->size() != std::size_t{w} * h) shown->assign(std::size_t{w} * h, 0xDEADBEEF);
    // The span holds the whole frame, not just the presented rows, so source and target use the
    // same offset.
    std::copy(pixels.begin() + std::size_t{y0} * w, pixels.begin() + std::size_t{y1} * w,
              shown->begin() + std::size_t{y0} * w);
  }
};

struct FakeWindow final : platform::Window {
  Log log;
  platform::PixelSize size{960, 720};
  double scale = 1;
  bool maximized = false, fullscreen = false;

  explicit FakeWindow(Log l) : log(std::move(l)) {}
  // Logged when the last owner lets go, which places the window's end among the other calls.
  ~FakeWindow() override { log->push_back("window dropped"); }

  platform::PixelSize inner_size() const override { return size; }
  double scale_factor() const override { return scale; }
  bool drag_window() override {
    log->push_back("drag");
    return false;
  }
  void minimize() override { log->push_back("minimize"); }
  bool is_maximized() const override { return maximized; }
  void set_maximized(bool on) override {
    maximized = on;
    log->push_back(on ? "maximize" : "restore");
  }
  bool is_fullscreen() const override { return fullscreen; }
  void set_fullscreen(bool on) override {
    fullscreen = on;
    log->push_back(on ? "fullscreen" : "windowed");
  }
  void set_cursor(gfx::input::CursorShape s) override {
    log->push_back("cursor " + std::to_string(static_cast<int>(s)));
  }
  void set_ime_allowed(bool a) override { log->push_back(a ? "ime on" : "ime off"); }
  tarn::Result<std::unique_ptr<platform::SoftSurface>, std::string> create_soft_surface() override {
    return std::unique_ptr<platform::SoftSurface>(std::make_unique<FakeSurface>());
  }
};

// Events are scripted at virtual times; waiting moves the clock to the next
// event or to the deadline, whichever comes first. After `end` the loop gets
// a close request.
struct FakeLoop final : platform::EventLoop {
  Log log;
  Instant t{};
  Instant end = Instant{} + 10s;
  std::deque<std::pair<Instant, WindowEvent>> script;
  std::vector<Instant> releases;
  // Weak, so the loop doesn't keep the window alive and alter the moment at which it is dropped.
  std::weak_ptr<FakeWindow> window;
  // When set, create_window fails with this text, after the attributes have been recorded.
  std::optional<std::string> create_error;
  platform::WindowAttributes attrs;
  platform::PixelSize initial_size{960, 720};
  double initial_scale = 1;
  bool closed = false;

  explicit FakeLoop(Log l) : log(std::move(l)) {}

  // Times count from the clock's start, not from the present moment. Calls must come in time
  // order, because the wait looks only at the front of the script.
  void at(std::chrono::nanoseconds when, WindowEvent e) {
    script.emplace_back(Instant{} + when, std::move(e));
  }
  // Null before a window has been created and after it has been destroyed.
  std::shared_ptr<FakeWindow> win() const { return window.lock(); }

  Instant now() override { return t; }
  tarn::Result<std::shared_ptr<platform::Window>, std::string> create_window(
      const platform::WindowAttributes& a) override {
    attrs = a;
    if (create_error) return tarn::err(*create_error);
    auto w = std::make_shared<FakeWindow>(log);
    w->size = initial_size;
    w->scale = initial_scale;
    window = w;
    return std::shared_ptr<platform::Window>(w);
  }
  void wait_events(Instant deadline, std::vector<WindowEvent>& out) override {
    // With events at 5 and 20 ms and a deadline of 16 ms, the clock goes to 5 ms and the first is
    // delivered. The next such wait finds nothing due and goes to its deadline.
    if (!script.empty() && script.front().first <= deadline) {
      // An event scheduled before the current time is delivered now; the clock doesn't run
      // backwards.
      t = std::max(t, script.front().first);
      while (!script.empty() && script.front().first <= t) {
        const WindowEvent& e = script.front().second;
        // The window takes its new size before the event is handed out, so inner_size already
        // agrees with it. This must precede the move below, which empties the event.
        if (const auto* r = e.get<WindowEvent::Resized>(); r && win()) win()->size = {r->width, r->height};
        out.push_back(std::move(script.front().second));
        script.pop_front();
      }
      return;
    }
    t = std::max(t, deadline);
    // Reached only by a wait with no event due, so scripted events go first. The flag limits the
    // close request to one.
    if (t >= end && !closed) {
      closed = true;
      out.push_back(WindowEvent::CloseRequested{});
    }
  }
  void release_freed_memory() override { releases.push_back(t); }
};

// A renderer that records its calls.
struct FakeRenderer final : app::Render {
  struct Call {
    gfx::scene::Scene scene;
    std::uint32_t width, height, zoom;
  };
  Log log;
  std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
  // Receives the zero-based number of the call, so a test can make one particular frame fail or
  // report nothing presented.
  std::function<tarn::Result<bool, std::string>(std::size_t)> result = [](std::size_t) {
    return tarn::Result<bool, std::string>(true);
  };

  explicit FakeRenderer(Log l) : log(std::move(l)) {}
  ~FakeRenderer() override { log->push_back("renderer dropped"); }

  tarn::Result<bool, std::string> render(gfx::scene::Scene s, std::uint32_t w, std::uint32_t h,
                                         app::Zoom z) override {
    // Recorded before the result is asked for, so failed calls are listed too and size() - 1 is
    // this call's own number.
    calls->push_back({std::move(s), w, h, z.level()});
    return result(calls->size() - 1);
  }
  void resize(std::uint32_t w, std::uint32_t h) override {
    log->push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  std::optional<platform::PixelSize> surface_size() override { return std::nullopt; }
  void destroy() override { log->push_back("destroy"); }
};

}  // namespace fakes
