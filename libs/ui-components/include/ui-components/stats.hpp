#pragma once
// The one-line performance summary: how long the view takes to build, the
// interval between frames, the heap from the counting allocator and the
// process's CPU usage. Not the monitor's statistics record
// (state::types::Stats). UI thread only.
//
// The CPU figure is the process's CPU time over the wall time between two
// samples, read from /proc/self/stat: a file read, so a sampling frame never
// waits for another process.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <ui-components/alloc.hpp>

namespace ui_components::stats {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// What the counting allocator holds, in bytes.
struct Heap {
  std::uint64_t current = 0;
  std::uint64_t peak = 0;
};

// The line for these figures; the heap piece only with a heap.
std::string format_line(float view_ms, float frame_ms, std::optional<Heap> heap, float cpu_percent);
// now - then in milliseconds, 0 when now is earlier.
float elapsed_ms(Instant then, Instant now);
// The moving average of the line: the first sample, then nine tenths of the
// average and a tenth of the sample.
float fold_average(float average, float sample);

// The CPU time the process has used so far, in seconds; nothing when
// /proc/self/stat cannot be read.
std::optional<double> process_cpu_seconds();
// The user and system time of a /proc/<pid>/stat line, in seconds.
std::optional<double> parse_proc_stat(std::string_view line, long ticks_per_second);

class Stats {
 public:
  std::string line_text;             // empty until the first sample
  std::optional<Instant> last_frame;
  std::optional<Instant> last_sample;
  float frame_ms = 0;
  float view_ms = 0;
  float cpu_percent = 0;

  // Once per frame: the frame interval and, at most once a second, a CPU
  // sample and a new line.
  void frame();
  // The same at a given instant, with the process's CPU seconds so far read
  // from read_cpu() (called only when the frame samples).
  template <class F>
  void frame_at(Instant now, F&& read_cpu) {
    if (fold_frame(now)) sample(now, std::forward<F>(read_cpu)());
  }

  // Runs f once, folds its duration into view_ms and returns its result.
  template <class F>
  decltype(auto) timed(F&& f) {
    const Instant start = Clock::now();
    struct Fold {
      Stats& s;
      Instant start;
      ~Fold() { s.view_ms = fold_average(s.view_ms, elapsed_ms(start, Clock::now())); }
    } fold{*this, start};
    return std::forward<F>(f)();
  }

  std::string line() const { return line_text; }

 private:
  // Folds the frame interval; true when this frame takes a sample.
  bool fold_frame(Instant now);
  void sample(Instant now, std::optional<double> cpu_seconds);

  std::optional<std::pair<Instant, double>> last_cpu_;  // when and how much CPU was last read
};

}  // namespace ui_components::stats
