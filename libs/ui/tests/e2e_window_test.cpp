// End to end in a window, on a private Xvfb so that no other test's window
// covers this one: the demo application runs through ui::backend's software
// and GPU run functions (the GPU one on lavapipe with the validation layer
// on); SDL events pushed between frames stand for the user, and each of Tab,
// typing, a click and the wheel must produce its message and change what the
// X server shows.
#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui/backend.hpp>

#include "demo_app.hpp"
#include "sdl_user.hpp"
#include "vk_real.hpp"
#include "x_screen.hpp"

namespace {

using tarn::testing::sdl_user::push_click;
using tarn::testing::sdl_user::push_key;
using tarn::testing::sdl_user::push_text;
using tarn::testing::sdl_user::push_wheel;
using tarn::testing::sdl_user::the_window;

}  // namespace

class DemoInWindow : public ::testing::TestWithParam<bool> {};

TEST_P(DemoInWindow, InputProducesMessagesAndChangesTheScreen) {
  const bool gpu = GetParam();
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY";
  tarn::testing::PrivateX x("1024x768x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  unsetenv("GFX_ZOOM");

  auto log = std::make_shared<demo::Log>();
  struct Step {
    const char* name;
    std::function<void(float cell_w, float cell_h)> act;
    const char* want;  // the message it must produce
  };
  const std::vector<Step> steps = {
      {"Tab", [](float, float) { push_key(SDLK_TAB, SDL_SCANCODE_TAB); }, "focus:name"},
      {"typing", [](float, float) { push_text("hi"); }, "typed:hi"},
      {"a click", [](float cw, float ch) { push_click(int((demo::TWO_X + 0.5f) * cw), int((demo::BUTTON_ROW + 0.5f) * ch)); },
       "click:two"},
      {"the wheel", [](float cw, float ch) { push_wheel(int((demo::LIST_X + 0.5f) * cw), int((demo::LIST_ROW + 0.5f) * ch), 1); },
       "viewport:3"},
  };
  std::vector<std::vector<unsigned char>> shots;
  std::vector<bool> seen(steps.size(), false);
  int frames = 0;
  std::size_t step = 0;
  log->on_tick = [&](float) {
    ++frames;
    // Every 15 frames: what the last step showed, then the next step.
    if (frames % 15 != 0) return;
    shots.push_back(tarn::testing::xwd_dump(x.display()));
    if (step > 0) {
      for (const std::string& m : log->msgs) seen[step - 1] = seen[step - 1] || m == steps[step - 1].want;
    }
    int w = 0, h = 0;
    SDL_GetWindowSize(the_window(), &w, &h);
    const float cw = float(w) / log->width, ch = float(h) / log->height;
    if (step < steps.size()) {
      steps[step++].act(cw, ch);
    } else {
      push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    }
  };
  vkreal::Validation validation;
  if (gpu) validation.start();
  const ui::backend::RunResult r = gpu ? ui::backend::run_gpu_with(gfx::window::Options("ui demo"), demo::DemoApp(log))
                                       : ui::backend::run_cpu_with(gfx::window::Options("ui demo"), demo::DemoApp(log));
  validation.finish();
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  ASSERT_EQ(shots.size(), steps.size() + 1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_TRUE(seen[i]) << steps[i].name << "; last: " << log->last();
    EXPECT_NE(shots[i + 1], shots[i]) << steps[i].name << " changed nothing on the screen";
  }
  EXPECT_EQ(log->name, "hi");
  EXPECT_EQ(log->two, 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, DemoInWindow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gpu" : "Software"; });
