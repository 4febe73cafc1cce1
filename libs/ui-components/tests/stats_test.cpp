// The statistics line: averages, sampling, the CPU figure and the text.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ui-components/alloc.hpp>
#include <ui-components/stats.hpp>

namespace {

using namespace ui_components::stats;
using std::chrono::milliseconds;

TEST(StatsLine, Text) {
  struct Case {
    float view, frame;
    std::optional<Heap> heap;
    float cpu;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, std::nullopt, 0, "view 0.00ms · frame 0.0ms · cpu 0%"},
           {1.234f, 16.66f, std::nullopt, 12.3f, "view 1.23ms · frame 16.7ms · cpu 12%"},
           {0.5f, 17, Heap{3145728, 5242880}, 99.6f,
            "view 0.50ms · frame 17.0ms · heap 3.0MB (peak 5.0) · cpu 100%"},
       }) {
    EXPECT_EQ(format_line(c.view, c.frame, c.heap, c.cpu), c.line);
  }
}

TEST(StatsLine, AveragesFold) {
  EXPECT_EQ(fold_average(0, 16), 16.0f);
  EXPECT_EQ(fold_average(16, 26), 17.0f);
  const Instant t0{};
  EXPECT_EQ(elapsed_ms(t0, t0 + milliseconds(1500)), 1500.0f);
  EXPECT_EQ(elapsed_ms(t0 + milliseconds(5), t0), 0.0f);  // saturates
}

// A CPU clock the test moves by hand; counts its reads.
struct FakeCpu {
  double seconds = 0;
  int reads = 0;
  std::optional<double> operator()() {
    ++reads;
    return seconds;
  }
};

TEST(Stats, FramesAndSamples) {
  Stats s;
  FakeCpu cpu;
  auto frame = [&](Instant at) { s.frame_at(at, [&] { return cpu(); }); };
  const Instant t0{std::chrono::seconds(100)};
  EXPECT_EQ(s.line(), "");
  frame(t0);  // the first frame always samples
  EXPECT_EQ(cpu.reads, 1);
  EXPECT_EQ(s.line().rfind("view 0.00ms · frame 0.0ms", 0), 0u) << s.line();
  frame(t0 + milliseconds(16));
  EXPECT_EQ(s.frame_ms, 16.0f);
  frame(t0 + milliseconds(42));
  EXPECT_EQ(s.frame_ms, 17.0f);
  const std::string before = s.line();
  frame(t0 + milliseconds(400));
  EXPECT_EQ(cpu.reads, 1);  // within the second: no sample, the same line
  EXPECT_EQ(s.line(), before);
  // A quarter of a CPU second over the whole second since the first sample.
  cpu.seconds = 0.25;
  frame(t0 + milliseconds(1000));
  EXPECT_EQ(cpu.reads, 2);
  EXPECT_NEAR(s.cpu_percent, 25.0f, 1e-4);
  EXPECT_NE(s.line().find(" · cpu 25%"), std::string::npos) << s.line();
  // A failed read keeps the figure; the line is still rebuilt.
  s.frame_at(t0 + milliseconds(2000), [] { return std::optional<double>{}; });
  EXPECT_NEAR(s.cpu_percent, 25.0f, 1e-4);
  EXPECT_NE(s.line().find("frame "), std::string::npos);
  // The next figure is measured from the last successful read.
  cpu.seconds = 1.25;
  frame(t0 + milliseconds(3000));
  EXPECT_NEAR(s.cpu_percent, 50.0f, 1e-4);
}

TEST(Stats, TimedPassesTheResultAndFoldsItsDuration) {
  Stats s;
  const int r = s.timed([] { return 42; });
  EXPECT_EQ(r, 42);
  EXPECT_GE(s.view_ms, 0.0f);
  std::string text = "moved";
  std::string out = s.timed([&] { return std::move(text); });
  EXPECT_EQ(out, "moved");
}

TEST(Stats, HeapPieceOnlyWithTheAllocator) {
  // In this test the C++ runtime's operator new serves the process; the flag
  // is set only by calls made here.
  ALLOC_ACTIVE.store(0);
  Stats s;
  s.frame_at(Instant{}, [] { return std::optional<double>{}; });
  EXPECT_EQ(s.line().find("heap"), std::string::npos) << s.line();
  void* p = CountingAlloc::alloc(3145728, 8);
  ASSERT_NE(p, nullptr);
  Stats t;
  t.frame_at(Instant{}, [] { return std::optional<double>{}; });
  CountingAlloc::dealloc(p, 3145728, 8);
  EXPECT_NE(t.line().find(" · heap 3.0MB (peak "), std::string::npos) << t.line();
}

TEST(ProcStat, UserAndSystemTime) {
  EXPECT_EQ(parse_proc_stat("123 (tarn view) S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 1", 100), 4.0);
  // A name holding ") " does not shift the fields.
  EXPECT_EQ(parse_proc_stat("1 (a) b) R 1 2 3 4 5 6 7 8 9 10 3 1 0", 2), 2.0);
  EXPECT_EQ(parse_proc_stat("1 (a) R 1 2", 100), std::nullopt);
  EXPECT_EQ(parse_proc_stat("garbage", 100), std::nullopt);
  EXPECT_EQ(parse_proc_stat("1 (a) R 1 2 3 4 5 6 7 8 9 10 x 1 0", 100), std::nullopt);
  const auto own = process_cpu_seconds();
  ASSERT_TRUE(own);
  EXPECT_GE(*own, 0.0);
}

}  // namespace
