// End to end in a window, on a private Xvfb so that no other test's window
// covers this one: the demo application runs through ui::backend's software
// and GPU run functions (the GPU one on lavapipe with the validation layer
// on); SDL events pushed between frames stand for the user, and each of Tab,
// typing, a click and the wheel must produce its message and change what the
// X server shows.
#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui/backend.hpp>

#include "demo_app.hpp"
#include "vk_real.hpp"

namespace {

// An Xvfb of its own for as long as the test runs, and at most two minutes
// should the test die first.
class OwnX {
 public:
  OwnX() {
    pipe_ = ::popen("echo $$; exec timeout 120 Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null", "r");
    if (!pipe_) return;
    char line[32];
    if (std::fgets(line, sizeof line, pipe_)) pid_ = std::atoi(line);
    if (std::fgets(line, sizeof line, pipe_) && line[0] >= '0' && line[0] <= '9') {
      display_ = ":" + std::string(line, std::strcspn(line, "\n"));
    }
  }
  ~OwnX() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_) ::pclose(pipe_);
  }
  const std::string& display() const { return display_; }

 private:
  FILE* pipe_ = nullptr;
  int pid_ = -1;
  std::string display_;
};

// What the X server shows: the root window's dump.
std::string screen(const std::string& display) {
  std::string out;
  FILE* p = ::popen(("xwd -root -silent -display " + display).c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

SDL_Window* the_window() {
  for (Uint32 id = 1; id < 64; ++id) {
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  }
  return nullptr;
}

void push_key(SDL_Keycode sym, SDL_Scancode code) {
  for (Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
    SDL_Event e{};
    e.type = type;
    e.key.windowID = SDL_GetWindowID(the_window());
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
  }
}

void push_text(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = SDL_GetWindowID(the_window());
  std::strncpy(e.text.text, text, sizeof e.text.text - 1);
  SDL_PushEvent(&e);
}

void push_motion(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(the_window());
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

void push_click(int x, int y) {
  push_motion(x, y);
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = SDL_GetWindowID(the_window());
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }
}

void push_wheel(int x, int y, int notches) {
  push_motion(x, y);
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = SDL_GetWindowID(the_window());
  e.wheel.y = -notches;
  e.wheel.preciseY = static_cast<float>(-notches);
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&e);
}

}  // namespace

class DemoInWindow : public ::testing::TestWithParam<bool> {};

TEST_P(DemoInWindow, InputProducesMessagesAndChangesTheScreen) {
  const bool gpu = GetParam();
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) GTEST_SKIP() << "no DISPLAY";
  OwnX x;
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
  std::vector<std::string> shots;
  std::vector<bool> seen(steps.size(), false);
  int frames = 0;
  std::size_t step = 0;
  log->on_tick = [&](float) {
    ++frames;
    // Every 15 frames: what the last step showed, then the next step.
    if (frames % 15 != 0) return;
    shots.push_back(screen(x.display()));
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
