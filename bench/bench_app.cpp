// The application's frame on the files page with a folder of 1,000, 10,000
// and 50,000 entries open, its middle row selected: the frame the UI
// runtime builds (tick, view, layout, lowering and any viewport round) and
// its drawing, in the terminal at 100 by 30 cells into a cell grid and in a
// 1920 by 1080 software window at the default zoom into pixels (raster_into
// on the machine's bands). Each size is timed idle (no input) and with an
// arrow key in every frame, which moves the selection and so rebuilds
// twice. Counters: the view's and the drawing's share of a frame (the rest
// is layout and lowering), the processor time of all threads per frame
// (steadier than the frame time on a loaded machine), builds per frame,
// and the counting allocator's peak heap over the run (ALLOC_PEAK, reset
// before each benchmark) beside the heap the open folder itself takes.
//
// A child run of this program with --resident opens the 50,000-entry folder
// in a terminal-sized frame the way the program does (the monitor's reply
// decoded on a worker and sent as an event, the allocator set up as the
// program's start sets it) and reports VmRSS and VmHWM, away from the
// window's pixel buffers. The goals are printed at the end.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <gfx/cells.hpp>
#include <gfx/font.hpp>
#include <gfx/image.hpp>
#include <gfx/window/cpu.hpp>
#include <ui/app.hpp>
#include <ui/layout/text.hpp>
#include <ui-components/alloc.hpp>

#include "api/api.hpp"
#include "app/app.hpp"
#include "launch.hpp"

extern char** environ;

namespace {

using app::Msg;
using app::TarnviewApp;
using Clock = std::chrono::steady_clock;
using gfx::input::InputEvent;
using gfx::input::KeyCode;
namespace types = state::types;
namespace heap = ui_components::stats;

constexpr std::uint32_t kTermCols = 100, kTermRows = 30;
constexpr std::uint32_t kWinWidth = 1920, kWinHeight = 1080;
// The zoom a window gets at a scale factor of 1.
const gfx::font::Zoom kZoom = gfx::font::Zoom::from_factor(1.0f);
constexpr int kWarmFrames = 3;
constexpr float kFrameSeconds = 1.0f / 60;
constexpr std::uint64_t kFolderIno = 2;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The processor time of all the process's threads so far, in ms: the
// window's bands draw on threads of their own.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// A folder as a monitor lists it: every tenth entry a folder, the files in
// every state the listing draws (pinned, cached, partly cached, dirty,
// failing, local only).
std::vector<types::Entry> folder(std::size_t n) {
  std::vector<types::Entry> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    types::Entry e;
    e.ino = 1000 + i;
    e.parent_ino = 1;
    e.mtime = 1'700'000'000 + static_cast<std::int64_t>(i);
    if (i % 10 == 0) {
      e.entry_type = types::EntryType::Directory;
      e.name = fmt::format("project-{:05}", i);
      if (i % 20 == 0) e.tree_size = 1'000'000 + i * 977;
    } else {
      e.name = fmt::format("report-{:05}-final.pdf", i);
      e.size = 4096 + (i * 7919) % 50'000'000;
      e.is_cached = i % 3 == 0;
      if (!e.is_cached && i % 4 == 1) e.cached_bytes = e.size / 4;
      e.dirty = i % 11 == 0;
      e.sync_error = i % 97 == 0;
    }
    e.is_pinned = i % 7 == 0;
    if (i % 17 != 0) e.remote_id = fmt::format("1a2b{:06x}", i);
    v.push_back(std::move(e));
  }
  return v;
}

// The application with its view timed.
struct TimedApp : TarnviewApp {
  double view_ms = 0;
  std::uint64_t views = 0;

  explicit TimedApp(TarnviewApp a) : TarnviewApp(std::move(a)) {}

  ui::element::Element<Msg> view(const ui::runtime::Theme& theme, float width, float height) override {
    const Clock::time_point t = Clock::now();
    ui::element::Element<Msg> root = TarnviewApp::view(theme, width, height);
    view_ms += ms_since(t);
    ++views;
    return root;
  }
};

// As the program starts with no saved account, logged in, on the files page
// with the folder open and its middle row selected.
TimedApp files_app(std::size_t n) {
  TarnviewApp a(false, app::SavedAccount::Skip);
  a.login.reset();
  a.page = app::Page::Files;
  a.browser.path.push_back(state::files::DirNode{
      state::Loadable<std::vector<types::Entry>>::Loaded{folder(n)}, "root", state::files::ROOT_INO});
  a.browser.selected = n / 2;
  return TimedApp(std::move(a));
}

// Where a frame goes: the terminal's cell grid or the window's pixels.
struct Target {
  bool window;
  std::vector<std::uint32_t> pixels;
  std::uint32_t background = 0;

  explicit Target(bool w) : window(w) {
    if (window) pixels.resize(std::size_t{kWinWidth} * kWinHeight);
  }
  gfx::input::Vec2 size() const {
    if (!window) return {static_cast<float>(kTermCols), static_cast<float>(kTermRows)};
    return {static_cast<float>(kWinWidth) / static_cast<float>(kZoom.cell_width()),
            static_cast<float>(kWinHeight) / static_cast<float>(kZoom.cell_height())};
  }
  void draw(const gfx::scene::Scene& scene) {
    if (!window) {
      std::vector<gfx::cells::Cell> grid = gfx::cells::rasterize(scene, kTermCols, kTermRows);
      benchmark::DoNotOptimize(grid.data());
      return;
    }
    std::fill(pixels.begin(), pixels.end(), gfx::window::cpu::background_pixel(scene.background));
    const gfx::input::Vec2 s = size();
    gfx::image::bands::raster_into(scene, pixels, kWinWidth, kWinHeight, kZoom.level(), {0, 0, s.x, s.y});
    benchmark::DoNotOptimize(pixels.data());
  }
};

// The runtime driving the application, one frame at a time.
struct Frames {
  ui::app::Runtime<TimedApp> rt;
  Target target;
  float time = 1;
  bool down = true;
  std::vector<InputEvent> events;
  double draw_ms = 0;

  Frames(TimedApp a, bool window) : rt(std::move(a)), target(window) {}

  // One frame; with `key`, an arrow key that moves the selection, down and
  // up in turn so that it stays in the middle.
  void frame(bool key) {
    events.clear();
    if (key) events.push_back(InputEvent::Key{down ? KeyCode::Down : KeyCode::Up, 0, false, false, false});
    down = !down;
    gfx::input::FrameCtx ctx;
    ctx.size = target.size();
    ctx.time = time;
    ctx.events = events;
    if (target.window) {
      ctx.cell_px = gfx::input::Vec2{static_cast<float>(kZoom.cell_width()), static_cast<float>(kZoom.cell_height())};
    }
    time += kFrameSeconds;
    rt.app.now = time;
    std::optional<gfx::scene::Scene> scene = rt.frame(ctx);
    const Clock::time_point t = Clock::now();
    target.draw(*scene);
    draw_ms += ms_since(t);
  }
};

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void BM_Frame(benchmark::State& state, bool window, bool key) {
  const auto n = static_cast<std::size_t>(state.range(0));
  heap::ALLOC_PEAK.store(heap::ALLOC_CURRENT.load());
  const std::uint64_t before = heap::ALLOC_CURRENT.load();
  TimedApp a = files_app(n);
  const std::uint64_t with_folder = heap::ALLOC_CURRENT.load();
  Frames f(std::move(a), window);
  for (int i = 0; i < kWarmFrames; ++i) f.frame(key);
  f.rt.app.view_ms = 0;
  f.rt.app.views = 0;
  f.draw_ms = 0;
  const double cpu_start = process_cpu_ms();
  for (auto _ : state) f.frame(key);
  const double cpu = process_cpu_ms() - cpu_start;
  const auto iters = static_cast<double>(state.iterations());
  using benchmark::Counter;
  state.counters["cpu_ms"] = Counter(cpu / iters);
  state.counters["view_ms"] = Counter(f.rt.app.view_ms / iters);
  state.counters["draw_ms"] = Counter(f.draw_ms / iters);
  state.counters["builds"] = Counter(static_cast<double>(f.rt.app.views) / iters);
  state.counters["peak_MiB"] = Counter(mib(heap::ALLOC_PEAK.load()));
  state.counters["folder_MiB"] = Counter(mib(with_folder - before));
}

constexpr std::int64_t kSizes[] = {1000, 10000, 50000};

void register_target(bool window) {
  for (const bool key : {false, true}) {
    const std::string name = fmt::format("BM_{}{}", window ? "Window" : "Terminal", key ? "Key" : "Idle");
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [window, key](benchmark::State& s) { BM_Frame(s, window, key); });
    for (std::int64_t n : kSizes) b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

// Keeps the median (or the only run) of each benchmark for the summary.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
  std::map<std::string, double> ms;
  std::map<std::string, double> peak;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.str();
      name = name.substr(0, name.find("/real_time"));
      ms[name] = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("peak_MiB"); it != r.counters.end()) peak[name] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// The numeric fields of /proc/self/status (the memory ones in KiB).
std::map<std::string, long> proc_status() {
  std::map<std::string, long> out;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    long value = 0;
    if (std::sscanf(line.c_str(), "%*[^:]: %ld", &value) == 1) out[line.substr(0, line.find(':'))] = value;
  }
  return out;
}

// The reply of "/api/children" for the folder, as the monitor writes it
// (every field, the path last), grown in pieces of 16 KiB as the transfer
// fills it. 50,000 entries come to about 15 MB, under the client's limit of
// 16 MiB for a reply.
std::string children_reply(const std::vector<types::Entry>& entries) {
  std::string out = "[";
  std::string piece;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const types::Entry& e = entries[i];
    const bool dir = e.entry_type == types::EntryType::Directory;
    auto opt = [](const auto& v) { return v ? fmt::format("{}", *v) : std::string("null"); };
    piece += fmt::format(
        R"({}{{"ino":{},"parent_ino":{},"name":"{}","size":{},"entry_type":"{}","mtime":{},"remote_id":{},)"
        R"("is_cached":{},"dirty":{},"deleted":false,"is_pinned":{},"version":1,"sync_error":{},"mode":{},)"
        R"("tree_size":{},"cached_bytes":{},"path":"/big/{}"}})",
        i ? "," : "", e.ino, e.parent_ino, e.name, e.size, dir ? "Directory" : "File", e.mtime,
        e.remote_id ? fmt::format("\"{}\"", *e.remote_id) : "null", e.is_cached, e.dirty, e.is_pinned,
        e.sync_error, dir ? 16877 : 33188, opt(e.tree_size), opt(e.cached_bytes), e.name);
    if (piece.size() >= 16384 || i + 1 == entries.size()) {
      out += piece;
      piece.clear();
    }
  }
  out += "]";
  return out;
}

// One load of the folder as the client makes it: the reply taken in and
// decoded on a worker thread and sent to the application as its event; the
// frames that follow apply it.
void load_folder(Frames& f, std::size_t n) {
  std::thread worker([tx = f.rt.app.events_tx, n]() mutable {
    api::Reply reply{200, children_reply(folder(n)), std::nullopt};
    auto r = api::Api::json_body<std::vector<types::Entry>>(std::move(reply));
    api::Outcome<std::vector<types::Entry>> result = tarn::err(std::string("no reply"));
    if (r) {
      result = std::move(r).value();
    } else {
      result = tarn::err(std::move(r).error().into_text());
    }
    tx.send(api::ApiEvent::ChildrenLoaded{kFolderIno, std::move(result)});
  });
  worker.join();
  for (int i = 0; i < 20; ++i) f.frame(false);
  for (int i = 0; i < 20; ++i) f.frame(true);
}

// The status once the resident size has stopped falling: a replaced
// listing is freed, and its pages given back, on a thread of its own.
std::map<std::string, long> settled_status() {
  std::map<std::string, long> now = proc_status();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::map<std::string, long> next = proc_status();
    const bool still = next.at("VmRSS") >= now.at("VmRSS");
    now = std::move(next);
    if (still) break;
  }
  return now;
}

// The child run: the terminal's frames while the largest folder is opened,
// shown, and loaded again as the page's refresh does, with the allocator
// set up as the program sets it up.
int resident() {
  tarnview::tune_allocator();
  ui::layout::text::set_cell_metrics();
  TarnviewApp a(false, app::SavedAccount::Skip);
  a.login.reset();
  a.page = app::Page::Files;
  a.browser.path.push_back(state::files::DirNode{
      state::Loadable<std::vector<types::Entry>>::Loaded{{}}, "root", state::files::ROOT_INO});
  a.browser.path.push_back(
      state::files::DirNode{state::Loadable<std::vector<types::Entry>>::Loading{}, "big", kFolderIno});
  Frames f(TimedApp(std::move(a)), false);
  for (int i = 0; i < 5; ++i) f.frame(false);
  const auto start = proc_status();
  load_folder(f, 50000);
  if (const std::string* error = f.rt.app.browser.path.back().listing.failed()) {
    std::fprintf(stderr, "the folder failed to load: %s\n", error->c_str());
    return 1;
  }
  const auto open = settled_status();
  load_folder(f, 50000);
  const auto again = settled_status();
  const auto& listing = f.rt.app.browser.path.back().listing;
  if (const std::string* error = listing.failed()) {
    std::fprintf(stderr, "the folder failed to load: %s\n", error->c_str());
    return 1;
  }
  if (!listing.loaded() || listing.loaded()->size() != 50000) return 1;
  std::printf("%ld %ld %ld %ld %.2f\n", start.at("VmRSS"), open.at("VmRSS"), again.at("VmRSS"), again.at("VmHWM"),
              mib(heap::ALLOC_PEAK.load()));
  return 0;
}

// Runs this program with --resident and reads its one line.
std::optional<std::string> resident_child(const char* self) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char flag[] = "--resident";
  char* argv[] = {const_cast<char*>(self), flag, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(k));
  close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

void summary(const Collector& rep) {
  auto get = [&](const std::string& name) {
    const auto it = rep.ms.find(name);
    return it == rep.ms.end() ? 0.0 : it->second;
  };
  std::printf("\nframe (ms)            1,000    10,000    50,000   50k/10k  10k/1k   peak MiB at 50k\n");
  for (const char* b : {"BM_TerminalIdle", "BM_TerminalKey", "BM_WindowIdle", "BM_WindowKey"}) {
    const double a = get(fmt::format("{}/1000", b)), c = get(fmt::format("{}/10000", b)),
                 d = get(fmt::format("{}/50000", b));
    if (d == 0) continue;
    const auto pk = rep.peak.find(fmt::format("{}/50000", b));
    std::printf("%-18s %9.2f %9.2f %9.2f %9.2f %7.2f %10.1f\n", b + 3, a, c, d, a > 0 && c > 0 ? d / c : 0.0,
                a > 0 ? c / a : 0.0, pk == rep.peak.end() ? 0.0 : pk->second);
  }
  std::printf("goals: a 50,000-entry frame within 16.7 ms; growth at most linear (50k/10k <= 5, 10k/1k <= 10)\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--resident") return resident();
  // The frames run with the allocator as the program sets it up.
  tarnview::tune_allocator();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Collector rep;
  // Measuring in whole cells, once on, stays on for the process: the
  // window's frames run first.
  register_target(true);
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::ClearRegisteredBenchmarks();
  ui::layout::text::set_cell_metrics();
  register_target(false);
  benchmark::RunSpecifiedBenchmarks(&rep);
  summary(rep);
  if (const std::optional<std::string> line = resident_child("/proc/self/exe")) {
    long start = 0, open = 0, again = 0, hwm = 0;
    double peak = 0;
    if (std::sscanf(line->c_str(), "%ld %ld %ld %ld %lf", &start, &open, &again, &hwm, &peak) == 5) {
      auto mb = [](long kib) { return static_cast<double>(kib) * 1024 / 1e6; };
      std::printf("terminal, 50,000 entries open: VmRSS %.1f MB (%.1f MB before, %.1f MB after a second load), "
                  "VmHWM %.1f MB, ALLOC_PEAK %.1f MiB (goal: under 40 MB resident)\n",
                  mb(open), mb(start), mb(again), mb(hwm), peak);
    }
  }
  benchmark::Shutdown();
  return 0;
}
