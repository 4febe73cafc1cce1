// The window shell: the loop's handlers, paced redraws, zoom keys, window
// commands and the idle-time memory release.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <gfx/window/app.hpp>
#include <tarn/text.hpp>

namespace gfx::window::app {
namespace {

using gfx::input::CursorShape;
using gfx::input::FrameCtx;
using gfx::input::InputEvent;
using gfx::input::WindowCmd;
using input::WindowEvent;

// "1"/"true" on, "0"/"false" off, anything else (or unset) the option.
bool fullscreen_from_env(bool option) {
  const char* v = std::getenv("GFX_FULLSCREEN");
  if (!v) return option;
  const std::string_view s(v);
  if (s == "1" || s == "true") return true;
  if (s == "0" || s == "false") return false;
  return option;
}

// "GFX_ZOOM" as a finite factor above 0, white space around it allowed.
std::optional<float> zoom_from_env() {
  const char* v = std::getenv("GFX_ZOOM");
  if (!v) return std::nullopt;
  std::string_view s = tarn::text::trim(v);
  // std::from_chars accepts no leading plus, so one is dropped here; the next line then turns away
  // a second sign, as in "++2" or "+-2".
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  float f = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), f);
  // The whole text must be the number: "1.5x" parses as 1.5 but leaves `end` short of the end.
  // "inf" and "nan" do parse, which is why finiteness is tested separately below.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (!std::isfinite(f) || !(f > 0)) return std::nullopt;
  return f;
}

float ms_between(Instant a, Instant b) {
  return std::chrono::duration<float, std::milli>(b - a).count();
}

}  // namespace

// Members initialise in declaration order, so `start_` has to be declared before `next_redraw_`,
// which copies it. Starting both at the same instant makes the first redraw due at once.
WindowApp::WindowApp(platform::EventLoop& loop, Options options, gfx::input::FrameCallback frame,
                     Factory factory, std::optional<Factory> fallback)
    : loop_(loop),
      frame_(std::move(frame)),
      options_(std::move(options)),
      start_(loop.now()),
      next_redraw_(start_),
      factory_(std::move(factory)),
      fallback_(std::move(fallback)) {}

WindowApp::~WindowApp() { teardown(); }

// Releases the renderer before the window. It can run twice, at the end of run() and again from
// the destructor, because both pointers are null after the first pass.
void WindowApp::teardown() {
  if (renderer_) {
    renderer_->destroy();
    renderer_.reset();
  }
  window_.reset();
}

void WindowApp::run() {
  resumed();
  std::vector<WindowEvent> batch;
  Instant wake = next_redraw_;
  while (!exit_) {
    batch.clear();
    // With a redraw pending the deadline is the current time, so the loop collects what has
    // already arrived instead of sleeping until the next tick.
    loop_.wait_events(redraw_requested_ ? loop_.now() : wake, batch);
    for (const WindowEvent& ev : batch) {
      window_event(ev);
      if (exit_) break;
    }
    if (exit_) break;
    if (redraw_requested_) {
      // Cleared before drawing, so that a request raised while the frame is drawn is kept for the
      // next pass.
      redraw_requested_ = false;
      window_event(WindowEvent::RedrawRequested{});
      if (exit_) break;
    }
    about_to_wait();
    // Read after about_to_wait(), which may just have moved the next tick.
    wake = next_redraw_;
  }
  // Every way out releases the renderer before the window it draws into.
  teardown();
}

// Builds window and renderer in locals and stores them only when both exist, so a failure leaves
// `window_` null, records the message and ends the loop. A second call with a live window does
// nothing.
void WindowApp::resumed() {
  if (window_) return;
  platform::WindowAttributes attrs;
  attrs.title = options_.title;
  attrs.decorations = options_.decorations;
  attrs.maximized = options_.maximized;
  attrs.fullscreen = fullscreen_from_env(options_.fullscreen);
  auto window = loop_.create_window(attrs);
  if (!window) {
    exit_error_ = "window: " + window.error();
    exit_loop();
    return;
  }
  (*window)->set_ime_allowed(true);
  ime_allowed_ = true;

  auto renderer = factory_(*window);
  if (!renderer && fallback_) {
    std::fprintf(stderr, "gfx: renderer unavailable (%s), trying fallback\n",
                 renderer.error().c_str());
    std::fflush(stderr);
    // If the fallback fails too, its error replaces the first one, which by then has only gone to
    // stderr.
    renderer = (*fallback_)(*window);
  }
  if (!renderer) {
    exit_error_ = std::move(renderer).error();
    exit_loop();
    return;
  }
  if (renderer_) {
    renderer_->destroy();
    renderer_.reset();
  }
  renderer_ = std::move(*renderer);
  window_ = std::move(*window);
  // Must follow the assignment of `window_`: default_scale() reads the display's scale from it and
  // would take 1.0 without one.
  zoom_ = default_scale();
}

void WindowApp::suspended() {
  if (renderer_) {
    renderer_->destroy();
    renderer_.reset();
  }
  window_.reset();
}

// GFX_ZOOM replaces both the display scale and the option, while the option multiplies the display
// scale. A display at 1.5 with option 2 gives factor 3; with GFX_ZOOM=2 the factor is 2.
Zoom WindowApp::default_scale() const {
  if (const std::optional<float> env = zoom_from_env()) return Zoom::from_factor(*env);
  double factor = window_ ? window_->scale_factor() : 1.0;
  if (options_.zoom && std::isfinite(*options_.zoom) && *options_.zoom > 0) {
    factor *= static_cast<double>(*options_.zoom);
  }
  return Zoom::from_factor(static_cast<float>(factor));
}

// An error is stored before the loop stops, whereas Quit stops it with no message, so the caller
// can tell the two exits apart.
void WindowApp::handle_redraw_result(tarn::Result<Redraw, std::string> r) {
  if (!r) {
    exit_error_ = std::move(r).error();
    exit_loop();
  } else if (*r == Redraw::Quit) {
    exit_loop();
  }
}

void WindowApp::window_event(const WindowEvent& event) {
  if (const auto* e = event.get<WindowEvent::Resized>()) {
    if (renderer_) renderer_->resize(e->width, e->height);
    // Each further resize pushes the deadline back, so the memory is released once after a drag
    // settles and not at every step.
    release_at_ = loop_.now() + RELEASE_DELAY;
    handle_redraw_result(redraw());
    return;
  }
  if (event.get<WindowEvent::CloseRequested>()) {
    exit_loop();
    return;
  }
  if (event.get<WindowEvent::ScaleFactorChanged>()) {
    // A zoom chosen by key survives a move to a display of another scale; otherwise the default is
    // worked out again.
    if (!zoom_overridden_) zoom_ = default_scale();
    request_redraw();
    return;
  }
  if (event.get<WindowEvent::RedrawRequested>()) {
    handle_redraw_result(redraw());
    return;
  }
  if (event.get<WindowEvent::Exposed>()) {
    // The window lost its image: the renderer forgets what it showed, so the
    // next frame draws and presents everything.
    if (renderer_ && window_) {
      const PixelSize s = window_->inner_size();
      renderer_->resize(s.width, s.height);
    }
    request_redraw();
    return;
  }

  // Marks where this event's translated input begins; the merging, the zoom keys and the redraw
  // check below look only at entries from `n` on.
  const std::size_t n = events_.size();
  input::translate(event, events_, pointer_, mods_, ime_composing_,
                   static_cast<float>(zoom_.level()) / 4.0f);
  if (event.get<WindowEvent::ModifiersChanged>()) cmd_held_ = mods_.ctrl_or_cmd;

  // A frame sees at most one pending pointer move in a row.
  if (n > 0 && events_.size() == n + 1 && events_[n].get<InputEvent::PointerMove>() &&
      events_[n - 1].get<InputEvent::PointerMove>()) {
    // The newer move takes the older one's place, but move, key, move stays three entries, so
    // order against other input is kept. Returning here asks for no redraw; the tick in
    // about_to_wait() will show the move.
    events_[n - 1] = std::move(events_[n]);
    events_.pop_back();
    return;
  }

  if (events_.size() > n && cmd_held_) {
    if (const auto* c = events_[n].get<InputEvent::Char>();
        c && (c->ch == U'+' || c->ch == U'=' || c->ch == U'-' || c->ch == U'0')) {
      const auto* key = event.get<WindowEvent::Key>();
      // A held key zooms once. Its repeats are still erased below, so the frame callback doesn't
      // see them as typed characters.
      if (!(key && key->repeat)) {
        if (c->ch == U'+' || c->ch == U'=') {
          zoom_ = zoom_.zoom_in();
          zoom_overridden_ = true;
        } else if (c->ch == U'-') {
          zoom_ = zoom_.zoom_out();
          zoom_overridden_ = true;
        } else {
          zoom_ = default_scale();
          // Clearing the flag lets later scale changes set the zoom again.
          zoom_overridden_ = false;
        }
      }
      events_.erase(events_.begin() + static_cast<std::ptrdiff_t>(n), events_.end());
      return;
    }
  }

  const Instant now = loop_.now();
  // Input arriving after the interval has passed is drawn at once; earlier input waits in
  // `events_` for the tick. Moving `next_redraw_` here keeps about_to_wait() from requesting a
  // second frame for the same interval.
  if (events_.size() > n && now >= next_redraw_) {
    next_redraw_ = now + REDRAW_INTERVAL;
    request_redraw();
  }
}

// Runs once per loop pass, after the events and any redraw. The tick requests a frame even without
// input, so the frame callback keeps being called in an idle window.
void WindowApp::about_to_wait() {
  const Instant now = loop_.now();
  if (release_at_ && now >= *release_at_) {
    release_at_.reset();
    loop_.release_freed_memory();
  }
  if (now >= next_redraw_) {
    next_redraw_ = now + REDRAW_INTERVAL;
    request_redraw();
  }
}

// Uses `window_` unchecked: the caller, redraw(), has already returned if there is none.
void WindowApp::run_commands(const std::vector<WindowCmd>& cmds) {
  for (const WindowCmd& cmd : cmds) {
    switch (cmd.tag) {
      case WindowCmd::DragWindow:
        window_->drag_window();  // a failed drag is no error
        break;
      case WindowCmd::Minimize:
        window_->minimize();
        break;
      case WindowCmd::ToggleMaximize:
        // In fullscreen this only leaves fullscreen; the maximized state is not toggled.
        if (window_->is_fullscreen()) {
          window_->set_fullscreen(false);
        } else {
          window_->set_maximized(!window_->is_maximized());
        }
        break;
      case WindowCmd::ToggleFullscreen:
        window_->set_fullscreen(!window_->is_fullscreen());
        break;
      case WindowCmd::SetCursor: {
        const auto shape = static_cast<CursorShape>(cmd.payload);
        if (shape == cursor_) break;
        // Holds the shape asked for, not the one shown: payload 7 sets Default once, and a second
        // 7 is skipped as unchanged.
        cursor_ = shape;
        window_->set_cursor(cmd.payload <= 2 ? shape : CursorShape::Default);
        break;
      }
      case WindowCmd::SetImeAllowed: {
        const bool allowed = cmd.payload != 0;
        window_->set_ime_allowed(allowed);
        // Only a real change ends a composition, so a frame callback may send the same value every
        // frame without disturbing one.
        if (allowed != ime_allowed_) {
          ime_allowed_ = allowed;
          ime_composing_ = false;
        }
        break;
      }
      default:
        break;
    }
  }
}

tarn::Result<WindowApp::Redraw, std::string> WindowApp::redraw() {
  if (!window_ || !renderer_) return Redraw::Continue;
  const PixelSize size = renderer_->surface_size().value_or(window_->inner_size());
  // The collected events wait for a frame that can be drawn.
  if (size.width == 0 || size.height == 0) return Redraw::Continue;

  const Instant frame_start = loop_.now();
  const float cw = static_cast<float>(zoom_.cell_width());
  const float ch = static_cast<float>(zoom_.cell_height());
  FrameCtx ctx;
  ctx.events = events_;
  // The size is in cells and may be fractional: 805 pixels at a cell width of 10 give 80.5.
  ctx.size = {static_cast<float>(size.width) / cw, static_cast<float>(size.height) / ch};
  ctx.time = std::chrono::duration<float>(frame_start - start_).count();
  ctx.cell_px = gfx::input::Vec2{cw, ch};
  ctx.frame_stats = frame_stats_;

  std::optional<scene::Scene> scene = frame_(ctx);
  // Commands run before the scene is checked, so those issued by a frame that quits still take
  // effect.
  run_commands(ctx.cmds);
  events_.clear();
  if (!scene) return Redraw::Quit;

  auto presented = renderer_->render(std::move(*scene), size.width, size.height, zoom_);
  if (!presented) return tarn::err("render: " + presented.error());
  // False means nothing was presented, as when the software renderer finds no damage. The
  // statistics and the release deadline then stay put, so idle ticks don't keep postponing the
  // release.
  if (*presented) {
    const Instant now = loop_.now();
    // Measured from start to start of presented frames. Starts at 100 and 116 ms, with the second
    // done at 120, give a frame time of 4 and an interval of 16; the first frame has interval 0.
    const float interval = last_present_ ? ms_between(*last_present_, frame_start) : 0.0f;
    frame_stats_ = gfx::input::FrameStats{ms_between(frame_start, now), interval};
    last_present_ = frame_start;
    release_at_ = now + RELEASE_DELAY;
  }
  return Redraw::Continue;
}

std::optional<std::string> run_loop_with_fallback(platform::EventLoop& loop, Options options,
                                                  gfx::input::FrameCallback frame,
                                                  Factory factory,
                                                  std::optional<Factory> fallback) {
  WindowApp app(loop, std::move(options), std::move(frame), std::move(factory),
                std::move(fallback));
  app.run();
  return app.exit_error();
}

}  // namespace gfx::window::app
