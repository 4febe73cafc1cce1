// The SDL2 window layer: the event loop, the window and its software surface.
#include <SDL.h>
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <thread>

#include <gfx/window/boot.hpp>
#include <gfx/window/sdl.hpp>
#include <tarn/saturate.hpp>

#include "window/sdl_x11.hpp"

namespace gfx::window {
namespace {

using input::WindowEvent;
using platform::PixelSize;

std::string sdl_error() {
  const char* e = SDL_GetError();
  return e && *e ? e : "unknown SDL error";
}

class SdlWindow;

// The window surface SDL keeps for software drawing. SDL makes it anew after
// every resize, so it is fetched for every frame.
class SdlSurface final : public platform::SoftSurface {
 public:
  explicit SdlSurface(std::shared_ptr<SdlWindow> window);
  void present(std::span<const std::uint32_t> pixels, std::uint32_t width, std::uint32_t height,
               std::uint32_t y0, std::uint32_t y1) override;

 private:
  std::shared_ptr<SdlWindow> window_;
  SDL_Surface* last_ = nullptr;
  int last_w_ = -1, last_h_ = -1;
};

class SdlWindow final : public platform::Window,
                        public std::enable_shared_from_this<SdlWindow> {
 public:
  SdlWindow(SDL_Window* w, double scale) : w_(w), scale_(scale) {}
  ~SdlWindow() override {
    for (SDL_Cursor* c : cursors_) {
      if (c) SDL_FreeCursor(c);
    }
    SDL_DestroyWindow(w_);
  }

  PixelSize inner_size() const override {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(w_, &w, &h);
    return {static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))};
  }
  double scale_factor() const override { return scale_; }
  void set_scale_factor(double s) { scale_ = s; }
  // On Wayland a move cannot be started for the window: the drag fails quietly.
  bool drag_window() override { return sdl::x11::start_move(w_); }
  void minimize() override { SDL_MinimizeWindow(w_); }
  bool is_maximized() const override {
    return (SDL_GetWindowFlags(w_) & SDL_WINDOW_MAXIMIZED) != 0;
  }
  void set_maximized(bool on) override {
    if (on) {
      SDL_MaximizeWindow(w_);
    } else {
      SDL_RestoreWindow(w_);
    }
  }
  bool is_fullscreen() const override {
    return (SDL_GetWindowFlags(w_) & SDL_WINDOW_FULLSCREEN) != 0;
  }
  void set_fullscreen(bool on) override {
    SDL_SetWindowFullscreen(w_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  }
  void set_cursor(gfx::input::CursorShape shape) override {
    const auto i = static_cast<std::size_t>(shape);
    if (i >= cursors_.size()) return;
    if (!cursors_[i]) {
      static constexpr SDL_SystemCursor kinds[3] = {SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_HAND,
                                                    SDL_SYSTEM_CURSOR_IBEAM};
      cursors_[i] = SDL_CreateSystemCursor(kinds[i]);
    }
    if (cursors_[i]) SDL_SetCursor(cursors_[i]);
  }
  // Text input stays started: stopping it would stop plain typing too. A
  // forbidden input method only has its pre-edit text ignored.
  void set_ime_allowed(bool allowed) override { ime_allowed_ = allowed; }
  bool ime_allowed() const { return ime_allowed_; }

  tarn::Result<std::unique_ptr<platform::SoftSurface>, std::string> create_soft_surface() override {
    if (!SDL_GetWindowSurface(w_)) return tarn::err("window surface: " + sdl_error());
    return std::unique_ptr<platform::SoftSurface>(std::make_unique<SdlSurface>(shared_from_this()));
  }
  SDL_Window* sdl_window() const override { return w_; }

 private:
  SDL_Window* w_;
  double scale_;
  std::array<SDL_Cursor*, 3> cursors_{};
  bool ime_allowed_ = true;
};

SdlSurface::SdlSurface(std::shared_ptr<SdlWindow> window) : window_(std::move(window)) {}

void SdlSurface::present(std::span<const std::uint32_t> pixels, std::uint32_t width,
                         std::uint32_t height, std::uint32_t y0, std::uint32_t y1) {
  SDL_Window* w = window_->sdl_window();
  SDL_Surface* s = SDL_GetWindowSurface(w);
  if (!s || s->w <= 0 || s->h <= 0 || pixels.size() < std::size_t{width} * height) return;
  const bool fresh = s != last_ || s->w != last_w_ || s->h != last_h_;
  last_ = s;
  last_w_ = s->w;
  last_h_ = s->h;
  if (fresh) {
    y0 = 0;
    y1 = height;
  }
  const int cols = std::min<int>(static_cast<int>(width), s->w);
  const int top = static_cast<int>(std::min(y0, height));
  const int bottom = std::min<int>(static_cast<int>(std::min(y1, height)), s->h);
  if (cols <= 0 || bottom <= top) return;

  if (SDL_MUSTLOCK(s) && SDL_LockSurface(s) != 0) return;
  const auto* src = reinterpret_cast<const unsigned char*>(pixels.data()) +
                    std::size_t{static_cast<std::uint32_t>(top)} * width * 4;
  auto* dst = static_cast<unsigned char*>(s->pixels) + static_cast<std::size_t>(top) * s->pitch;
  if (s->format->format == SDL_PIXELFORMAT_RGB888) {
    // Our own format, 0x00RRGGBB in a little-endian word: copied as it is.
    for (int y = top; y < bottom; ++y) {
      std::memcpy(dst, src, static_cast<std::size_t>(cols) * 4);
      src += std::size_t{width} * 4;
      dst += s->pitch;
    }
  } else {
    SDL_ConvertPixels(cols, bottom - top, SDL_PIXELFORMAT_RGB888, src, static_cast<int>(width * 4),
                      s->format->format, dst, s->pitch);
  }
  if (SDL_MUSTLOCK(s)) SDL_UnlockSurface(s);

  if (fresh) {
    SDL_UpdateWindowSurface(w);
  } else {
    const SDL_Rect r{0, top, s->w, bottom - top};
    SDL_UpdateWindowSurfaceRects(w, &r, 1);
  }
}

class SdlEventLoop final : public platform::EventLoop {
 public:
  ~SdlEventLoop() override { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

  platform::Instant now() override { return platform::Clock::now(); }

  tarn::Result<std::shared_ptr<platform::Window>, std::string> create_window(
      const platform::WindowAttributes& attrs) override {
    const double scale = sdl::x11::xft_scale();
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (!attrs.decorations) flags |= SDL_WINDOW_BORDERLESS;
    if (attrs.maximized) flags |= SDL_WINDOW_MAXIMIZED;
    if (attrs.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const int w = std::max(1, tarn::sat_round<int>(static_cast<double>(attrs.width) * scale));
    const int h = std::max(1, tarn::sat_round<int>(static_cast<double>(attrs.height) * scale));
    SDL_Window* win = SDL_CreateWindow(attrs.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!win) return tarn::err(sdl_error());
    auto window = std::make_shared<SdlWindow>(win, scale);
    SDL_StartTextInput();
    window_ = window;
    translator_.set_window_id(SDL_GetWindowID(win));
    translator_.set_ralt_is_altgr(sdl::x11::ralt_is_altgr(win));
    return std::shared_ptr<platform::Window>(std::move(window));
  }

  void wait_events(platform::Instant deadline, std::vector<WindowEvent>& out) override {
    // SDL waits whole milliseconds: wait the whole ones for events, then
    // sleep the rest, so that redraws keep their pace instead of each
    // coming up to a millisecond late.
    const auto left = std::chrono::floor<std::chrono::milliseconds>(deadline - now()).count();
    SDL_Event e;
    bool got = left > 0 && SDL_WaitEventTimeout(&e, static_cast<int>(std::min<long long>(left, 1000))) == 1;
    if (!got) {
      if (deadline - now() < std::chrono::milliseconds(1)) std::this_thread::sleep_until(deadline);
      got = SDL_PollEvent(&e) == 1;
    }
    if (!got) return;
    do {
      handle(e, out);
    } while (SDL_PollEvent(&e) == 1);
  }

  void release_freed_memory() override { boot::release_freed_memory(); }

 private:
  void handle(SDL_Event& e, std::vector<WindowEvent>& out) {
    const std::shared_ptr<SdlWindow> w = window_.lock();
    if (w) {
      const PixelSize s = w->inner_size();
      translator_.set_window_size(static_cast<float>(s.width), static_cast<float>(s.height));
      translator_.set_ime_allowed(w->ime_allowed());
      if (e.type == SDL_KEYMAPCHANGED) translator_.set_ralt_is_altgr(sdl::x11::ralt_is_altgr(w->sdl_window()));
      if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
        const double scale = sdl::x11::xft_scale();
        if (scale != w->scale_factor()) {
          w->set_scale_factor(scale);
          out.push_back(WindowEvent::ScaleFactorChanged{scale});
        }
      }
    }
    translator_.convert(e, out);
    if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) SDL_free(e.drop.file);
  }

  std::weak_ptr<SdlWindow> window_;
  sdl::EventTranslator translator_;
};

}  // namespace

namespace boot {

tarn::Result<std::unique_ptr<platform::EventLoop>, std::string> new_event_loop() {
  // The software renderer draws into SDL's own window surface; OVERRIDE wins
  // over the environment variable.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
  // A desktop window, not a game: the screen saver and the compositor stay
  // on while it runs (SDL turns both off by default).
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Touches arrive as touches only, pointer events as pointer events only.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  // SDL prefers a DirectColor visual on X11, whose colours depend on a
  // colormap that only a window manager installs; TrueColor shows our
  // 0x00RRGGBB pixels as they are. (SDL reads this from the environment only.)
  setenv("SDL_VIDEO_X11_NODIRECTCOLOR", "1", 0);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return tarn::err("event loop: " + sdl_error());
  return std::unique_ptr<platform::EventLoop>(std::make_unique<SdlEventLoop>());
}

void release_freed_memory() { malloc_trim(0); }

}  // namespace boot
}  // namespace gfx::window
