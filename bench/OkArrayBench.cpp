// Sorting and growth of the kit's arrays beside the standard library.
//
// sort/<shape>/<n>: OkIntArray::qsort against std::sort of the same ints with
// the array's own order (bytes compared like memcmp, "byteorder") and plain
// std::sort of ints. The keys are stored most significant byte first, so the
// byte order is the numeric order and every shape means the same to all three.
// Shapes: random, sorted, reversed, equal (all alike), organ pipe (up, then
// down). sort/<size>-byte/random: wider elements against std::sort of a
// struct of the same bytes and order. sort/strings: OkStrArray against
// std::sort of std::string. append/<n>: OkIntArray growth against
// std::vector<int>.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchMain.h"
#include "datastruct/OkIntArray.h"
#include "datastruct/OkStrArray.h"

namespace {

enum Shape { kRandom, kSorted, kReversed, kEqual, kOrganPipe };
const char* const shapeNames[] = {"random", "sorted", "reversed", "equal", "organ_pipe"};

std::vector<unsigned> keys(Shape shape, unsigned n) {
  std::vector<unsigned> v(n);
  std::mt19937 random(42);
  for (unsigned i = 0; i < n; ++i) {
    switch (shape) {
      case kRandom:
        v[i] = random();
        break;
      case kSorted:
        v[i] = i;
        break;
      case kReversed:
        v[i] = n - i;
        break;
      case kEqual:
        v[i] = 7;
        break;
      case kOrganPipe:
        v[i] = i < n / 2 ? i : n - i;
        break;
    }
  }
  return v;
}

// `key` most significant byte first into `size` bytes, the rest repeating it.
void storeKey(unsigned key, unsigned char* to, unsigned size) {
  for (unsigned b = 0; b < size; ++b) to[b] = static_cast<unsigned char>(key >> (24 - 8 * (b % 4)));
}

std::vector<int> byteOrderInts(const std::vector<unsigned>& k) {
  std::vector<int> v(k.size());
  for (size_t i = 0; i < k.size(); ++i) storeKey(k[i], reinterpret_cast<unsigned char*>(&v[i]), 4);
  return v;
}

void sortOkIntArray(benchmark::State& state, Shape shape, unsigned n) {
  const std::vector<int> values = byteOrderInts(keys(shape, n));
  OkIntArray a(n);
  for (auto _ : state) {
    state.PauseTiming();
    if (n != 0) std::memcpy(a[0], values.data(), n * sizeof(int));
    state.ResumeTiming();
    a.qsort();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void sortStdByteOrder(benchmark::State& state, Shape shape, unsigned n) {
  const std::vector<int> values = byteOrderInts(keys(shape, n));
  std::vector<int> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = values;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(),
              [](const int& x, const int& y) { return std::memcmp(&x, &y, sizeof(int)) < 0; });
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void sortStdPlain(benchmark::State& state, Shape shape, unsigned n) {
  const std::vector<unsigned> k = keys(shape, n);
  const std::vector<int> values(k.begin(), k.end());
  std::vector<int> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = values;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// An array of `Size`-byte elements with the base hooks.
template <unsigned Size>
class ByteArray : public OkArray {
 public:
  explicit ByteArray(unsigned count) : OkArray(Size, count) {}
  const char* className() const override { return "BYTES"; }
};

template <unsigned Size>
std::vector<std::array<unsigned char, Size>> wideElements(unsigned n) {
  const std::vector<unsigned> k = keys(kRandom, n);
  std::vector<std::array<unsigned char, Size>> v(n);
  for (unsigned i = 0; i < n; ++i) storeKey(k[i], v[i].data(), Size);
  return v;
}

template <unsigned Size>
void sortWideOkArray(benchmark::State& state, unsigned n) {
  const auto values = wideElements<Size>(n);
  ByteArray<Size> a(n);
  for (auto _ : state) {
    state.PauseTiming();
    if (n != 0) std::memcpy(a[0], values.data(), n * Size);
    state.ResumeTiming();
    a.qsort();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <unsigned Size>
void sortWideStd(benchmark::State& state, unsigned n) {
  const auto values = wideElements<Size>(n);
  std::vector<std::array<unsigned char, Size>> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = values;
    state.ResumeTiming();
    std::sort(v.begin(), v.end(), [](const auto& x, const auto& y) {
      return std::memcmp(x.data(), y.data(), Size) < 0;
    });
  }
  state.SetItemsProcessed(state.iterations() * n);
}

std::vector<std::string> pageNames(unsigned n) {
  std::mt19937 random(42);
  std::vector<std::string> texts;
  for (unsigned i = 0; i < n; ++i)
    texts.push_back("page-" + std::to_string(random() % 100000) + ".html");
  return texts;
}

void sortOkStrArray(benchmark::State& state, unsigned n) {
  const std::vector<std::string> texts = pageNames(n);
  for (auto _ : state) {
    state.PauseTiming();
    OkStrArray a;
    a.setMaxLength(n);
    for (const std::string& t : texts) a.append(t.c_str());
    state.ResumeTiming();
    a.qsort();
    state.PauseTiming();
    a.resize(0);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void sortStdStrings(benchmark::State& state, unsigned n) {
  const std::vector<std::string> texts = pageNames(n);
  std::vector<std::string> v;
  for (auto _ : state) {
    state.PauseTiming();
    v = texts;
    state.ResumeTiming();
    std::sort(v.begin(), v.end());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void appendOkIntArray(benchmark::State& state, unsigned n, bool reserved) {
  for (auto _ : state) {
    OkIntArray a;
    if (reserved) a.setMaxLength(n);
    for (unsigned i = 0; i < n; ++i) a.append(static_cast<int>(i));
    benchmark::DoNotOptimize(a[0]);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

void appendStdVector(benchmark::State& state, unsigned n, bool reserved) {
  for (auto _ : state) {
    std::vector<int> v;
    if (reserved) v.reserve(n);
    for (unsigned i = 0; i < n; ++i) v.push_back(static_cast<int>(i));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

void registerBenchmarks(bool smoke) {
  using benchmark::RegisterBenchmark;
  const unsigned n = smoke ? 100 : 1000000;
  const std::string count = "/" + std::to_string(n);
  for (Shape shape : {kRandom, kSorted, kReversed, kEqual, kOrganPipe}) {
    const std::string work = std::string("sort/") + shapeNames[shape] + count;
    sized(RegisterBenchmark((work + "/OkIntArray").c_str(), sortOkIntArray, shape, n), smoke);
    sized(RegisterBenchmark((work + "/std::sort+byteorder").c_str(), sortStdByteOrder, shape, n),
          smoke);
    sized(RegisterBenchmark((work + "/std::sort").c_str(), sortStdPlain, shape, n), smoke);
  }
  sized(
      RegisterBenchmark(("sort/8-byte/random" + count + "/OkArray").c_str(), sortWideOkArray<8>, n),
      smoke);
  sized(RegisterBenchmark(("sort/8-byte/random" + count + "/std::sort+byteorder").c_str(),
                          sortWideStd<8>, n),
        smoke);
  sized(RegisterBenchmark(("sort/16-byte/random" + count + "/OkArray").c_str(), sortWideOkArray<16>,
                          n),
        smoke);
  sized(RegisterBenchmark(("sort/16-byte/random" + count + "/std::sort+byteorder").c_str(),
                          sortWideStd<16>, n),
        smoke);

  const unsigned strings = smoke ? 100 : 100000;
  const std::string work = "sort/strings/" + std::to_string(strings);
  sized(RegisterBenchmark((work + "/OkStrArray").c_str(), sortOkStrArray, strings), smoke);
  sized(RegisterBenchmark((work + "/std::sort").c_str(), sortStdStrings, strings), smoke);

  // The default step grows linearly, so the count stays moderate.
  const unsigned appends = smoke ? 100 : 100000;
  for (bool reserved : {false, true}) {
    const std::string grow = std::string("append/") + (reserved ? "reserved" : "default-step") +
                             "/" + std::to_string(appends);
    sized(RegisterBenchmark((grow + "/OkIntArray").c_str(), appendOkIntArray, appends, reserved),
          smoke);
    sized(RegisterBenchmark((grow + "/std::vector").c_str(), appendStdVector, appends, reserved),
          smoke);
  }
}
