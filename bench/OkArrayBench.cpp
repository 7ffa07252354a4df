// Sort cost of the arrays for input shapes that used to be quadratic (ordered,
// reversed) beside random input, for ints and for strings; and append growth
// with the default step against a capacity reserved up front.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "datastruct/OkIntArray.h"
#include "datastruct/OkStrArray.h"

namespace {

enum Shape { kRandom, kSorted, kReversed, kEqual };

// Values stored most significant byte first, so that the byte-wise order of the
// base comparison is the numeric order and "sorted" means sorted to the array.
std::vector<int> input(Shape shape, int n) {
  std::vector<int> v(n);
  std::mt19937 random(42);
  for (int i = 0; i < n; ++i) {
    unsigned key = shape == kRandom     ? random()
                   : shape == kSorted   ? unsigned(i)
                   : shape == kReversed ? unsigned(n - i)
                                        : 7u;
    unsigned char* b = reinterpret_cast<unsigned char*>(&v[i]);
    for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(key >> (24 - 8 * k));
  }
  return v;
}

void sortInts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<int> values = input(static_cast<Shape>(state.range(1)), n);
  OkIntArray a;
  a.setMaxLength(n);
  for (int v : values) a.append(v);
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < n; ++i) a.at(i) = values[i];
    state.ResumeTiming();
    a.qsort();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(sortInts)
    ->ArgNames({"n", "shape"})
    ->ArgsProduct({{1000, 100000}, {kRandom, kSorted, kReversed, kEqual}});

void sortStrings(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::mt19937 random(42);
  std::vector<std::string> texts;
  for (int i = 0; i < n; ++i)
    texts.push_back("page-" + std::to_string(random() % 100000) + ".html");
  for (auto _ : state) {
    state.PauseTiming();
    OkStrArray a;
    a.setMaxLength(n);
    for (const std::string& t : texts) a.append(t.c_str());
    state.ResumeTiming();
    a.qsort();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(sortStrings)->Arg(1000)->Arg(100000);

// range(1): 0 appends with the default step of 4, 1 reserves the capacity first.
void appendInts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    OkIntArray a;
    if (state.range(1)) a.setMaxLength(n);
    for (int i = 0; i < n; ++i) a.append(i);
    benchmark::DoNotOptimize(a[0]);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(appendInts)->ArgNames({"n", "reserved"})->ArgsProduct({{1000, 100000}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
