// Decoding a large folder listing: our strict record decoder against
// nlohmann::json's DOM parse of the same bytes. The goal is at least twice
// nlohmann's throughput.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "state/types/decode.hpp"

namespace {

// 50,000 entries, about 10 MB, as the monitor writes them.
const std::string& listing() {
  // Built once, on the first call, and kept until the process ends, so both benchmarks read the
  // same bytes and the returned reference stays valid.
  static const std::string text = [] {
    std::string s = "[";
    for (int i = 0; i < 50000; ++i) {
      if (i) s += ",";
      const bool dir = i % 7 == 0;
      // Entry 0 is a Directory named "album 0" with null remote_id and cached_bytes; entry 1 is a
      // File of size 4099 with cached_bytes 4099. The ull factors keep tree_size from overflowing
      // an int: entry 49994 gives 4,999,400,000.
      s += fmt::format(
          R"({{"ino":{},"parent_ino":{},"name":"{}","size":{},"entry_type":"{}","mtime":{},)"
          R"("remote_id":{},"is_cached":{},"dirty":{},"is_pinned":{},"version":{},)"
          R"("mode":{},"tree_size":{},"cached_bytes":{}}})",
          1000 + i, 17, dir ? fmt::format("album {}", i) : fmt::format("IMG_{:05}_été.jpg", i),
          i * 4099ull, dir ? "Directory" : "File", 1700000000 + i * 37,
          i % 3 ? fmt::format("\"1AbCdEfGh{}\"", i) : "null", i % 2 ? "true" : "false",
          i % 5 == 0 ? "true" : "false", i % 11 == 0 ? "true" : "false", i % 4, dir ? 16877 : 33188,
          dir ? fmt::format("{}", i * 100000ull) : "null", i % 2 ? fmt::format("{}", i * 4099ull) : "null");
    }
    s += "]";
    return s;
  }();
  return text;
}

void BM_ours(benchmark::State& state) {
  const std::string& text = listing();
  for (auto _ : state) {
    auto r = state::types::decode<std::vector<state::types::Entry>>(text);
    // The count is checked too, so a decode that drops entries can't pass as a fast one; it is
    // read only after ok().
    if (!r.ok() || r->size() != 50000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann(benchmark::State& state) {
  const std::string& text = listing();
  for (auto _ : state) {
    // The tree is built and destroyed within each iteration, so freeing it is timed, as freeing
    // the entries is in BM_ours.
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nlohmann)->Unit(benchmark::kMillisecond);

// Keeps each run's throughput so the ratio can be printed at the end.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Repetitions share a name, so the last one's rate stays.
      if (it != r.counters.end()) rate[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // This call builds the text before any benchmark runs.
  std::printf("listing: 50000 entries, %.1f MB\n", static_cast<double>(listing().size()) / 1e6);
  std::fflush(stdout);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark that was filtered out has no entry, so operator[] yields 0 and the check below
  // skips the ratio instead of dividing by zero.
  const double ours = reporter.rate["BM_ours"], theirs = reporter.rate["BM_nlohmann"];
  if (ours > 0 && theirs > 0) {
    std::printf("decoder: %.1f MB/s, nlohmann::json::parse: %.1f MB/s, ratio %.2fx (goal 2x)\n", ours / 1e6,
                theirs / 1e6, ours / theirs);
    std::fflush(stdout);
  }
  benchmark::Shutdown();
  return 0;
}
