#!/usr/bin/env bash
# Builds and runs the whole test suite: a Release build, an ASan+UBSan build,
# a ThreadSanitizer build of the concurrency tests, valgrind over the leak
# checks, and a bounded fuzzing run. Exits non-zero on the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"

configure_and_build() {  # <build dir> <cmake args...>
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$JOBS"
}

echo "== Release build"
configure_and_build build/release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release -j "$JOBS" --output-on-failure

echo "== valgrind over the data-structure and regex tests"
# Death tests abort on purpose; valgrind judges the surviving runs.
for source in tests/datastruct/*Test.cpp tests/compat/*Test.cpp; do
  name="$(basename "$source" .cpp)"
  valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    "build/release/tests/$name" --gtest_filter='-*Death*' --gtest_brief=1
done

echo "== ASan+UBSan build"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
configure_and_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=address -DZV_BUILD_BENCH=OFF
ctest --test-dir build/asan -j "$JOBS" --output-on-failure

echo "== Fuzzing the HTTP reply parser (clang, libFuzzer, 60 s)"
# A separate clang build; any crash or sanitizer report fails the run.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF
cmake --build build/fuzz -j "$JOBS" --target HytReplyParserFuzz
corpus="$(mktemp -d)"
cp fuzz/corpus/HytReplyParser/* "$corpus"/
build/fuzz/fuzz/HytReplyParserFuzz -max_total_time=60 -dict=fuzz/HytReplyParser.dict "$corpus"
rm -rf "$corpus"

echo "== ThreadSanitizer build of the cancel tests"
# abort() from a second thread during every phase of an exchange, and the waits.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=thread -DZV_BUILD_BENCH=OFF
cmake --build build/tsan -j "$JOBS" --target ZVcancelTest ZVwaitTest
for name in ZVcancelTest ZVwaitTest; do
  TSAN_OPTIONS="halt_on_error=1:abort_on_error=1" "build/tsan/tests/$name" --gtest_brief=1
done
