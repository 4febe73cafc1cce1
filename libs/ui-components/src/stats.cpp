// The statistics line: averages, the CPU sample and the text.
#include "ui-components/stats.hpp"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace ui_components::stats {

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr float kMiB = 1048576.0f;
}  // namespace

std::string format_line(float view_ms, float frame_ms, std::optional<Heap> heap, float cpu_percent) {
  std::string line = fmt::format("view {:.2f}ms · frame {:.1f}ms", view_ms, frame_ms);
  if (heap) {
    fmt::format_to(std::back_inserter(line), " · heap {:.1f}MB (peak {:.1f})",
                   static_cast<float>(heap->current) / kMiB, static_cast<float>(heap->peak) / kMiB);
  }
  fmt::format_to(std::back_inserter(line), " · cpu {:.0f}%", cpu_percent);
  return line;
}

float elapsed_ms(Instant then, Instant now) {
  if (now <= then) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - then).count();
  const float secs = static_cast<float>(ns / 1000000000);
  const float nanos = static_cast<float>(ns % 1000000000);
  return (secs + nanos / 1e9f) * 1000.0f;
}

float fold_average(float average, float sample) {
  if (average == 0.0f) return sample;
  return 0.9f * average + 0.1f * sample;
}

std::optional<double> parse_proc_stat(std::string_view line, long ticks_per_second) {
  // The command name is in parentheses and may hold blanks and ')': the
  // fields are counted from the last ')'. utime and stime are fields 14 and
  // 15; the state, field 3, is the first after the name.
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos || ticks_per_second <= 0) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  unsigned long long ticks[2] = {0, 0};
  int field = 2;
  std::size_t i = 0;
  while (i < rest.size() && field < 15) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    std::size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\n') ++j;
    if (j == i) break;
    ++field;
    if (field == 14 || field == 15) {
      unsigned long long v = 0;
      const auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + j, v);
      if (ec != std::errc() || p != rest.data() + j) return std::nullopt;
      ticks[field - 14] = v;
    }
    i = j;
  }
  if (field < 15) return std::nullopt;
  return static_cast<double>(ticks[0] + ticks[1]) / static_cast<double>(ticks_per_second);
}

std::optional<double> process_cpu_seconds() {
  std::FILE* f = std::fopen("/proc/self/stat", "re");
  if (!f) return std::nullopt;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf, f);
  std::fclose(f);
  return parse_proc_stat(std::string_view(buf, n), ::sysconf(_SC_CLK_TCK));
}

void Stats::frame() {
  frame_at(Clock::now(), [] { return process_cpu_seconds(); });
}

bool Stats::fold_frame(Instant now) {
  if (last_frame) frame_ms = fold_average(frame_ms, elapsed_ms(*last_frame, now));
  last_frame = now;
  // The interval saturates at zero, so a clock that steps back never samples.
  return !last_sample || (now > *last_sample && now - *last_sample >= std::chrono::seconds(1));
}

void Stats::sample(Instant now, std::optional<double> cpu_seconds) {
  // The CPU used since the last sample over the time passed since then; the
  // first sample only sets the baseline.
  if (cpu_seconds && last_cpu_ && now > last_cpu_->first) {
    const double wall = std::chrono::duration<double>(now - last_cpu_->first).count();
    const double used = *cpu_seconds - last_cpu_->second;
    if (used >= 0) cpu_percent = static_cast<float>(used / wall * 100.0);
  }
  if (cpu_seconds) last_cpu_ = std::pair{now, *cpu_seconds};
  last_sample = now;
  std::optional<Heap> heap;
  if (ALLOC_ACTIVE.load(relaxed) != 0) heap = Heap{ALLOC_CURRENT.load(relaxed), ALLOC_PEAK.load(relaxed)};
  line_text = format_line(view_ms, frame_ms, heap, cpu_percent);
}

}  // namespace ui_components::stats
