// Literal search throughput: OkSLinearPat against glibc's memmem over a 1 MiB
// document whose only occurrence sits at the end, for short and long patterns;
// and the cost of one OkRegEx search, which compiles its expression each time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "datastruct/OkRegEx.h"
#include "datastruct/OkSLinearPat.h"

namespace {

std::string document(const std::string& tail) {
  std::string text;
  while (text.size() < (1u << 20))
    text += "<p class=\"body\">Some text of the page, <a href=\"x.html\">a link</a>.</p>\n";
  return text + tail;
}

// The end of a comment, `range(0)` bytes long.
std::string needle(benchmark::State& state) { return std::string(state.range(0) - 2, '-') + "->"; }

void horspool(benchmark::State& state) {
  const std::string pattern = needle(state);
  std::string text = document(pattern);
  OkSLinearPat pat(pattern.data(), static_cast<unsigned>(pattern.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(pat.findBuffer(text.data(), static_cast<unsigned>(text.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(horspool)->Arg(3)->Arg(16)->Arg(64);

void libcMemmem(benchmark::State& state) {
  const std::string pattern = needle(state);
  const std::string text = document(pattern);
  for (auto _ : state) {
    benchmark::DoNotOptimize(memmem(text.data(), text.size(), pattern.data(), pattern.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(libcMemmem)->Arg(3)->Arg(16)->Arg(64);

void regexSearchOfAShortLine(benchmark::State& state) {
  OkRegEx pattern("[0-9]+-[0-9]+");
  char line[] = "Revision 1.14 of 2026-12-12";
  for (auto _ : state) benchmark::DoNotOptimize(pattern.findBuffer(line, 0));
}
BENCHMARK(regexSearchOfAShortLine);

}  // namespace

BENCHMARK_MAIN();
