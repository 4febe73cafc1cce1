#pragma once
// The arguments of a benchmark that prints ratios of its benchmarks' times.
// One run on a shared machine decides nothing: unless told otherwise,
// every benchmark is repeated five times and the ratios are taken from the
// medians. The repetitions are interleaved, in random order, so that the
// medians of the two sides of a ratio come from the same states of the
// machine: this machine's speed moves between states, and one side's five
// repetitions taken in a row could all fall in one and the other's in
// another.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

inline std::vector<char*> repeated_args(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool repeated = false, interleaving = false;
  for (char* a : args) {
    repeated |= std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    interleaving |= std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
  }
  static char reps[] = "--benchmark_repetitions=5";
  static char only[] = "--benchmark_report_aggregates_only=true";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  if (!repeated) {
    args.push_back(reps);
    args.push_back(only);
  }
  if (!interleaving) args.push_back(interleave);
  return args;
}

// benchmark::Initialize on those arguments; false, having said which, when
// some are not the library's.
inline bool initialize_repeated(int argc, char** argv) {
  std::vector<char*> args = repeated_args(argc, argv);
  int n_args = static_cast<int>(args.size());
  benchmark::Initialize(&n_args, args.data());
  return !benchmark::ReportUnrecognizedArguments(n_args, args.data());
}
