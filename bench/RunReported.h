// The main of a benchmark executable that reports through a reporter of its
// own (most print their ratios to a baseline at the end).
#pragma once

#include <benchmark/benchmark.h>

// Runs the benchmarks the command line selects; 1 for an unknown argument.
inline int RunReported(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
