// The SDL window layer on a real X server: pixels on the screen equal the
// software renderer's buffer, a changed frame presents only its damaged rows,
// input arrives, and closing the window ends the loop with success. Each test
// runs its own Xvfb (when there is one) so that windows of tests running in
// parallel cannot cover each other; without a DISPLAY the tests are skipped.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gfx/window.hpp>
#include <gfx/window/app.hpp>
#include <gfx/window/boot.hpp>
#include <gfx/window/cpu.hpp>

#include "image_scene.hpp"
#include "sdl_user.hpp"
#include "x_screen.hpp"

// X11 calls, defined at the end of the file: Xlib's macros (None, Bool, ...)
// must not meet the test framework.
void paint_window(SDL_Window* w, std::uint32_t rgb);
void send_close(SDL_Window* w);
bool has_property(SDL_Window* w, const char* name);

namespace {

namespace app = gfx::window::app;
namespace cpu = gfx::window::cpu;
using gfx::input::FrameCtx;
using gfx::input::InputEvent;
using gfx::scene::DrawCmd;
using gfx::scene::Scene;

using tarn::testing::PrivateX;
using tarn::testing::screenshot;
using tarn::testing::Shot;
using tarn::testing::sdl_user::the_window;

// The environment is set up before the test body starts SDL, since SDL reads the display and
// driver names when its video part starts.
class WindowXvfb : public testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    // A skip here leaves the test body out, but TearDown still runs; resetting the null server_
    // does nothing.
    if (!d || !*d) GTEST_SKIP() << "no DISPLAY";
    server_ = std::make_unique<PrivateX>();
    // When no private server could be started, the test runs on the display it was given.
    if (server_ && !server_->display().empty()) setenv("DISPLAY", server_->display().c_str(), 1);
    // Read again after the change above, so that screenshots come from the same server SDL draws
    // on.
    display_ = std::getenv("DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    // Either variable would change the window or cell size, and the tests count on 960 by 720
    // pixels and cells 16 pixels high.
    unsetenv("GFX_ZOOM");
    unsetenv("GFX_FULLSCREEN");
  }
  // The server goes after the test body has ended and its local loop and window are gone.
  void TearDown() override { server_.reset(); }

  std::unique_ptr<PrivateX> server_;
  std::string display_;
};

// Rows [y0, y1) of the window at (wx, wy) on the screen: the renderer's pixels
// or, outside `fresh`, the given colour.
std::size_t mismatches(const Shot& s, int wx, int wy, std::uint32_t w, std::uint32_t h,
                       const std::vector<std::uint32_t>& px, std::uint32_t y0 = 0,
                       std::uint32_t y1 = ~0u, std::uint32_t outside = 0) {
  std::size_t bad = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The range is half open, and its defaults cover every row. With y0 = 390 and y1 = 396, rows
      // 390 to 395 are compared with px and the others with the outside colour.
      const std::uint32_t want = y >= y0 && y < y1 ? px[std::size_t{y} * w + x] : outside;
      // A window partly left of or above the screen has a negative position, which wraps to a huge
      // unsigned number; the bounds check then counts the pixel as wrong before s.at is called.
      const auto sx = static_cast<std::uint32_t>(wx) + x, sy = static_cast<std::uint32_t>(wy) + y;
      if (sx >= s.width || sy >= s.height || s.at(sx, sy) != want) ++bad;
    }
  }
  return bad;
}

// Keeps the software renderer reachable from the test.
struct Probe final : app::Render {
  // Must stay declared before renderer, which is initialised from it.
  std::unique_ptr<app::Render> inner;
  // Not owned, and valid as long as inner lives. Null if the wrapped object is not a CpuRenderer.
  cpu::CpuRenderer* renderer;
  explicit Probe(std::unique_ptr<app::Render> r)
      : inner(std::move(r)), renderer(dynamic_cast<cpu::CpuRenderer*>(inner.get())) {}
  tarn::Result<bool, std::string> render(Scene s, std::uint32_t w, std::uint32_t h, app::Zoom z) override {
    return inner->render(std::move(s), w, h, z);
  }
  void resize(std::uint32_t w, std::uint32_t h) override { inner->resize(w, h); }
  std::optional<app::PixelSize> surface_size() override { return inner->surface_size(); }
  void destroy() override { inner->destroy(); }
};

// Runs in two stages. Scene a is shown until the screen equals the framebuffer; then the window is
// painted over and scene b, which differs in one text, is drawn. Rows that b presents replace the
// paint, and the paint left on the others proves that they were not sent again.
TEST_F(WindowXvfb, ScreenShowsTheFramebufferAndAChangedFrameOnlyItsDamagedRows) {
  auto loop = gfx::window::boot::new_event_loop();
  ASSERT_TRUE(loop) << loop.error();
  app::WindowHandle window;
  Probe* probe = nullptr;
  app::Factory factory = [&](const app::WindowHandle& w) -> tarn::Result<std::unique_ptr<app::Render>, std::string> {
    auto r = cpu::factory()(w);
    if (!r) return tarn::err(r.error());
    // The callback needs the SDL window, and the factory is where the test gets hold of the
    // handle.
    window = w;
    auto p = std::make_unique<Probe>(std::move(*r));
    // Ownership goes to the loop, so this pointer is used only inside the callback, while the
    // renderer is alive.
    probe = p.get();
    return std::unique_ptr<app::Render>(std::move(p));
  };

  const Scene a = image_scene::every_kind(120, 45);
  Scene b = a;
  std::optional<gfx::geom::Rect> damage;
  // Searches from the last command backwards; testing i before lowering it keeps the unsigned
  // index from wrapping, even for an empty list. The text must lie between rows 20 and 30 of 45,
  // so that undamaged rows remain above and below it.
  for (std::size_t i = b.cmds.size(); i-- > 0;) {
    if (auto* t = b.cmds[i].get<DrawCmd::Text>(); t && t->pos.y > 20 && t->pos.y < 30) {
      t->text = "changed";
      break;
    }
  }
  damage = cpu::damage(a, b, 120, 45);
  ASSERT_TRUE(damage);
  // From cells to pixel rows, rounded outwards to whole cells: a rectangle at y = 24 with height 1
  // covers pixel rows 384 up to 400.
  const auto damage0 = static_cast<std::uint32_t>(std::floor(damage->y)) * 16;
  const auto damage1 = static_cast<std::uint32_t>(std::ceil(damage->y + damage->h)) * 16;
  // Without undamaged rows on both sides, the check of the painted colour would prove nothing
  // there.
  ASSERT_GT(damage0, 0u);
  ASSERT_LT(damage1, 720u);
  // Of the damaged rows only those whose pixels changed are presented.
  std::vector<std::uint32_t> before;
  std::uint32_t y0 = 0, y1 = 0;

  // Stage 0 waits for a match on the screen, stage 1 means that b was handed over for drawing, and
  // stage 2 that its result was compared.
  int stage = 0, frames = 0;
  std::size_t first_bad = 0, second_bad = 0;
  bool matched = false;
  gfx::input::FrameCallback cb = [&](FrameCtx&) -> std::optional<Scene> {
    ++frames;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(window->sdl_window(), &wx, &wy);
    if (stage == 0) {
      // The window may need some frames to show up, so a mismatch is no failure yet: a new
      // screenshot is taken every tenth frame, and the wait ends after 300.
      if (frames % 10 == 0) {
        const auto shot = screenshot(display_);
        if (shot) first_bad = mismatches(*shot, wx, wy, 960, 720, probe->renderer->pixels());
        if (shot && first_bad == 0) {
          matched = true;
          // Paint the window over on the X server itself; what the next
          // frame does not present stays painted.
          paint_window(window->sdl_window(), 0xFF00FF);
          // A copy, because the next render changes the renderer's buffer.
          before = probe->renderer->pixels();
          stage = 1;
          return b;
        }
      }
      if (frames > 300) return std::nullopt;
      return a;
    }
    // A returned scene is drawn after the callback has ended, so b's pixels are first found here,
    // one call later.
    if (stage == 1) {
      const auto& now = probe->renderer->pixels();
      for (std::uint32_t y = 0; y < 720; ++y) {
        const auto row = [&](const std::vector<std::uint32_t>& px) { return px.begin() + std::size_t{y} * 960; };
        if (std::equal(row(before), row(before) + 960, row(now))) continue;
        // y1 is 0 only until the first changed row is found, as it is at least 1 afterwards. If
        // rows 390 and 395 differ, the result is y0 = 390 and y1 = 396.
        if (y1 == 0) y0 = y;
        y1 = y + 1;
      }
      const auto shot = screenshot(display_);
      // Inside [y0, y1) the screen must show the new pixels, elsewhere still the paint. A failed
      // screenshot gives the largest count, so that it cannot pass as a match.
      second_bad = shot ? mismatches(*shot, wx, wy, 960, 720, probe->renderer->pixels(), y0, y1, 0xFF00FF)
                        : ~std::size_t{0};
      stage = 2;
    }
    return std::nullopt;
  };
  const auto failed = app::run_loop_with_fallback(**loop, gfx::window::Options("Tarnwell"), std::move(cb),
                                                  factory, std::nullopt);
  window.reset();
  EXPECT_EQ(failed, std::nullopt);
  EXPECT_TRUE(matched) << first_bad << " pixels differ after " << frames << " frames";
  EXPECT_EQ(stage, 2);
  EXPECT_EQ(second_bad, 0u);
  // The changed rows may be fewer than the damaged ones but must lie within them.
  EXPECT_GE(y0, damage0);
  EXPECT_LE(y1, damage1);
  // At least one row must have changed, or the comparison would have tested no new pixels.
  EXPECT_LT(y0, y1);
}

TEST_F(WindowXvfb, ClosingTheWindowEndsTheLoopWithSuccess) {
  int frames = 0, closed_at = -1;
  gfx::input::FrameCallback cb = [&](FrameCtx&) -> std::optional<Scene> {
    ++frames;
    if (frames == 3) {
      // The message travels through the X server, so the loop may run a few more frames before it
      // sees the request.
      send_close(the_window());
      closed_at = frames;
    }
    if (frames > 300) return std::nullopt;
    return image_scene::every_kind(10, 10);
  };
  const auto r = gfx::window::run_cpu_with(gfx::window::Options("Tarnwell"), std::move(cb));
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  EXPECT_EQ(closed_at, 3);
  // Giving up after 300 frames also ends with success, so the low frame count is what shows that
  // the close request ended the loop.
  EXPECT_LT(frames, 30);
}

TEST_F(WindowXvfb, InputReachesTheFrame) {
  int frames = 0;
  std::vector<InputEvent> seen;
  gfx::input::FrameCallback cb = [&](FrameCtx& ctx) -> std::optional<Scene> {
    ++frames;
    seen.insert(seen.end(), ctx.events.begin(), ctx.events.end());
    // The events are queued during this frame and so reach a later one; the loop runs on to the
    // ninth call to leave time for that.
    if (frames == 2) {
      SDL_Event drop{};
      drop.type = SDL_DROPFILE;
      // The receiver of a drop event releases the name with SDL_free, so it must come from SDL's
      // allocator.
      drop.drop.file = SDL_strdup("/tmp/dropped file.txt");
      drop.drop.windowID = SDL_GetWindowID(the_window());
      SDL_PushEvent(&drop);
      SDL_Event text{};
      text.type = SDL_TEXTINPUT;
      // The bytes c3 a9 are one character in UTF-8, U+00E9, so this text must arrive as two Char
      // events and not three.
      std::strcpy(text.text.text, "h\xc3\xa9");
      SDL_PushEvent(&text);
    }
    if (frames > 8) return std::nullopt;
    return Scene{};
  };
  const auto r = gfx::window::run_cpu_with(gfx::window::Options("Tarnwell"), std::move(cb));
  EXPECT_TRUE(r.ok());
  // A superset, since the real server may add events of its own, such as pointer moves.
  EXPECT_THAT(seen, testing::IsSupersetOf({InputEvent(InputEvent::FileDrop{"/tmp/dropped file.txt"}),
                                           InputEvent(InputEvent::Char{U'h'}),
                                           InputEvent(InputEvent::Char{U'\u00e9'})}));
}

// Without a usable Vulkan driver the automatic choice warns and runs the
// software renderer.
TEST_F(WindowXvfb, AutomaticChoiceFallsBackToSoftware) {
  // Vulkan loaders differ in which of the two variables they read, so both point to a file that
  // does not exist.
  setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
  setenv("VK_DRIVER_FILES", "/nonexistent/icd.json", 1);
  int frames = 0;
  testing::internal::CaptureStderr();
  const auto r = gfx::window::run_with(gfx::window::Options("Tarnwell"),
                                       [&](FrameCtx&) -> std::optional<Scene> {
                                         // Three calls return a scene and the fourth ends the
                                         // loop, hence the four frames below.
                                         if (++frames > 3) return std::nullopt;
                                         return image_scene::every_kind(10, 10);
                                       });
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VK_ICD_FILENAMES");
  unsetenv("VK_DRIVER_FILES");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_string());
  EXPECT_EQ(frames, 4);
  // The reason in the brackets depends on the machine, so only the text around it is checked.
  EXPECT_THAT(err, testing::StartsWith("gfx: renderer unavailable ("));
  EXPECT_THAT(err, testing::EndsWith("), trying fallback\n"));
}

TEST_F(WindowXvfb, WindowOperations) {
  auto loop = gfx::window::boot::new_event_loop();
  ASSERT_TRUE(loop) << loop.error();
  gfx::window::platform::WindowAttributes attrs;
  attrs.title = "Tarnwell";
  attrs.decorations = false;
  auto made = (*loop)->create_window(attrs);
  ASSERT_TRUE(made) << made.error();
  const auto& w = *made;
  SDL_Window* sdl = w->sdl_window();
  EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Tarnwell");
  EXPECT_TRUE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_BORDERLESS);
  EXPECT_FALSE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_VULKAN);
  EXPECT_EQ(w->inner_size(), (gfx::window::platform::PixelSize{960, 720}));
  EXPECT_EQ(w->scale_factor(), 1.0);
  // A desktop window keeps the screen saver and the compositor.
  EXPECT_TRUE(SDL_IsScreenSaverEnabled());
  EXPECT_FALSE(has_property(sdl, "_NET_WM_BYPASS_COMPOSITOR"));
  // A property that must exist: it shows that the lookup works, so the false result above means a
  // missing property and not a failed query.
  EXPECT_TRUE(has_property(sdl, "WM_NAME"));
  EXPECT_TRUE(w->drag_window());  // the move request goes out; no window manager takes it here
  for (auto shape : {gfx::input::CursorShape::Pointer, gfx::input::CursorShape::Text,
                     gfx::input::CursorShape::Default}) {
    w->set_cursor(shape);
  }
  EXPECT_NE(SDL_GetCursor(), nullptr);
  w->set_fullscreen(true);
  EXPECT_TRUE(w->is_fullscreen());
  w->set_fullscreen(false);
  EXPECT_FALSE(w->is_fullscreen());
  w->set_maximized(true);
  EXPECT_TRUE(w->is_maximized());
  w->set_maximized(false);
  w->minimize();
  auto surface = w->create_soft_surface();
  ASSERT_TRUE(surface) << surface.error();
  std::vector<gfx::window::input::WindowEvent> events;
  (*loop)->wait_events((*loop)->now(), events);
  // The surface belongs to the window and is released before it.
  surface->reset();
  // Storing an error drops the window while the loop still exists. w refers into made and sdl to
  // the dropped window, so neither may be used from here on.
  made = tarn::err(std::string());
}

// Needs no display and so does without the fixture: SDL is given a driver name it does not know.
TEST(WindowBoot, EventLoopFailureNamesTheEventLoop) {
  const char* old = std::getenv("SDL_VIDEODRIVER");
  // Copied, because the setenv below may invalidate the pointer; old then serves only to tell
  // whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
  auto loop = gfx::window::boot::new_event_loop();
  ASSERT_FALSE(loop);
  EXPECT_THAT(loop.error(), testing::StartsWith("event loop: "));
  // Some reason must follow the prefix; its wording is SDL's and is not checked.
  EXPECT_GT(loop.error().size(), std::strlen("event loop: "));
  bool dropped = false;
  // Reports its destruction through f. Held by the callback, it shows that the callback is
  // destroyed even when the loop could not start.
  struct Flag {
    bool* f;
    ~Flag() {
      if (f) *f = true;
    }
    Flag(bool* p) : f(p) {}
    // Emptying the source keeps moved-from objects silent, so the flag is set by the last holder
    // alone. Declaring this constructor also removes copying, so the callback type has to accept
    // callables that can only be moved.
    Flag(Flag&& o) noexcept : f(o.f) { o.f = nullptr; }
  };
  const auto r = gfx::window::run_cpu_with(
      gfx::window::Options("Tarnwell"),
      [flag = Flag(&dropped)](FrameCtx&) -> std::optional<Scene> { return std::nullopt; });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, gfx::error::Error::Kind::Window);
  EXPECT_THAT(r.error().to_string(), testing::StartsWith("window: event loop: "));
  EXPECT_TRUE(dropped);
  if (old) {
    setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
  } else {
    unsetenv("SDL_VIDEODRIVER");
  }
}

}  // namespace

#include <SDL_syswm.h>

#include <X11/Xlib.h>

namespace {
// False for a null window or one that is not on X11; info.info.x11 may be read only after true, as
// it is one member of a union.
bool x11_of(SDL_Window* w, SDL_SysWMinfo& info) {
  // SDL checks this version to learn which layout the caller was built with, so it must be filled
  // in before the query.
  SDL_VERSION(&info.version);
  return w && SDL_GetWindowWMInfo(w, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11;
}
}  // namespace

void paint_window(SDL_Window* w, std::uint32_t rgb) {
  SDL_SysWMinfo info;
  if (!x11_of(w, info)) return;
  Display* d = info.info.x11.display;
  GC gc = XCreateGC(d, info.info.x11.window, 0, nullptr);
  // The number is used directly as the pixel value, which is a colour in RGB order on a
  // true-colour screen with 8 bits per channel.
  XSetForeground(d, gc, rgb);
  int width = 0, height = 0;
  SDL_GetWindowSize(w, &width, &height);
  XFillRectangle(d, info.info.x11.window, gc, 0, 0, static_cast<unsigned>(width),
                 static_cast<unsigned>(height));
  XFreeGC(d, gc);
  // Waits until the server has handled the drawing, so the paint is in place before the next frame
  // is presented.
  XSync(d, False);
}

// What a window manager sends when the user closes the window.
void send_close(SDL_Window* w) {
  SDL_SysWMinfo info;
  if (!x11_of(w, info)) return;
  Display* d = info.info.x11.display;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = info.info.x11.window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  // With format 32 the data is read as longs, which is why the protocol atom and the time go into
  // data.l.
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server sends the event to the client that created the window,
  // here SDL.
  XSendEvent(d, info.info.x11.window, False, NoEventMask, &ev);
  // Only sends the request off; the answer comes back as an ordinary event in a later turn of the
  // loop.
  XFlush(d);
}

bool has_property(SDL_Window* w, const char* name) {
  SDL_SysWMinfo info;
  if (!x11_of(w, info)) return false;
  Display* d = info.info.x11.display;
  int n = 0;
  // Gives null and a count of 0 for a window without properties; the loop below then does not run,
  // and there is nothing to free.
  Atom* atoms = XListProperties(d, info.info.x11.window, &n);
  // False creates the atom if the name is new to the server; such an atom is in no window's list,
  // so the result is still false.
  const Atom want = XInternAtom(d, name, False);
  bool found = false;
  for (int i = 0; i < n; ++i) found = found || atoms[i] == want;
  if (atoms) XFree(atoms);
  return found;
}
