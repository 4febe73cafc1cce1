// The terminal backend's diff and writer against ncurses: the same screens,
// changed not at all, in one cell and in every cell, at 200x60 and 255x255.
// Ours writes into memory; ncurses writes to a pseudo-terminal whose other
// end a thread drains and counts.
#include <benchmark/benchmark.h>

#include <atomic>
#include <clocale>
#include <cstdio>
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

#include <gfx/tui.hpp>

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

void draw(const Screen& s) {
  for (int r = 0; r < s.rows; ++r) {
    for (int c = 0; c < s.cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(r * s.cols + c);
      const wchar_t wc[2] = {s.ch[i], 0};
      cchar_t cc;
      setcchar(&cc, wc, LOOKS[s.look[i]].bold ? A_BOLD : A_NORMAL, static_cast<short>(s.look[i] + 1), nullptr);
      mvadd_wch(r, c, &cc);
    }
  }
}

void BM_Ncurses(benchmark::State& state) {
  const int cols = static_cast<int>(state.range(0)), rows = static_cast<int>(state.range(1));
  const auto change = static_cast<Change>(state.range(2));
  std::setlocale(LC_ALL, "C.UTF-8");
  Pty pty(cols, rows);
  if (!pty.ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  FILE* out = ::fdopen(::dup(pty.slave()), "w");
  FILE* in = ::fdopen(::dup(pty.slave()), "r");
  SCREEN* scr = newterm("xterm-256color", out, in);
  if (!scr) {
    state.SkipWithError("ncurses has no xterm-256color");
    std::fclose(out);
    std::fclose(in);
    return;
  }
  set_term(scr);
  start_color();
  for (std::size_t k = 0; k < std::size(LOOKS); ++k) {
    const Look& l = LOOKS[k];
    init_pair(static_cast<short>(k + 1), static_cast<short>(level_index(l.fg[0], l.fg[1], l.fg[2])),
              static_cast<short>(level_index(l.bg[0], l.bg[1], l.bg[2])));
  }
  const Screen a = make_screen(cols, rows, 0), b = changed(a, change);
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
  curses_bytes[{cols, rows, change}] = per;
  endwin();
  delscreen(scr);
  std::fclose(out);
  std::fclose(in);
}

void sizes(benchmark::internal::Benchmark* b) {
  for (auto [c, r] : {std::pair{200, 60}, std::pair{255, 255}})
    for (int ch : {None, One, Every}) b->Args({c, r, ch});
}
BENCHMARK(BM_Ours)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Ncurses)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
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
