// The UI framework's frame: a file listing of 1,000, 10,000 and 50,000 rows
// (icon, name, size, state and four icon buttons: 13 elements a row) in a
// scroll view at 100 by 30 cells, scrolled to its middle. Building the
// element tree, layout and lowering are timed apart, each after two untimed
// frames; each reports its time per frame and per row (`per_row`). A window
// asks for a frame every 16.7 ms and rebuilds the whole tree for each.
#include <malloc.h>

#include <cstdint>
#include <ranges>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <ui/element/build.hpp>
#include <ui/layout/layout.hpp>
#include <ui/runtime/lower/lower.hpp>

namespace {

using namespace ui::element;
using namespace ui::element::build;
using ui::runtime::BuildOut;
using ui::runtime::UiCore;

enum class Act : std::uint8_t { Open, Pin, Download, Rename, Delete };
struct Msg {
  Act act;
  std::uint64_t ino;
};

struct Entry {
  std::uint64_t ino;
  std::string name;
  std::string size;
  std::string state;
};

constexpr float kCols = 100;
constexpr float kRows = 30;

// Outline icons on the 24-unit grid, as the widgets draw them.
constexpr const char* kFile = "M6 2h9l5 5v15H6z M15 2v5h5";
constexpr const char* kPin = "M12 2l3 7h6l-5 4 2 7-6-4-6 4 2-7-5-4h6z";
constexpr const char* kDownload = "M12 3v12 M7 10l5 5 5-5 M4 21h16";
constexpr const char* kRename = "M4 20h4l10-10-4-4L4 16z M13 7l4 4";
constexpr const char* kDelete = "M4 6h16 M9 6V3h6v3 M6 6l1 15h10l1-15";

std::vector<Entry> entries(std::size_t n) {
  static const char* const states[] = {"cached", "remote", "pinned", "upload"};
  std::vector<Entry> v;
  v.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    v.push_back({i + 2, "quarterly-report-" + std::to_string(i) + ".pdf",
                 std::to_string(i % 1000) + ".4 KiB", states[i % 4]});
  }
  return v;
}

Element<Msg> icon_button(const char* path, Msg msg) {
  return row<Msg>().on_click(msg).child(icon<Msg>(path, 1.6f));
}

Element<Msg> entry_row(const Entry& e) {
  return row<Msg>()
      .id("entry", e.ino)
      .gap(1)
      .on_click(Msg{Act::Open, e.ino})
      .child(icon<Msg>(kFile, 1.6f))
      .child(text<Msg>(e.name).width(Size::Fill(1)))
      .child(text<Msg>(e.size).width(Size::Fixed(10)))
      .child(text<Msg>(e.state).width(Size::Fixed(8)))
      .child(icon_button(kPin, {Act::Pin, e.ino}))
      .child(icon_button(kDownload, {Act::Download, e.ino}))
      .child(icon_button(kRename, {Act::Rename, e.ino}))
      .child(icon_button(kDelete, {Act::Delete, e.ino}));
}

Element<Msg> view(const std::vector<Entry>& list) {
  return column<Msg>()
      .child(text<Msg>("Files").bold(true))
      .child(scroll(column<Msg>().children(list | std::views::transform(entry_row)))
                 .id("files-scroll")
                 .height(Size::Fill(1)));
}

ui::layout::ScrollFn offsets(UiCore& core) {
  return [&core](const ElementBase& el, Rect, Vec2) {
    return el.attrs.id ? core.offset_of(*el.attrs.id) : Vec2{};
  };
}

void per_row(benchmark::State& state, std::size_t n) {
  state.counters["per_row"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Frames before the timed ones: the first fills the heap and the retained
// state, as the first frames of a run do.
constexpr int kWarmFrames = 2;

void BM_Build(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<Entry> list = entries(n);
  for (int i = 0; i < kWarmFrames; ++i) benchmark::DoNotOptimize(view(list));
  for (auto _ : state) {
    Element<Msg> root = view(list);
    benchmark::DoNotOptimize(root);
  }
  per_row(state, n);
}

void BM_Layout(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<Entry> list = entries(n);
  const Element<Msg> root = view(list);
  UiCore core;
  core.scroll_offsets[key::hash_key("files-scroll")] = {0, static_cast<float>(n) / 2};
  const ui::layout::ScrollFn scroll_cb = offsets(core);
  for (int i = 0; i < kWarmFrames; ++i) {
    benchmark::DoNotOptimize(ui::layout::arrange(root, {0, 0, kCols, kRows}, scroll_cb, false));
  }
  for (auto _ : state) {
    ui::layout::LNode ln = ui::layout::arrange(root, {0, 0, kCols, kRows}, scroll_cb, false);
    benchmark::DoNotOptimize(ln);
  }
  per_row(state, n);
}

void BM_Lower(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::vector<Entry> list = entries(n);
  const Element<Msg> root = view(list);
  UiCore core;
  core.scroll_offsets[key::hash_key("files-scroll")] = {0, static_cast<float>(n) / 2};
  const ui::layout::LNode ln = ui::layout::arrange(root, {0, 0, kCols, kRows}, offsets(core), false);
  const Rect frame{0, 0, kCols, kRows};
  std::size_t cmds = 0;
  std::size_t regions = 0;
  // As a runtime keeps them: the last build's regions and seen set, whose
  // memory the next build reuses.
  std::vector<ui::runtime::Region<Msg>> last_regions;
  ui::runtime::KeySet spare;
  auto lower_frame = [&] {
    BuildOut<Msg> out;
    out.regions = std::move(last_regions);
    out.regions.clear();
    ui::runtime::lower::LowerFor<Msg> lw(core, out, 1.0f, frame, std::move(spare));
    lw.node(root, ln, key::ROOT, frame, 1);
    lw.replay_ghosts();
    spare = std::move(core.seen_last);
    core.seen_last = std::move(lw.seen);
    cmds = out.scene.cmds.size();
    regions = out.regions.size();
    benchmark::DoNotOptimize(out);
    last_regions = std::move(out.regions);
  };
  for (int i = 0; i < kWarmFrames; ++i) lower_frame();
  for (auto _ : state) lower_frame();
  per_row(state, n);
  state.counters["cmds"] = static_cast<double>(cmds);
  state.counters["regions"] = static_cast<double>(regions);
}

#define UI_FRAMES(fn) BENCHMARK(fn)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)
UI_FRAMES(BM_Build);
UI_FRAMES(BM_Layout);
UI_FRAMES(BM_Lower);

}  // namespace

int main(int argc, char** argv) {
  // The window returns freed memory to the system 500 ms after the last
  // frame. Between frames a rebuilt tree takes the heap the last one freed;
  // glibc's automatic trimming would instead give it back after every frame
  // and fault it in again, which on these machines costs more than the frame.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
