// What the Google Benchmark programs share (main() is in BenchMain.cpp). Each
// program registers its benchmarks for one size setting: full sizes, or with
// --smoke tiny sizes and one iteration each, so CI can run every program once
// in a moment.
//
// Names read "<work>/<implementation>": every work is measured for ours (the
// first implementation listed) and its peers, so a script can pair them up.
// For a table of medians: --benchmark_repetitions=N
// --benchmark_report_aggregates_only=true --benchmark_format=csv (or json),
// and --benchmark_enable_random_interleaving=true to interleave the runs.
#ifndef ZV_BENCH_BENCHMAIN_H
#define ZV_BENCH_BENCHMAIN_H

#include <benchmark/benchmark.h>

// Registers the program's benchmarks; `smoke` asks for tiny sizes.
void registerBenchmarks(bool smoke);

// In smoke mode a benchmark runs exactly once.
inline benchmark::internal::Benchmark* sized(benchmark::internal::Benchmark* b, bool smoke) {
  return smoke ? b->Iterations(1) : b;
}

#endif
