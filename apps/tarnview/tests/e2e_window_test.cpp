// The program in a window, as a user meets it, with the software and the
// Vulkan renderer (the latter on lavapipe with the validation layer on):
// tarnview starts through its own launch code with no saved account on a
// private Xvfb, and SDL events pushed between frames stand for the user, who
// logs in to a stand-in monitor with a password, opens the files page by
// Ctrl+2 and by the tabs, goes into a folder and back, selects a row and
// creates a folder. Each step waits for what the application must show,
// then checks the X server's pixels against the software renderer's drawing
// of the frame presented (to the pixel for the software window, to a cell's
// mean colour for Vulkan) and the stand-in's request log; on the files page
// the screenshot's rows are checked against the layout: header and tabs,
// breadcrumb, column names, listing rows in order, the selected row's
// highlight and the key hints. With TARNVIEW_WINDOW_SHOTS naming a folder,
// the files page's screenshot is kept there (the README's comes from it),
// and a screen that does not match its frame is written there beside the
// software drawing, as PPM files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gfx/window.hpp>
#include <tarn/utf8.hpp>
#include <ui/app.hpp>
#include <ui/runtime/theme.hpp>

#include "app_support.hpp"
#include "launch.hpp"
#include "sdl_user.hpp"
#include "vk_real.hpp"
#include "window_screen.hpp"
#include "x_screen.hpp"

namespace {

using app::Page;
using app::TarnviewApp;
using app_test::Home;
using app_test::json;
using app_test::Monitor;
using app_test::TempDir;
using gfx::input::FrameCtx;
using gfx::scene::Scene;
using window_test::Placed;
using window_test::Presented;
using window_test::Shot;
namespace user = tarn::testing::sdl_user;

constexpr const char* PASSWORD = "window-secret";
// The X screen is the window's default size, so the window covers it.
constexpr const char* SCREEN = "960x720x24";
// How long a step may take to show its result on a loaded machine.
constexpr float STEP_SECONDS = 30;
// What is shown stays so this long before it is checked: the page's slide
// and the tab pill's glide have ended by then.
constexpr float SETTLE_SECONDS = 0.5f;
// Screenshots that do not match the frame are taken again this many times
// (a frame later each) before the step fails: the X server may still be
// applying the last present.
constexpr int SHOT_ATTEMPTS = 10;
// The Vulkan window against the software drawing of the same frame: a
// cell's mean colour may differ by GPU_CELL_NOISE in a channel (0 to 255),
// as the two renderers anti-alias glyphs and edges each their own way, draw
// rounded outlines with different weights (the Vulkan ones about 2.5 pixels
// where the software ones cover 1.7) and round colours differently; up to
// GPU_CELLS_OVER cells, around the corners of outlines, up to GPU_CELL_MOST.
// A layout a cell off moves the means of eighty cells or more by more.
constexpr double GPU_CELL_NOISE = 16;
constexpr double GPU_CELL_MOST = 32;
constexpr std::size_t GPU_CELLS_OVER = 16;
// A fill's colour in the Vulkan window may differ from the software one by
// this much in a channel.
constexpr int GPU_COLOUR_TOLERANCE = 8;

// The root folder of the stand-in's sample data, as the listing shows it.
const std::vector<std::string> ROOT_ROWS = {"Documents", "Music",    "Photos", "Projects",
                                            "a file with spaces & symbols.txt", "big.iso"};

struct Step {
  std::string name;
  std::function<void()> act;             // the user's input
  std::function<bool()> shown;           // what the presented frame must show
  std::function<void()> check = nullptr;  // afterwards: requests, layout
  // With TARNVIEW_WINDOW_SHOTS naming a folder, the screenshot is kept
  // there as NAME-software.xwd or NAME-gpu.xwd.
  const char* keep_as = nullptr;
};

class WindowFlow : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no DISPLAY";
    x_.emplace(SCREEN);
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", x_->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    unsetenv("GFX_ZOOM");
    unsetenv("GFX_FULLSCREEN");
    const std::string file = dir_.file("password", std::string(PASSWORD) + "\n");
    monitor_.emplace(std::vector<std::string>{"--password-file", file});
    ASSERT_TRUE(monitor_->ok()) << monitor_->error();
  }

  bool gpu() const { return GetParam(); }
  Monitor& monitor() { return *monitor_; }
  TarnviewApp& app() { return rt_->app; }
  const Presented& shown() const { return *presented_; }

  // ---- the user ----

  void key(SDL_Keycode sym, SDL_Scancode code, int times = 1) {
    for (int i = 0; i < times; ++i) user::push_key(sym, code);
  }
  // A click in the middle of the element with this id in the last frame.
  void click(std::uint64_t id) {
    for (const auto& r : rt_->regions) {
      if (r.key != id || !(r.rect.w > 0 && r.rect.h > 0)) continue;
      const float cw = static_cast<float>(shown().cell_w()), ch = static_cast<float>(shown().cell_h());
      user::push_click(static_cast<int>((r.rect.x + r.rect.w / 2) * cw),
                       static_cast<int>((r.rect.y + r.rect.h / 2) * ch));
      return;
    }
    ADD_FAILURE() << "nothing to click with that id on\n" << shown().dump();
  }
  static std::uint64_t tab(std::string_view label) {
    return ui::element::key::hash_key(std::string_view("page-tabs"), std::string_view("tab"), label);
  }

  // ---- the monitor ----

  // Requests from here on are the next step's.
  void mark() {
    since_ = 0;
    for (const json& r : monitor().requests()) since_ = std::max(since_, r.at("seq").get<std::int64_t>());
  }
  // The requests since the mark whose method is this and whose target starts so.
  std::vector<json> requests(std::string_view method, std::string_view target) {
    std::vector<json> out;
    for (const json& r : monitor().requests()) {
      if (r.at("seq").get<std::int64_t>() <= since_) continue;
      if (r.at("method") == method && r.at("target").get<std::string>().rfind(target, 0) == 0) out.push_back(r);
    }
    return out;
  }
  void expect_request(std::string_view method, std::string_view target) {
    EXPECT_FALSE(requests(method, target).empty()) << method << " " << target << " was not asked";
  }

  // ---- the screen ----

  // The files page's layout in the frame and on the screenshot.
  void check_files_layout(const Shot& shot, std::size_t selected);

  // Runs the program through the steps, and quits it after the last.
  void run(std::vector<Step> steps);

  std::optional<tarn::testing::PrivateX> x_;
  Home home_;
  TempDir dir_;
  std::optional<Monitor> monitor_;
  std::optional<ui::app::Runtime<TarnviewApp>> rt_;
  std::optional<Presented> presented_;
  std::optional<Shot> last_shot_;
  std::int64_t since_ = 0;
};

// The part of the screen that is the window, where SDL says it is.
std::vector<std::uint32_t> window_of(const Shot& shot, const Presented& p) {
  int x = 0, y = 0;
  SDL_GetWindowPosition(user::the_window(), &x, &y);
  return window_test::window_pixels(shot, p, x, y);
}

void WindowFlow::run(std::vector<Step> steps) {
  enum class Phase { Act, Wait, Shoot };
  Phase phase = Phase::Act;
  std::size_t at = 0;
  float started = 0;
  std::optional<float> shown_since;
  int attempts = 0;
  bool failed = false;
  std::optional<window_test::Difference> last_difference;
  const char* shots_dir = std::getenv("TARNVIEW_WINDOW_SHOTS");

  // Everything the step loop does happens between frames, on the loop's
  // thread: what the X server shows then is the frame presented last.
  auto between_frames = [&](float now) {
    if (at >= steps.size() || failed) return;
    Step& step = steps[at];
    switch (phase) {
      case Phase::Act:
        mark();
        if (step.act) step.act();
        phase = Phase::Wait;
        started = now;
        shown_since.reset();
        return;
      case Phase::Wait:
        if (presented_ && step.shown()) {
          if (!shown_since) shown_since = now;
          if (now - *shown_since >= SETTLE_SECONDS) {
            phase = Phase::Shoot;
            attempts = 0;
          }
        } else {
          shown_since.reset();
        }
        if (phase == Phase::Wait && now - started > STEP_SECONDS) {
          ADD_FAILURE() << step.name << ": not shown after " << STEP_SECONDS << " s on\n"
                        << (presented_ ? shown().dump() : std::string("no frame"));
          failed = true;
        }
        return;
      case Phase::Shoot: {
        const std::vector<unsigned char> dump = tarn::testing::xwd_dump(x_->display());
        const std::optional<Shot> shot = tarn::testing::decode_xwd(dump);
        ++attempts;
        bool ok = false;
        std::vector<std::uint32_t> screen, drawn;
        if (shot) {
          screen = window_of(*shot, shown());
          drawn = shown().software_pixels();
          last_difference = window_test::difference(screen, drawn, shown(), GPU_CELL_NOISE);
          ok = gpu() ? last_difference->cells_over <= GPU_CELLS_OVER && last_difference->worst_cell <= GPU_CELL_MOST
                     : last_difference->pixels == 0;
        }
        if (!ok && attempts < SHOT_ATTEMPTS) return;
        if (!ok && shots_dir && shot) {
          const std::string stem = std::string(shots_dir) + "/" + std::to_string(at) + "-" + (gpu() ? "gpu" : "software");
          window_test::write_ppm(stem + "-screen.ppm", screen, shown());
          window_test::write_ppm(stem + "-drawn.ppm", drawn, shown());
        }
        if (!ok) {
          ADD_FAILURE() << step.name << ": the screen is not the frame presented: "
                        << (last_difference ? last_difference->to_string() : std::string("no screenshot"))
                        << "; the frame:\n"
                        << shown().dump();
        } else {
          if (last_shot_) {
            EXPECT_NE(shot->px, last_shot_->px) << step.name << " changed nothing on the screen";
          }
          last_shot_ = shot;
          if (step.check) step.check();
          if (shots_dir && step.keep_as) {
            std::ofstream(std::string(shots_dir) + "/" + step.keep_as + (gpu() ? "-gpu" : "-software") + ".xwd",
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(dump.data()), static_cast<std::streamsize>(dump.size()));
          }
        }
        if (::testing::Test::HasFatalFailure()) failed = true;
        ++at;
        phase = Phase::Act;
        if (at == steps.size()) user::push_quit();
        return;
      }
    }
  };

  const command::FlagMap flags = gpu() ? command::FlagMap{{"gpu", {}}, {"g", {}}}
                                       : command::FlagMap{{"cpu", {}}, {"c", {}}};
  auto env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "HOME") return home_.path();
    return std::nullopt;
  };
  vkreal::Validation validation;
  if (gpu()) validation.start();
  const auto r = tarnview::launch_with(
      flags, env, [&](tarnview::Backend backend, TarnviewApp&& a) -> tarn::Result<void, std::string> {
        EXPECT_EQ(backend, gpu() ? tarnview::Backend::Gpu : tarnview::Backend::Cpu);
        EXPECT_TRUE(a.login.has_value()) << "no login card without a saved account";
        rt_.emplace(std::move(a));
        gfx::input::FrameCallback frame = [&](FrameCtx& ctx) -> std::optional<Scene> {
          between_frames(ctx.time);
          if (failed) return std::nullopt;
          std::optional<Scene> scene = rt_->frame(ctx);
          if (!scene) return scene;
          const std::uint32_t cw = ctx.cell_px ? static_cast<std::uint32_t>(ctx.cell_px->x) : 8;
          const std::uint32_t ch = ctx.cell_px ? static_cast<std::uint32_t>(ctx.cell_px->y) : 16;
          presented_ = Presented::of(*scene, static_cast<std::uint32_t>(ctx.size.x * static_cast<float>(cw) + 0.5f),
                                     static_cast<std::uint32_t>(ctx.size.y * static_cast<float>(ch) + 0.5f), cw / 2);
          return scene;
        };
        const auto ran = gpu() ? gfx::window::run_gpu_with(tarnview::window_options(), std::move(frame))
                               : gfx::window::run_cpu_with(tarnview::window_options(), std::move(frame));
        if (!ran) return tarn::err(ran.error().to_string());
        return {};
      });
  validation.finish();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  EXPECT_EQ(at, steps.size()) << "the flow stopped at " << (at < steps.size() ? steps[at].name : "the end");
  // The requests still under way end before the application goes.
  EXPECT_TRUE(api_test::workers_end());
  rt_.reset();
}

void WindowFlow::check_files_layout(const Shot& shot, std::size_t selected) {
  const Presented& p = shown();
  const std::string frame = p.dump();
  std::vector<const Placed*> landmarks;
  auto at = [&](std::string_view text) {
    const Placed* t = p.find(text);
    EXPECT_NE(t, nullptr) << text << " is not shown\n" << frame;
    if (t) landmarks.push_back(t);
    return t;
  };
  // The frame: the tabs in order on the header's line, then the breadcrumb,
  // the column names, one row per entry in the monitor's order, and the key
  // hints at the bottom.
  const Placed* first_tab = at("overview");
  ASSERT_NE(first_tab, nullptr);
  EXPECT_LT(first_tab->y, 1.0f) << frame;
  float last_x = -1;
  for (const char* label : {"overview", "files", "jobs", "audit", "config"}) {
    const Placed* t = at(label);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->y, first_tab->y) << label << "\n" << frame;
    EXPECT_GT(t->x, last_x) << label << "\n" << frame;
    last_x = t->x;
  }
  const Placed* crumb = at("root");
  const Placed* columns = at("actions");
  ASSERT_TRUE(crumb && columns);
  EXPECT_GE(crumb->y, first_tab->y + 1) << frame;
  EXPECT_GT(columns->y, crumb->y) << frame;
  for (const char* name : {"name", "size", "state"}) {
    const Placed* t = at(name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->y, columns->y) << name << "\n" << frame;
  }
  std::vector<float> row_y;
  for (std::size_t i = 0; i < ROOT_ROWS.size(); ++i) {
    const Placed* t = at(ROOT_ROWS[i]);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->y, columns->y + 1 + static_cast<float>(i)) << ROOT_ROWS[i] << "\n" << frame;
    EXPECT_EQ(t->x, p.find(ROOT_ROWS[0])->x) << ROOT_ROWS[i] << " is not aligned with the others\n" << frame;
    row_y.push_back(t->y);
  }
  const Placed* hints = at("↑↓ select · enter open · ← up");
  ASSERT_NE(hints, nullptr);
  EXPECT_GT(hints->y, row_y.back() + 1) << frame;
  EXPECT_GE(hints->y + 1, static_cast<float>(p.rows) - 2) << "the hints are not at the bottom\n" << frame;

  // The screenshot: a glyph where each of those texts starts, nothing on
  // the empty lines between the listing and the hints (left of where a
  // toast may stand), and the selected row's highlight behind that row
  // alone.
  const std::vector<std::uint32_t> screen = window_of(shot, p);
  for (const Placed* t : landmarks) {
    const float chars = static_cast<float>(std::min<std::size_t>(tarn::utf8::count(t->text), 4));
    EXPECT_GT(window_test::look(screen, p, t->x, t->y, t->x + chars, t->y + 1).ink, 0u)
        << "no glyph on the screen where " << t->text << " starts";
  }
  for (float y = row_y.back() + 1; y + 1 <= hints->y; ++y) {
    EXPECT_EQ(window_test::look(screen, p, 0, y, static_cast<float>(p.cols) / 2, y + 1).ink, 0u)
        << "the empty line at row " << y << " shows something";
  }
  const ui::runtime::Theme theme = ui::runtime::Theme::for_light(app().light);
  const std::uint32_t highlight = gfx::window::cpu::background_pixel(theme.surface_alt);
  const int tolerance = gpu() ? GPU_COLOUR_TOLERANCE : 1;
  for (std::size_t i = 0; i < row_y.size(); ++i) {
    const std::uint32_t bg = window_test::look(screen, p, 0, row_y[i], static_cast<float>(p.cols), row_y[i] + 1).background;
    if (i == selected) {
      EXPECT_LE(window_test::distance(bg, highlight), tolerance) << ROOT_ROWS[i] << " is selected but not highlighted";
    } else {
      EXPECT_GT(window_test::distance(bg, highlight), tolerance) << ROOT_ROWS[i] << " is highlighted";
    }
  }
}

TEST_P(WindowFlow, LogInAndBrowseTheFiles) {
  const std::string url = monitor().url();
  const std::string auth = api::basic_auth(PASSWORD);
  auto on_files = [&] {
    if (app().page != Page::Files) return false;
    for (const std::string& name : ROOT_ROWS)
      if (!shown().has(name)) return false;
    return !shown().has("report-2024.pdf");
  };
  auto files_layout = [&](std::size_t selected) {
    return [&, selected] {
      ASSERT_TRUE(last_shot_);
      check_files_layout(*last_shot_, selected);
    };
  };

  std::vector<Step> steps;
  steps.push_back({"the login card", nullptr,
                   [&] {
                     return shown().has("connect to a Tarnwell monitor") && shown().has("server") &&
                            shown().has("password (optional)");
                   },
                   [&] { EXPECT_TRUE(monitor().requests().empty()) << "asked the monitor before the login"; }});
  steps.push_back({"typing the address",
                   [&] {
                     key(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 40);
                     user::push_text(url.c_str());
                   },
                   [&] { return shown().has(url) && !shown().has("localhost"); }});
  steps.push_back({"typing the password",
                   [&] {
                     key(SDLK_TAB, SDL_SCANCODE_TAB);
                     user::push_text(PASSWORD);
                   },
                   [&] { return shown().has(std::string(std::strlen(PASSWORD), '*')) && !shown().has(PASSWORD); }});
  steps.push_back({"Enter logs in and shows the overview", [&] { key(SDLK_RETURN, SDL_SCANCODE_RETURN); },
                   [&] {
                     return !app().login && app().page == Page::Overview && shown().has("entries") &&
                            shown().has("recent activity") && shown().has("143");
                   },
                   [&] {
                     for (const char* t : {"/api/stats", "/api/transfers", "/api/activity?page=1", "/api/config",
                                           "/api/children?ino=1"})
                       expect_request("GET", t);
                     for (const json& r : monitor().requests()) {
                       EXPECT_EQ(r.at("headers").value("authorization", ""), auth) << r.at("target");
                       EXPECT_EQ(r.at("status"), 200) << r.at("target");
                     }
                   }});
  steps.push_back({"Ctrl+2 shows the files page", [&] { user::push_ctrl_key(SDLK_2, SDL_SCANCODE_2); }, on_files,
                   files_layout(0)});
  steps.push_back({"a click on the overview tab", [&] { click(tab("overview")); },
                   [&] { return app().page == Page::Overview && shown().has("recent activity"); },
                   [&] { expect_request("GET", "/api/stats"); }});
  steps.push_back({"a click on the files tab", [&] { click(tab("files")); }, on_files, files_layout(0)});
  steps.push_back({"Enter opens the folder", [&] { key(SDLK_RETURN, SDL_SCANCODE_RETURN); },
                   [&] { return shown().has("report-2024.pdf") && shown().has("Documents") && !shown().has("big.iso"); },
                   [&] {
                     expect_request("GET", "/api/children?ino=2");
                     EXPECT_EQ(app().browser.path.size(), 2u);
                   }});
  steps.push_back({"Left goes back up", [&] { key(SDLK_LEFT, SDL_SCANCODE_LEFT); }, on_files, files_layout(0)});
  steps.push_back({"Down twice selects the third row", [&] { key(SDLK_DOWN, SDL_SCANCODE_DOWN, 2); },
                   [&] { return on_files() && app().browser.selected == 2; }, files_layout(2), "files"});
  steps.push_back({"n opens the new-folder dialog", [&] { user::push_text("n"); },
                   [&] {
                     return shown().has("new folder") && shown().has("created in the open directory and synced to Drive");
                   }});
  steps.push_back({"typing the folder's name", [&] { user::push_text("window-folder"); },
                   [&] { return shown().has("window-folder"); },
                   [&] { EXPECT_TRUE(requests("POST", "/api/mkdir").empty()) << "created before Enter"; }});
  steps.push_back({"Enter creates the folder", [&] { key(SDLK_RETURN, SDL_SCANCODE_RETURN); },
                   [&] {
                     return !app().browser.dialog && !shown().has("synced to Drive") && shown().has("window-folder") &&
                            shown().has("big.iso");
                   },
                   [&] {
                     const std::vector<json> made = requests("POST", "/api/mkdir");
                     ASSERT_EQ(made.size(), 1u);
                     EXPECT_EQ(json::parse(made[0].at("body").get<std::string>()),
                               (json{{"name", "window-folder"}, {"parent_ino", 1}}));
                     EXPECT_EQ(made[0].at("status"), 200);
                     expect_request("GET", "/api/children?ino=1");
                   }});
  run(std::move(steps));
}

INSTANTIATE_TEST_SUITE_P(Backends, WindowFlow, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Gpu" : "Software"; });

}  // namespace
