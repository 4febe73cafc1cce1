// The terminal backend's diff and writer against ncurses: the same screens,
// changed not at all, in one cell and in every cell, at 200x60 and 255x255.
// Ours writes into memory; ncurses writes to a pseudo-terminal whose other
// end a thread drains and counts. Beside them the floor an unchanged frame
// can reach: memcmp of the two grids and a plain loop of == over them; and
// the whole frame of a UI-like scene (rasterize, diff, write) beside
// ncurses drawing the same cells.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <fmt/format.h>

#include <gfx/cells.hpp>
#include <gfx/scene.hpp>
#include <gfx/tui.hpp>

#include "repeated.hpp"

namespace {

using gfx::cells::Cell;
using gfx::geom::Color;

enum Change { None = 0, One = 1, Every = 2 };
const char* const CHANGE_NAMES[] = {"no change", "one cell", "every cell"};

// Colours that xterm's 256-colour cube holds exactly, so ncurses can show
// the same screen with its indexed colours.
constexpr int LEVELS[] = {0, 95, 135, 175, 215, 255};
Color level_color(int r, int g, int b) {
  return {LEVELS[r] / 255.0f, LEVELS[g] / 255.0f, LEVELS[b] / 255.0f, 1};
}
int level_index(int r, int g, int b) { return 16 + 36 * r + 6 * g + b; }

struct Look {
  int fg[3], bg[3];
  bool bold;
};
const Look LOOKS[] = {
    {{5, 5, 5}, {0, 0, 1}, false}, {{5, 4, 1}, {0, 0, 1}, true},  {{2, 5, 2}, {0, 0, 1}, false},
    {{5, 5, 5}, {1, 1, 3}, false}, {{0, 0, 0}, {4, 4, 4}, false}, {{5, 1, 1}, {0, 0, 1}, true},
};
constexpr wchar_t CHARS[] = L"abcdefghijklmnopqrstuvwxyz0123456789 │─╭╮";

// A screen of text runs: a character and a look per cell.
struct Screen {
  int cols, rows;
  std::vector<wchar_t> ch;
  std::vector<int> look;
};

Screen make_screen(int cols, int rows, int seed) {
  Screen s{cols, rows, {}, {}};
  for (int i = 0; i < cols * rows; ++i) {
    s.ch.push_back(CHARS[(i * 7 + seed * 3 + i / cols) % (std::size(CHARS) - 1)]);
    s.look.push_back(((i / 9) + seed) % static_cast<int>(std::size(LOOKS)));
  }
  return s;
}

Screen changed(const Screen& a, Change c) {
  if (c == None) return a;
  if (c == Every) {
    Screen b = make_screen(a.cols, a.rows, 1);
    for (std::size_t i = 0; i < b.ch.size(); ++i) {
      if (b.ch[i] == a.ch[i]) b.ch[i] = b.ch[i] == L'x' ? L'y' : L'x';
      if (b.look[i] == a.look[i]) b.look[i] = (b.look[i] + 1) % static_cast<int>(std::size(LOOKS));
    }
    return b;
  }
  Screen b = a;
  const std::size_t mid = static_cast<std::size_t>(a.rows / 2 * a.cols + a.cols / 2);
  b.ch[mid] = b.ch[mid] == L'Q' ? L'R' : L'Q';
  return b;
}

std::vector<Cell> grid_of(const Screen& s) {
  std::vector<Cell> g;
  g.reserve(s.ch.size());
  for (std::size_t i = 0; i < s.ch.size(); ++i) {
    const Look& l = LOOKS[s.look[i]];
    Cell c;
    c.ch = static_cast<char32_t>(s.ch[i]);
    c.style.bold = l.bold;
    c.fg = level_color(l.fg[0], l.fg[1], l.fg[2]);
    c.bg = level_color(l.bg[0], l.bg[1], l.bg[2]);
    g.push_back(c);
  }
  return g;
}

// Bytes per frame, by (cols, rows, change), for the closing table.
std::map<std::tuple<int, int, int>, double> ours_bytes, curses_bytes;

void BM_Ours(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const auto change = static_cast<Change>(state.range(2));
  const Screen a = make_screen(cols, rows, 0);
  const std::vector<Cell> ga = grid_of(a), gb = grid_of(changed(a, change));
  std::string out;
  out.reserve(ga.size() * 48);
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    const auto& prev = flip ? gb : ga;
    const auto& next = flip ? ga : gb;
    out.clear();
    gfx::tui::write_cells(out, next, gfx::tui::diff_cells(prev, next), static_cast<std::uint32_t>(cols), true);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
    flip = !flip;
  }
  const double per = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.counters["bytes/frame"] = per;
  ours_bytes[{cols, rows, change}] = per;
}

// The floor of an unchanged frame: every byte of both grids read once.
void BM_Memcmp(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const std::vector<Cell> ga = grid_of(make_screen(cols, rows, 0)), gb = ga;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::memcmp(ga.data(), gb.data(), ga.size() * sizeof(Cell)));
  }
}

// The plain loop a diff would start from: Cell's == over both grids.
void BM_EqualLoop(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const std::vector<Cell> ga = grid_of(make_screen(cols, rows, 0)), gb = ga;
  for (auto _ : state) {
    std::size_t differ = 0;
    for (std::size_t i = 0; i < ga.size(); ++i) differ += !(ga[i] == gb[i]);
    benchmark::DoNotOptimize(differ);
  }
}

// A UI-like screen of any size: a title bar with a clock, a side bar of
// pages, cards with rounded borders, a table of striped rows, a toast over
// a translucent shade, and a few stroked icons. `second` changes one digit
// of the clock.
gfx::scene::Scene ui_scene(int cols, int rows, int second) {
  using gfx::geom::Rect;
  const float W = static_cast<float>(cols), H = static_cast<float>(rows);
  const Color panel{0.13f, 0.14f, 0.17f, 1}, card{0.17f, 0.18f, 0.22f, 1}, line{0.30f, 0.32f, 0.38f, 1};
  const Color fg{0.90f, 0.91f, 0.93f, 1}, dim{0.60f, 0.62f, 0.66f, 1}, accent{0.35f, 0.55f, 0.95f, 1};
  gfx::scene::Scene s;
  s.background = {0.09f, 0.10f, 0.12f, 1};
  auto text = [&](std::string t, float x, float y, Color c, bool bold = false) {
    gfx::scene::TextStyle st;
    st.bold = bold;
    s.cmds.push_back(gfx::scene::DrawCmd::Text{std::move(t), {x, y}, c, st});
  };
  static const gfx::geom::Path tick = *gfx::geom::Path::svg("M5 12l5 5 9-10");
  s.fill({0, 0, W, 1}, panel);
  text("Tarnwell \u2014 monitor", 1, 0, fg, true);
  text(fmt::format("12:34:{:02}", second), W - 10, 0, dim);
  s.fill({0, 1, 22, H - 2}, panel);
  s.border_rounded({0, 1, 22, H - 2}, line, 0);
  const char* pages[] = {"Overview", "Files", "Transfers", "Jobs", "Audit", "Config"};
  for (int i = 0; i < 6; ++i) {
    const float y = 3 + 2.0f * static_cast<float>(i);
    if (i == 1) s.fill({1, y, 20, 1}, accent);
    text(pages[i], 3, y, fg);
  }
  const int cards = std::max(1, (cols - 24) / 24);
  for (int i = 0; i < cards; ++i) {
    const Rect r{24 + 24.0f * static_cast<float>(i), 2, 22, 6};
    s.fill(r, card);
    s.border_rounded(r, line, 0.4f);
    text(fmt::format("Statistic {}", i + 1), r.x + 2, r.y + 1, dim);
    text(fmt::format("{},{:03} files", 12 + i, 345 * i % 1000), r.x + 2, r.y + 2, fg, true);
    s.fill({r.x + 2, r.y + 4, 18, 1}, line);
    s.fill({r.x + 2, r.y + 4, 4.0f + 3 * static_cast<float>(i % 5), 1}, accent);
  }
  const Rect table{24, 9, W - 26, H - 11};
  s.fill(table, card);
  s.border_rounded(table, line, 0.3f);
  text("Name                               Size        Modified              State", table.x + 3, table.y + 1, dim);
  for (int row = 0; row + 3 < static_cast<int>(table.h); ++row) {
    const float y = table.y + 2 + static_cast<float>(row);
    if (row % 2 == 0) s.fill({table.x + 1, y, table.w - 2, 1}, panel);
    if (row % 7 == 0) {
      s.push_transform(gfx::geom::Affine2{2.0f / 24, 0, 0, 1.0f / 24, table.x + 1, y});
      s.stroke_path(tick, accent, 0.12f);
      s.pop_transform();
    }
    text(fmt::format("report-{:04}-final.{:<14} {:>8} KiB  2024-05-{:02} 12:{:02}:00   {}", row * 37,
                     row % 3 ? "pdf" : "tar.gz", 1234 * (row + 1), row % 28 + 1, row * 7 % 60,
                     row % 4 ? "synced" : "uploading"),
         table.x + 3, y, fg);
  }
  s.fill({W - 44, H - 6, 42, 5}, Color{0, 0, 0, 0.35f});
  s.fill({W - 43, H - 5, 40, 3}, accent);
  s.border_rounded({W - 43, H - 5, 40, 3}, fg, 0.5f);
  text("Upload finished: 3 files, 12.4 MiB", W - 41, H - 4, fg);
  return s;
}

// One whole terminal frame: the scene rasterized into cells, diffed against
// the last frame's grid and the changed cells written.
void BM_OursFrame(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const auto change = static_cast<Change>(state.range(2));
  const auto c = static_cast<std::uint32_t>(cols), r = static_cast<std::uint32_t>(rows);
  const gfx::scene::Scene a = ui_scene(cols, rows, 0), b = ui_scene(cols, rows, change == One ? 1 : 0);
  std::vector<Cell> prev = gfx::cells::rasterize(a, c, r);
  std::string out;
  std::size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    std::vector<Cell> grid = gfx::cells::rasterize(flip ? b : a, c, r);
    out.clear();
    gfx::tui::write_cells(out, grid, gfx::tui::diff_cells(prev, grid), c, true);
    benchmark::DoNotOptimize(out.data());
    bytes += out.size();
    prev = std::move(grid);
  }
  const double per = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  state.counters["bytes/frame"] = per;
}

// A pseudo-terminal of the screen's size whose output a thread counts.
class Pty {
 public:
  Pty(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    reader_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
          if (stop_) return;
          continue;
        }
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return;
        count_ += static_cast<std::size_t>(n);
      }
    });
  }
  ~Pty() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(master_);
    ::close(slave_);
  }
  bool ok() const { return master_ >= 0; }
  int slave() const { return slave_; }
  // The bytes read so far, once the output has gone quiet.
  std::size_t settled() {
    std::size_t last = count_;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      if (count_ == last) return last;
      last = count_;
    }
  }

 private:
  int master_ = -1, slave_ = -1;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> count_{0};
};

// What ncurses is given for one screen: a character, a colour pair and the
// bold attribute per cell, and the pairs' (foreground, background) indexes.
struct CursesScreen {
  int cols = 0, rows = 0;
  std::vector<wchar_t> ch;
  std::vector<short> pair;
  std::vector<bool> bold;
};
using Pairs = std::vector<std::pair<short, short>>;

CursesScreen curses_of(const Screen& s) {
  CursesScreen c{s.cols, s.rows, s.ch, {}, {}};
  for (int look : s.look) {
    c.pair.push_back(static_cast<short>(look + 1));
    c.bold.push_back(LOOKS[look].bold);
  }
  return c;
}

Pairs look_pairs() {
  Pairs p;
  for (const Look& l : LOOKS)
    p.emplace_back(level_index(l.fg[0], l.fg[1], l.fg[2]), level_index(l.bg[0], l.bg[1], l.bg[2]));
  return p;
}

// A grid in xterm's colour cube: each colour to its nearest cube entry, one
// pair per (foreground, background) met.
int cube_index(Color c) {
  auto level = [](float v) {
    const float b = std::clamp(v, 0.0f, 1.0f) * 255;
    int best = 0;
    for (int k = 1; k < 6; ++k)
      if (std::abs(LEVELS[k] - b) < std::abs(LEVELS[best] - b)) best = k;
    return best;
  };
  return level_index(level(c.r), level(c.g), level(c.b));
}

CursesScreen curses_of(const std::vector<Cell>& grid, int cols, int rows, Pairs& pairs) {
  CursesScreen c{cols, rows, {}, {}, {}};
  for (const Cell& cell : grid) {
    const std::pair<short, short> p{static_cast<short>(cube_index(cell.fg)), static_cast<short>(cube_index(cell.bg))};
    auto it = std::find(pairs.begin(), pairs.end(), p);
    if (it == pairs.end()) it = pairs.insert(pairs.end(), p);
    c.ch.push_back(cell.ch == 0 ? L' ' : static_cast<wchar_t>(cell.ch));
    c.pair.push_back(static_cast<short>(it - pairs.begin() + 1));
    c.bold.push_back(cell.style.bold != 0);
  }
  return c;
}

void draw(const CursesScreen& s) {
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * s.cols + c);
      const wchar_t wc[2] = {s.ch[i], 0};
      cchar_t cc;
      setcchar(&cc, wc, s.bold[i] ? A_BOLD : A_NORMAL, s.pair[i], nullptr);
      mvadd_wch(r, c, &cc);
    }
  }
}

// Frames alternating between two screens, drawn cell by cell and refreshed
// by ncurses on a pseudo-terminal; returns the bytes per frame, or a
// negative number when ncurses could not start.
double curses_frames(benchmark::State& state, const Pairs& pairs, const CursesScreen& a,
                     const CursesScreen& b) {
  std::setlocale(LC_ALL, "C.UTF-8");
  Pty pty(a.cols, a.rows);
  if (!pty.ok()) {
    state.SkipWithError("no pseudo-terminal");
    return -1;
  }
  FILE* out = ::fdopen(::dup(pty.slave()), "w");
  FILE* in = ::fdopen(::dup(pty.slave()), "r");
  SCREEN* scr = newterm("xterm-256color", out, in);
  if (!scr) {
    state.SkipWithError("ncurses has no xterm-256color");
    std::fclose(out);
    std::fclose(in);
    return -1;
  }
  set_term(scr);
  start_color();
  for (std::size_t k = 0; k < pairs.size(); ++k)
    init_pair(static_cast<short>(k + 1), pairs[k].first, pairs[k].second);
  draw(a);
  refresh();
  const std::size_t before = pty.settled();
  bool flip = false;
  for (auto _ : state) {
    draw(flip ? a : b);
    refresh();
    flip = !flip;
  }
  const double per = static_cast<double>(pty.settled() - before) / static_cast<double>(state.iterations());
  state.counters["bytes/frame"] = per;
  endwin();
  delscreen(scr);
  std::fclose(out);
  std::fclose(in);
  return per;
}

void BM_Ncurses(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const auto change = static_cast<Change>(state.range(2));
  const Screen a = make_screen(cols, rows, 0);
  const double per = curses_frames(state, look_pairs(), curses_of(a), curses_of(changed(a, change)));
  if (per >= 0) curses_bytes[{cols, rows, change}] = per;
}

// The UI-like scene's cells given to ncurses: its share of a whole frame is
// drawing every cell into its screen and refreshing.
void BM_NcursesFrame(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const auto change = static_cast<Change>(state.range(2));
  const auto c = static_cast<std::uint32_t>(cols), r = static_cast<std::uint32_t>(rows);
  Pairs pairs;
  const CursesScreen a = curses_of(gfx::cells::rasterize(ui_scene(cols, rows, 0), c, r), cols, rows, pairs);
  const CursesScreen b =
      curses_of(gfx::cells::rasterize(ui_scene(cols, rows, change == One ? 1 : 0), c, r), cols, rows, pairs);
  curses_frames(state, pairs, a, b);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (auto [c, r] : {std::pair{200, 60}, std::pair{255, 255}})
    for (int ch : {None, One, Every}) b->Args({c, r, ch});
}
void unchanged(benchmark::internal::Benchmark* b) {
  for (auto [c, r] : {std::pair{200, 60}, std::pair{255, 255}}) b->Args({c, r});
}
void frames(benchmark::internal::Benchmark* b) {
  for (auto [c, r] : {std::pair{200, 60}, std::pair{255, 255}})
    for (int ch : {None, One}) b->Args({c, r, ch});
}
BENCHMARK(BM_Memcmp)->Apply(unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EqualLoop)->Apply(unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ours)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ncurses)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OursFrame)->Apply(frames)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NcursesFrame)->Apply(frames)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's CPU time per iteration (the median, with
// repetitions) for the ratios printed at the end.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}
  std::map<std::string, double> us;
  bool medians = false;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      if (r.error_occurred) continue;
      medians |= r.run_type == Run::RT_Aggregate;
      const double t = r.GetAdjustedCPUTime();
      const double scale = r.time_unit == benchmark::kMillisecond ? 1e3 : r.time_unit == benchmark::kNanosecond ? 1e-3 : 1;
      us[r.run_name.str()] = t * scale;  // a median after its runs replaces them
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double get(const std::string& name) const {
    const auto it = us.find(name);
    return it == us.end() ? 0 : it->second;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (!initialize_repeated(argc, argv)) return 1;
  Collector rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  benchmark::Shutdown();
  auto ratio = [](double a, double b) { return b > 0 && a > 0 ? fmt::format("{:.2f}", a / b) : std::string("-"); };
  std::printf("\n%s\n", rep.medians ? "medians of the repetitions" : "one run each");
  std::printf("unchanged frame, CPU time per frame (goal: ours at most 1.5 of memcmp)\n"
              "%-9s %10s %10s %14s %12s %14s\n", "grid", "memcmp us",
              "== us", "diff+write us", "== / memcmp", "ours / memcmp");
  for (auto [c, r] : {std::pair{200, 60}, std::pair{255, 255}}) {
    const std::string size = fmt::format("/{}/{}", c, r);
    const double mem = rep.get("BM_Memcmp" + size), eq = rep.get("BM_EqualLoop" + size);
    const double ours = rep.get("BM_Ours" + size + "/0");
    std::printf("%3dx%-5d %10.1f %10.1f %14.1f %12s %14s\n", c, r, mem, eq, ours, ratio(eq, mem).c_str(),
                ratio(ours, mem).c_str());
  }
  std::printf("\nwhole frame of a UI-like scene (ours: rasterize, diff, write; ncurses: draw, refresh)\n");
  std::printf("%-9s %-11s %10s %12s %16s\n", "grid", "frame", "ours us", "ncurses us", "ours / ncurses");
  for (auto [c, r] : {std::pair{200, 60}, std::pair{255, 255}}) {
    for (int ch : {None, One}) {
      const std::string key = fmt::format("/{}/{}/{}", c, r, ch);
      const double ours = rep.get("BM_OursFrame" + key), theirs = rep.get("BM_NcursesFrame" + key);
      std::printf("%3dx%-5d %-11s %10.1f %12.1f %16s\n", c, r, CHANGE_NAMES[ch], ours, theirs,
                  ratio(ours, theirs).c_str());
    }
  }
  std::printf("\n%-9s %-11s %14s %14s %8s\n", "grid", "frame", "ours B/frame", "ncurses B/frame", "ratio");
  for (const auto& [key, ours] : ours_bytes) {
    const auto [c, r, ch] = key;
    const auto it = curses_bytes.find(key);
    if (it == curses_bytes.end()) continue;
    const double theirs = it->second;
    std::printf("%3dx%-5d %-11s %14.0f %14.0f %8s\n", c, r, CHANGE_NAMES[ch], ours, theirs,
                theirs > 0 ? std::to_string(ours / theirs).substr(0, 6).c_str() : "-");
  }
  return 0;
}
