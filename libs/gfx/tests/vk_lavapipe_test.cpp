// The Vulkan renderer on Mesa's lavapipe, under Xvfb, with the validation
// layer switched on: frames are read back from the X window and compared
// with the software renderer's output of the same scene.
#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <span>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <gfx/window/boot.hpp>
#include <gfx/window/cpu.hpp>

#include "window/gpu/gpu.hpp"
#include "vk_real.hpp"

// Last: Xlib's macros would clash with the names above.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace gfx;
using gfx::geom::Color;
using gfx::geom::Rect;
using gfx::window::app::Zoom;
using gfx::window::gpu::GpuRenderer;

// At `Zoom{4}` a cell is 8 × 16 pixels (2 × 2 cells cover 16 × 32 below), so this window holds 40
// × 15 cells, enough for all of `known_scene`.
constexpr std::uint32_t W = 320, H = 240;

Color rgb255(int r, int g, int b, int a = 255) {
  return {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// Squares of 4 × 4 texels alternate, starting with the bright one: texel (0, 0) gives 0 + 0, even,
// so 0xffcc00; texel (4, 0) gives 1 + 0, odd, so 0x003300. Both colours are listed in `EXACT` and
// must change there too.
bitmap::Bitmap checker(std::uint64_t id, std::uint32_t n) {
  auto px = std::make_shared<std::vector<std::uint8_t>>(std::size_t{n} * n * 4);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      std::uint8_t* p = px->data() + (std::size_t{y} * n + x) * 4;
      const bool on = ((x / 4) + (y / 4)) % 2 == 0;
      p[0] = on ? 255 : 0, p[1] = on ? 204 : 51, p[2] = 0, p[3] = 255;
    }
  bitmap::Bitmap b;
  b.pixels = px;
  b.id = id;
  b.width = b.height = n;
  // Holds because every texel above is written with alpha 255.
  b.opaque = 1;
  return b;
}

// Rectangles are in cells, with gaps between the shapes so that each one's edges border on the
// background. The images use ids 7 and 9; a test that adds another image needs an id of its own to
// get a new atlas entry.
scene::Scene known_scene() {
  scene::Scene s;
  s.background = rgb255(51, 102, 153);
  s.fill({1, 1, 10, 3}, rgb255(255, 0, 0));               // exact
  // 0.3 × 255 = 76.5 and 0.7 × 255 = 178.5 lie halfway between two byte values, so the renderers
  // may round apart. The colour is therefore kept out of `EXACT`.
  s.fill({12, 1, 10, 3}, Color{0.3f, 0.55f, 0.7f, 1.0f});  // within 1
  s.fill({23, 1, 10, 3}, rgb255(255, 255, 255, 128));      // translucent
  s.fill_rounded({1, 5, 10, 4}, rgb255(0, 128, 0), 0.5f);
  s.border_rounded({12, 5, 10, 4}, rgb255(255, 255, 255), 0.5f);
  s.cmds.push_back(scene::DrawCmd::Text{"Hello, GPU", {1, 10}, rgb255(255, 255, 0), {}});
  s.image({24, 5, 4, 2}, checker(7, 16));
  // An image at half opacity keeps its texels' colour at half their alpha.
  s.push_alpha(0.5f);
  s.image({29, 5, 2, 1}, checker(9, 8));
  // Balances the push, so commands that tests append to the returned scene are drawn at full
  // opacity.
  s.pop_alpha();
  return s;
}

// Discards the frame: `software` takes its pixels from the renderer itself, so nothing has to
// reach a window.
struct NullSurface final : window::platform::SoftSurface {
  void present(std::span<const std::uint32_t>, std::uint32_t, std::uint32_t, std::uint32_t,
               std::uint32_t) override {}
};

// Pixels are stored row by row without padding. `at` does no bounds check, so callers must stay
// within `width` and `height`.
struct Shot {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint32_t> px;  // 0x00RRGGBB
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return px[std::size_t{y} * width + x]; }
};

// The largest difference over the three colour bytes; the top byte is ignored. Both sides become
// int before the subtraction, as unsigned values would wrap. For 0x336699 and 0x346497 the
// differences are 1, 2 and 2, giving 2.
int channel_diff(std::uint32_t a, std::uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8)
    d = std::max(d, std::abs(static_cast<int>((a >> s) & 255) - static_cast<int>((b >> s) & 255)));
  return d;
}

class Lavapipe : public ::testing::Test {
 protected:
  // GoogleTest calls `TearDown` even after a skip or a failed assertion here, so the members may
  // still be null by then; resetting a null smart pointer does nothing.
  void SetUp() override {
    if (!vkreal::have_display()) GTEST_SKIP() << "no DISPLAY";
    // Must come before `make_renderer`, so that validation covers the renderer's whole life.
    validation_.start();
    auto loop = window::boot::new_event_loop();
    ASSERT_TRUE(loop) << loop.error();
    loop_ = std::move(*loop);
    window::platform::WindowAttributes attrs;
    attrs.title = "vk test";
    attrs.width = W;
    attrs.height = H;
    auto win = loop_->create_window(attrs);
    ASSERT_TRUE(win) << win.error();
    window_ = *win;
    pump();
  }

  void TearDown() override {
    // The renderer goes before the window it draws into, and the window before the loop that
    // created it. Validation finishes last, because leaked objects are reported only while the
    // device and instance are being destroyed.
    gpu_.reset();
    window_.reset();
    loop_.reset();
    validation_.finish();
  }

  // Handles pending window events, with a deadline 50 ms ahead, and throws them away. The renderer
  // thus hears of no resize from here; tests call `resize` on it themselves.
  void pump() {
    std::vector<window::input::WindowEvent> events;
    loop_->wait_events(loop_->now() + std::chrono::milliseconds(50), events);
  }

  // Returns void because `ASSERT_TRUE` works only in such functions; the renderer is handed over
  // through `gpu_`.
  void make_renderer() {
    auto r = window::gpu::factory()(window_);
    ASSERT_TRUE(r) << r.error();
    gpu_ = std::move(*r);
  }

  // The unchecked cast holds because `gpu_` is filled only from the GPU factory. Call
  // `make_renderer` first.
  GpuRenderer& gpu() { return static_cast<GpuRenderer&>(*gpu_); }

  Display* x_display(::Window* w) {
    SDL_SysWMinfo info;
    // SDL reads the version to learn which struct layout the caller was built with, so it must be
    // set before the query.
    SDL_VERSION(&info.version);
    EXPECT_EQ(SDL_GetWindowWMInfo(window_->sdl_window(), &info), SDL_TRUE);
    *w = info.info.x11.window;
    // This is SDL's own connection, which callers must not close.
    return info.info.x11.display;
  }

  // Whether any viewable window stacked above ours overlaps it. Other tests
  // may open windows on the same display at the same time.
  bool obscured(Display* d, ::Window win) {
    XWindowAttributes mine;
    XGetWindowAttributes(d, win, &mine);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    // The children come in stacking order, bottom first, so those after `win` lie above it. This
    // relies on `win` being a direct child of the root, as it is when no window manager reparents
    // it.
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return false;
    bool above = false, hit = false;
    for (unsigned i = 0; i < n && !hit; ++i) {
      if (children[i] == win) {
        above = true;
        continue;
      }
      XWindowAttributes a;
      if (!above || !XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
      // Strict comparisons, so windows that only touch do not count: with ours spanning x from 0
      // to 320, another starting at 320 fails 320 < 320.
      hit = a.x < mine.x + mine.width && mine.x < a.x + a.width && a.y < mine.y + mine.height &&
            mine.y < a.y + a.height;
    }
    if (children) XFree(children);
    return hit;
  }

  // Takes the size from the X server rather than from the caller, so a window of the wrong size
  // shows up in `expect_matches`.
  Shot read(Display* d, ::Window win) {
    XWindowAttributes wa;
    XGetWindowAttributes(d, win, &wa);
    Shot s;
    s.width = static_cast<std::uint32_t>(wa.width);
    s.height = static_cast<std::uint32_t>(wa.height);
    XImage* img = XGetImage(d, win, 0, 0, s.width, s.height, AllPlanes, ZPixmap);
    if (!img) {
      ADD_FAILURE() << "XGetImage failed";
      return s;
    }
    // The mask below drops the byte above red, which X does not define as colour, so the values
    // compare directly with the software's.
    s.px.resize(std::size_t{s.width} * s.height);
    for (std::uint32_t y = 0; y < s.height; ++y)
      for (std::uint32_t x = 0; x < s.width; ++x)
        s.px[std::size_t{y} * s.width + x] = static_cast<std::uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF;
    XDestroyImage(img);
    return s;
  }

  // Draws the scene with the window on top and reads it back. The software
  // present copies at once, so what the window shows is the frame; a window
  // of another test that came in between makes it try again.
  Shot draw_and_read(const scene::Scene& scene, std::uint32_t w, std::uint32_t h, Zoom zoom) {
    ::Window win = 0;
    Display* d = x_display(&win);
    // Each failed round sleeps 100 ms and pumps for up to 50 ms, so giving up takes about 7.5 s
    // plus the drawing.
    for (int attempt = 0; attempt < 50; ++attempt) {
      XRaiseWindow(d, win);
      XSync(d, False);
      pump();
      gpu().resize(w, h);  // draw even an unchanged scene
      auto r = gpu().render(scene, w, h, zoom);
      if (!r) {
        ADD_FAILURE() << r.error();
        return {};
      }
      // True means a frame was really drawn; the `resize` above rules out a skipped one.
      EXPECT_TRUE(*r);
      XSync(d, False);
      Shot s = read(d, win);
      // Checked after the read: a window that arrived between drawing and reading, and is still
      // there, is noticed. Contents under another window are undefined in `XGetImage`.
      if (!obscured(d, win)) return s;
      SDL_Delay(100);
    }
    ADD_FAILURE() << "the window stayed covered by others";
    return {};
  }

  // A new renderer for each call, so no state from an earlier scene or zoom can affect the
  // reference.
  static Shot software(const scene::Scene& s, std::uint32_t w, std::uint32_t h, Zoom z) {
    window::cpu::CpuRenderer cpu(std::make_unique<NullSurface>());
    auto r = cpu.render(s, w, h, z);
    EXPECT_TRUE(r);
    return {w, h, cpu.pixels()};
  }

  // `TearDown` resets these explicitly: left to the destructor, `validation_`, declared last,
  // would go first.
  std::unique_ptr<window::platform::EventLoop> loop_;
  std::shared_ptr<window::platform::Window> window_;
  std::unique_ptr<window::app::Render> gpu_;
  vkreal::Validation validation_;
};

struct Comparison {
  int flat_worst = 0;         // largest channel difference on flat pixels
  int exact_misses = 0;       // flat pixels of an exact colour that differ
  int edge_pixels = 0;
  int edge_outside = 0;       // edge pixels outside their neighbourhood's range
  // Only the first mismatch in row order is described; the counters cover the rest.
  std::string first_bad;
};

// Flat pixels (the software's 3 × 3 neighbourhood is one colour) must match
// within 1, exactly when their colour is in `exact`. Other pixels lie on an
// anti-aliased edge, where the two renderers shade differently (the GPU
// draws ramps of fixed width and a solid core in a rounded border, the
// software exact area coverage): there each GPU channel must lie within the
// range of the software's neighbourhood, widened by 2 and by half that range.
Comparison compare(const Shot& g, const Shot& c, const std::vector<std::uint32_t>& exact) {
  // The loops run over the software's size and index both shots, so the sizes must be equal;
  // `expect_matches` asserts that first.
  Comparison r;
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const std::uint32_t sw = c.at(x, y), gp = g.at(x, y);
      int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      bool flat = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // Signed 64-bit arithmetic lets x = 0 step to -1 and be clamped back to 0 instead of
          // wrapping. At the border the outermost pixel stands in for its missing neighbour.
          const std::int64_t nx = std::clamp<std::int64_t>(std::int64_t{x} + dx, 0, c.width - 1);
          const std::int64_t ny = std::clamp<std::int64_t>(std::int64_t{y} + dy, 0, c.height - 1);
          const std::uint32_t n = c.at(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny));
          flat = flat && n == sw;
          for (int k = 0; k < 3; ++k) {
            const int v = static_cast<int>((n >> (16 - 8 * k)) & 255);
            lo[k] = std::min(lo[k], v);
            hi[k] = std::max(hi[k], v);
          }
        }
      auto note = [&](const char* what) {
        if (r.first_bad.empty())
          r.first_bad = fmt::format("{} at ({}, {}): gpu {:06x} software {:06x}", what, x, y, gp, sw);
      };
      if (flat) {
        const int d = channel_diff(gp, sw);
        r.flat_worst = std::max(r.flat_worst, d);
        if (d > 1) note("flat pixel");
        // Looks up the software's colour, not the GPU's, and rejects even a difference of 1, which
        // the flat check tolerates.
        if (d != 0 && std::find(exact.begin(), exact.end(), sw) != exact.end()) {
          ++r.exact_misses;
          note("exact colour");
        }
        continue;
      }
      ++r.edge_pixels;
      for (int k = 0; k < 3; ++k) {
        const int v = static_cast<int>((gp >> (16 - 8 * k)) & 255);
        // Where the background's green 102 meets the rounded fill's 128, the range is 26 and
        // `widen` is 2 + 13 = 15, so the GPU may show 87 to 143.
        const int widen = 2 + (hi[k] - lo[k]) / 2;
        if (v < lo[k] - widen || v > hi[k] + widen) {
          ++r.edge_outside;
          note("edge pixel");
          // Counts a pixel once, however many of its channels are out of range.
          break;
        }
      }
    }
  return r;
}

// The opaque colours of `known_scene` that are whole bytes, plus both checker colours. Blended
// results are left out, since they may round differently.
const std::vector<std::uint32_t> EXACT = {0x336699, 0xff0000, 0x008000, 0xffffff, 0xffff00,
                                          0xffcc00, 0x003300};

// The limit on edge pixels keeps the looser edge rule from deciding most of the picture: at 320 ×
// 240 fewer than 9600 may be edges.
void expect_matches(const Shot& g, const Shot& c) {
  ASSERT_EQ(g.width, c.width);
  ASSERT_EQ(g.height, c.height);
  const Comparison r = compare(g, c, EXACT);
  EXPECT_LE(r.flat_worst, 1) << r.first_bad;
  EXPECT_EQ(r.exact_misses, 0) << r.first_bad;
  EXPECT_EQ(r.edge_outside, 0) << r.first_bad;
  // The scene is mostly flat colour: the edges are a small part of it.
  EXPECT_LT(r.edge_pixels, static_cast<int>(c.width * c.height / 8));
}

TEST_F(Lavapipe, KnownSceneMatchesTheSoftwareRenderer) {
  make_renderer();
  const scene::Scene s = known_scene();
  auto size = gpu().surface_size();
  ASSERT_TRUE(size);
  expect_matches(draw_and_read(s, size->width, size->height, Zoom{4}),
                 software(s, size->width, size->height, Zoom{4}));
}

// Resizing to the same size still forces a redraw, which `draw_and_read` depends on for its
// retries.
TEST_F(Lavapipe, UnchangedFramesAreSkippedUntilResized) {
  make_renderer();
  const scene::Scene s = known_scene();
  auto size = gpu().surface_size();
  ASSERT_TRUE(size);
  auto r = gpu().render(s, size->width, size->height, Zoom{4});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  r = gpu().render(s, size->width, size->height, Zoom{4});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  gpu().resize(size->width, size->height);
  r = gpu().render(s, size->width, size->height, Zoom{4});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
}

TEST_F(Lavapipe, ResizeRebuildsTheSwapchainAtTheNewSize) {
  make_renderer();
  const scene::Scene s = known_scene();
  // Draws at the old size first, so that there is a swapchain to replace.
  ASSERT_TRUE(gpu().render(s, W, H, Zoom{4}));
  SDL_SetWindowSize(window_->sdl_window(), 400, 304);
  pump();
  gpu().resize(400, 304);
  auto size = gpu().surface_size();
  ASSERT_TRUE(size);
  ASSERT_EQ(size->width, 400u);
  ASSERT_EQ(size->height, 304u);
  const Shot g = draw_and_read(s, size->width, size->height, Zoom{4});
  EXPECT_EQ(gpu().context().extent.width, 400u);
  // Each framebuffer wraps one swapchain image view, so both sets must be rebuilt together.
  EXPECT_EQ(gpu().pipeline().framebuffers.size(), gpu().context().image_views.size());
  expect_matches(g, software(s, 400, 304, Zoom{4}));
}

TEST_F(Lavapipe, ZoomChangeRebuildsTheGlyphAtlas) {
  make_renderer();
  scene::Scene s = known_scene();
  // Adds an accented letter and a box-drawing line, so glyphs beyond ASCII are rebuilt too. Row 4
  // is free between the fills and the rounded shapes.
  s.cmds.push_back(scene::DrawCmd::Text{"z\u00e9\u2500", {1, 4}, rgb255(255, 255, 255), {}});
  auto size = gpu().surface_size();
  ASSERT_TRUE(size);
  // Fills the atlas at zoom 4, so the next frame has to replace it rather than build the first
  // one.
  ASSERT_TRUE(gpu().render(s, size->width, size->height, Zoom{4}));
  const Shot g = draw_and_read(s, size->width, size->height, Zoom{6});
  EXPECT_EQ(gpu().resources().glyph_atlas.zoom, Zoom{6});
  expect_matches(g, software(s, size->width, size->height, Zoom{6}));
}

TEST_F(Lavapipe, ImagesAddedLaterAreUploadedIntoTheAtlas) {
  make_renderer();
  scene::Scene s = known_scene();
  auto size = gpu().surface_size();
  ASSERT_TRUE(size);
  ASSERT_TRUE(gpu().render(s, size->width, size->height, Zoom{4}));
  s.image({30, 10, 2, 2}, checker(8, 8));  // pixel for pixel: 16 × 32 from 8 × 8
  const Shot g = draw_and_read(s, size->width, size->height, Zoom{4});
  // Ids 7 and 9 from the first frame, plus the new 8.
  EXPECT_EQ(gpu().resources().images.image_uvs.size(), 3u);
  expect_matches(g, software(s, size->width, size->height, Zoom{4}));
}

TEST_F(Lavapipe, DestroyThenDropIsClean) {
  make_renderer();
  auto size = gpu().surface_size();
  ASSERT_TRUE(size);
  ASSERT_TRUE(gpu().render(known_scene(), size->width, size->height, Zoom{4}));
  // The reset that follows runs the destructor on a renderer already destroyed, which must not
  // release anything twice; validation is still running at that point.
  gpu_->destroy();
  gpu_.reset();
}

// Creation that fails half-way, on the real driver: the validation layer
// reports any object left alive when the device and instance go.
PFN_vkGetInstanceProcAddr real_gipa = nullptr;
// Set by `wrapped_gipa` during lookup. These are globals because Vulkan's lookup functions have no
// parameter for user data.
PFN_vkGetDeviceProcAddr real_gdpa = nullptr;
std::string failing;

// Stands in for any creating command; the extra arguments are ignored.
VKAPI_ATTR VkResult VKAPI_CALL fails(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t,
                                     std::uintptr_t, std::uintptr_t) {
  return VK_ERROR_OUT_OF_HOST_MEMORY;
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrapped_gdpa(VkDevice d, const char* name) {
  if (failing == name) return reinterpret_cast<PFN_vkVoidFunction>(&fails);
  return real_gdpa(d, name);
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL wrapped_gipa(VkInstance i, const char* name) {
  if (failing == name) return reinterpret_cast<PFN_vkVoidFunction>(&fails);
  PFN_vkVoidFunction f = real_gipa(i, name);
  // Device commands can be looked up through this function, bypassing the instance lookup, so it
  // is wrapped as well. The real pointer is saved before the wrapper is handed out, so
  // `wrapped_gdpa` has it on its first call.
  if (f && std::strcmp(name, "vkGetDeviceProcAddr") == 0) {
    real_gdpa = reinterpret_cast<PFN_vkGetDeviceProcAddr>(f);
    return reinterpret_cast<PFN_vkVoidFunction>(&wrapped_gdpa);
  }
  return f;
}

TEST_F(Lavapipe, CreationFailingHalfWayLeavesNothingBehind) {
  struct Case {
    const char* fn;
    const char* text;
  } cases[] = {
      {"vkCreateFence", "Failed to create fence: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateGraphicsPipelines", "Failed to create graphics pipeline: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkAllocateDescriptorSets", "Failed to allocate descriptor sets: ERROR_OUT_OF_HOST_MEMORY"},
      {"vkCreateSampler", "Failed to create sampler: ERROR_OUT_OF_HOST_MEMORY"},
  };
  SDL_Window* sdl = window_->sdl_window();
  for (const Case& c : cases) {
    auto lib = window::gpu::vk::load_library();
    ASSERT_TRUE(lib) << lib.error();
    real_gipa = (*lib)->entry();
    // Must be set before `create`, which looks the commands up.
    failing = c.fn;
    window::gpu::vk::Entry e{*lib, &wrapped_gipa};
    window::gpu::context::WindowSource src;
    src.handles = [sdl] { return window::gpu::surface::handles_of(sdl); };
    src.inner_size = [this] {
      const auto s = window_->inner_size();
      return window::gpu::context::Size{s.width, s.height};
    };
    auto g = GpuRenderer::create(std::move(e), std::move(src), nullptr);
    ASSERT_FALSE(g) << c.fn;
    // The text shows that creation stopped at the intended command and not at an earlier one.
    EXPECT_EQ(g.error(), c.text);
  }
  failing.clear();
}

}  // namespace
