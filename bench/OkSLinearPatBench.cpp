// Literal search of OkSLinearPat beside glibc's memmem and the standard
// library's Horspool searcher, over two texts of 10 MiB: random bytes, and
// '<' and '-' only (what HTML comments are made of, and where a skip table
// helps least). The 14-byte pattern is absent, so every search reads the whole
// text; its last 13 bytes are made of the text's own bytes. Also the cost of an
// OkRegEx search: a short line, and the expression "(.*)x" over subjects
// without an x, which makes a matcher that retries every start quadratic.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/BenchMain.h"
#include "datastruct/OkRegEx.h"
#include "datastruct/OkSLinearPat.h"

namespace {

enum Text { kRandomBytes, kAngleDash };
const char* const textNames[] = {"random-bytes", "angle-dash"};

std::string makeText(Text kind, size_t size) {
  std::mt19937 random(7);
  std::string text(size, ' ');
  for (char& c : text) {
    c = kind == kRandomBytes ? static_cast<char>(random()) : "<-"[random() % 2];
  }
  return text;
}

// Absent: its first byte never occurs in the text.
std::string makePattern(Text kind) {
  std::mt19937 random(11);
  std::string pattern(14, ' ');
  for (char& c : pattern)
    c = kind == kRandomBytes ? static_cast<char>(random()) : "<-"[random() % 2];
  pattern[0] = 'x';
  return pattern;
}

struct Input {
  std::string text;
  std::string pattern;
  Input(Text kind, size_t size) : text(makeText(kind, size)), pattern(makePattern(kind)) {
    // Random bytes may hold the foreign first byte: take every one out.
    std::replace(text.begin(), text.end(), 'x', 'y');
  }
};

// One text per kind and size, searched by every implementation: where a text
// lies in memory moves glibc's search by a few percent, which separate
// copies would pass off as a difference between the implementations.
Input& sharedInput(Text kind, size_t size) {
  static std::map<std::pair<Text, size_t>, std::unique_ptr<Input>> inputs;
  std::unique_ptr<Input>& in = inputs[{kind, size}];
  if (!in) in = std::make_unique<Input>(kind, size);
  return *in;
}

void searchOkSLinearPat(benchmark::State& state, Text kind, size_t size) {
  Input& in = sharedInput(kind, size);
  OkSLinearPat pattern(in.pattern.data(), static_cast<unsigned>(in.pattern.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        pattern.findBuffer(in.text.data(), static_cast<unsigned>(in.text.size())));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.text.size()));
}

void searchMemmem(benchmark::State& state, Text kind, size_t size) {
  Input& in = sharedInput(kind, size);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        memmem(in.text.data(), in.text.size(), in.pattern.data(), in.pattern.size()));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.text.size()));
}

void searchStdHorspool(benchmark::State& state, Text kind, size_t size) {
  Input& in = sharedInput(kind, size);
  const std::boyer_moore_horspool_searcher searcher(in.pattern.begin(), in.pattern.end());
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::search(in.text.begin(), in.text.end(), searcher));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.text.size()));
}

void regexShortLine(benchmark::State& state) {
  OkRegEx pattern("[0-9]+-[0-9]+");
  char line[] = "Revision 1.14 of 2026-12-12";
  for (auto _ : state) benchmark::DoNotOptimize(pattern.findBuffer(line, 0));
}

void regexWithoutMatch(benchmark::State& state, size_t size) {
  OkRegEx pattern("(.*)x");
  std::string subject(size, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(pattern.findBuffer(subject.data(), 0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

}  // namespace

void registerBenchmarks(bool smoke) {
  using benchmark::RegisterBenchmark;
  const size_t size = smoke ? 4096 : 10 << 20;
  for (Text kind : {kRandomBytes, kAngleDash}) {
    const std::string work =
        std::string("search/") + textNames[kind] + "/" + std::to_string(size) + "/absent";
    sized(RegisterBenchmark((work + "/OkSLinearPat").c_str(), searchOkSLinearPat, kind, size),
          smoke);
    sized(RegisterBenchmark((work + "/memmem").c_str(), searchMemmem, kind, size), smoke);
    sized(RegisterBenchmark((work + "/std::boyer_moore_horspool_searcher").c_str(),
                            searchStdHorspool, kind, size),
          smoke);
  }
  sized(RegisterBenchmark("regex/short-line/OkRegEx", regexShortLine), smoke);
  const size_t subjects[] = {smoke ? 10u : 1000u, smoke ? 100u : 100000u};
  for (size_t subject : subjects) {
    sized(RegisterBenchmark(("regex/(.*)x/" + std::to_string(subject) + "/OkRegEx").c_str(),
                            regexWithoutMatch, subject),
          smoke);
  }
}
