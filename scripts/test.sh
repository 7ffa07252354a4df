#!/usr/bin/env bash
# Builds and runs the whole test suite: a Release build and its tests,
# valgrind over the leak checks, an ASan+UBSan build, a ThreadSanitizer build
# of the tests where threads meet, and bounded fuzzing runs.
#
# Prints one line per stage with its result and time; each stage's detail goes
# to build/logs/<stage>.log, whose tail is shown when the stage fails. Stops at
# the first failing stage and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS="${JOBS:-$(nproc)}"
LOGS="build/logs"
FUZZ_SECONDS="${FUZZ_SECONDS:-20}"
mkdir -p "$LOGS"

started=$SECONDS
stage() {  # <name> <description> <command...>
  local name="$1" what="$2"; shift 2
  local log="$LOGS/$name.log" begin=$SECONDS
  local dots="................................................................................"
  printf '%s %s ' "$what" "${dots:$((${#what} > 72 ? 76 : ${#what} + 4))}"
  if "$@" >"$log" 2>&1; then
    printf 'ok   %4d s\n' $((SECONDS - begin))
  else
    printf 'FAILED after %d s (log: %s)\n' $((SECONDS - begin)) "$log"
    tail -n 40 "$log" | sed 's/^/    /'
    exit 1
  fi
}

configure_and_build() {  # <build dir> <cmake args...>
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j "$JOBS"
}

release_build() { configure_and_build build/release -DCMAKE_BUILD_TYPE=Release; }
release_tests() { ctest --test-dir build/release -j "$JOBS" --output-on-failure; }

valgrind_tests() {
  # Death tests abort on purpose; valgrind judges the surviving runs.
  local source name
  for source in tests/datastruct/*Test.cpp tests/compat/*Test.cpp \
    tests/cli/Zvc{Settings,CommandLine,Credentials,Messages,Paths,Progress}Test.cpp; do
    name="$(basename "$source" .cpp)"
    echo "-- $name"
    valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
      "build/release/tests/$name" --gtest_filter='-*Death*' --gtest_brief=1
  done
}

asan_build() {
  configure_and_build build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=address \
    -DZV_BUILD_BENCH=OFF
}
# The packaging checks (install, .deb files, completion) look at files and
# metadata, which a sanitizer build does not change: the Release stage runs them.
asan_tests() {
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=1" \
    LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    ctest --test-dir build/asan -j "$JOBS" --output-on-failure -LE packaging
}

# The tests where threads meet: abort() from a second thread during every
# phase of an exchange, the waits (abort() waking a blocked poll), the
# transport (stopTransfer from another thread), and zvc's signal watcher
# cancelling a request.
tsan_targets=(ZVcancelTest ZVwaitTest ZVwaitBlocksTest HytTest ZvcInterruptTest)
tsan_build() {
  cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_SANITIZE=thread \
    -DZV_BUILD_BENCH=OFF && cmake --build build/tsan -j "$JOBS" --target "${tsan_targets[@]}"
}
tsan_tests() {
  local name
  for name in "${tsan_targets[@]}"; do
    echo "-- $name"
    TSAN_OPTIONS="halt_on_error=1:abort_on_error=1" "build/tsan/tests/$name" --gtest_brief=1
  done
}

# Every fuzz target under fuzz/ runs for FUZZ_SECONDS from its corpus in the
# repository (copied, so the run's findings do not land in the tree).
fuzz_build() {
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF &&
    cmake --build build/fuzz -j "$JOBS"
}
fuzz_run() {  # <target>
  local target="$1" corpus dict=()
  corpus="$(mktemp -d)"
  cp "fuzz/corpus/${target%Fuzz}"/* "$corpus"/
  [ -f "fuzz/${target%Fuzz}.dict" ] && dict=(-dict="fuzz/${target%Fuzz}.dict")
  "build/fuzz/fuzz/$target" -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 "${dict[@]}" \
    "$corpus"
  local rc=$?
  rm -rf "$corpus"
  return $rc
}

stage release-build "Release build" release_build
stage release-tests "Release tests (ctest)" release_tests
stage valgrind "valgrind over the data-structure, regex and zvc unit tests" valgrind_tests
stage asan-build "ASan+UBSan build" asan_build
stage asan-tests "ASan+UBSan tests (ctest)" asan_tests
stage tsan-build "ThreadSanitizer build" tsan_build
stage tsan-tests "ThreadSanitizer tests (${tsan_targets[*]})" tsan_tests
stage fuzz-build "Fuzz targets build (clang, libFuzzer)" fuzz_build
for source in fuzz/*Fuzz.cpp; do
  target="$(basename "$source" .cpp)"
  stage "fuzz-$target" "Fuzzing $target (${FUZZ_SECONDS} s)" fuzz_run "$target"
done
total=$((SECONDS - started))
printf 'All stages passed in %d min %d s (logs in %s)\n' $((total / 60)) $((total % 60)) "$LOGS"
