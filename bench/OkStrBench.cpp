// OkStr where it competes with std::string: a reply built from 8,191-byte
// chunks (exact growth, as OkStr grows, and with the room reserved first, as a
// reply of announced length can be), single characters appended, and a text
// cut into lines by token() against find() and substr().
#include <string>

#include "bench/BenchMain.h"
#include "datastruct/OkStr.h"

namespace {

constexpr unsigned kChunk = 8191;

void chunksOkStr(benchmark::State& state, size_t total, bool reserved) {
  const std::string chunk(kChunk, 'c');
  for (auto _ : state) {
    OkStr reply;
    if (reserved) {
      // setMaxLength keeps an empty string empty, so the first chunk comes first.
      reply.append(chunk.data(), kChunk);
      reply.setMaxLength(static_cast<unsigned>(total));
    }
    while (reply.length() + kChunk <= total) reply.append(chunk.data(), kChunk);
    benchmark::DoNotOptimize(static_cast<const char*>(reply));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
}

void chunksStdString(benchmark::State& state, size_t total, bool reserved) {
  const std::string chunk(kChunk, 'c');
  for (auto _ : state) {
    std::string reply;
    if (reserved) reply.reserve(total);
    while (reply.size() + kChunk <= total) reply.append(chunk);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total));
}

void charactersOkStr(benchmark::State& state, size_t count) {
  for (auto _ : state) {
    OkStr s;
    for (size_t i = 0; i < count; ++i) s.append(static_cast<char>('a' + i % 26));
    benchmark::DoNotOptimize(static_cast<const char*>(s));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void charactersStdString(benchmark::State& state, size_t count) {
  for (auto _ : state) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s.push_back(static_cast<char>('a' + i % 26));
    benchmark::DoNotOptimize(s.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

std::string lines(size_t total) {
  std::string text;
  for (unsigned i = 0; text.size() < total; ++i)
    text += "/site/page-" + std::to_string(i) + ".html;1.4;author\n";
  return text;
}

void linesOkStr(benchmark::State& state, size_t total) {
  const std::string source = lines(total);
  const OkStr text(source.data(), static_cast<unsigned>(source.size()));
  for (auto _ : state) {
    size_t count = 0;
    unsigned posn = 0;
    do {
      OkStr line = text.token(posn, '\n');
      count += line.length();
    } while (posn < text.length());
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(source.size()));
}

void linesStdString(benchmark::State& state, size_t total) {
  const std::string text = lines(total);
  for (auto _ : state) {
    size_t count = 0;
    size_t posn = 0;
    while (posn < text.size()) {
      size_t end = text.find('\n', posn);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(posn, end - posn);
      count += line.size();
      posn = text.find_first_not_of('\n', end);
      if (posn == std::string::npos) break;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

}  // namespace

void registerBenchmarks(bool smoke) {
  using benchmark::RegisterBenchmark;
  const size_t reply = smoke ? 4 * kChunk : 10 << 20;
  for (bool reserved : {false, true}) {
    const std::string work = std::string("append/chunks/") + std::to_string(reply) +
                             (reserved ? "/reserved" : "/growing");
    sized(RegisterBenchmark((work + "/OkStr").c_str(), chunksOkStr, reply, reserved), smoke);
    sized(RegisterBenchmark((work + "/std::string").c_str(), chunksStdString, reply, reserved),
          smoke);
  }
  const size_t characters = smoke ? 100 : 100000;
  const std::string work = "append/characters/" + std::to_string(characters);
  sized(RegisterBenchmark((work + "/OkStr").c_str(), charactersOkStr, characters), smoke);
  sized(RegisterBenchmark((work + "/std::string").c_str(), charactersStdString, characters), smoke);

  const size_t text = smoke ? 4096 : 1 << 20;
  const std::string split = "split/lines/" + std::to_string(text);
  sized(RegisterBenchmark((split + "/OkStr::token").c_str(), linesOkStr, text), smoke);
  sized(RegisterBenchmark((split + "/std::string::find").c_str(), linesStdString, text), smoke);
}
