// The fuzz targets' assertion: a broken invariant traps, which libFuzzer
// reports as a crash with the input that caused it, in every build type.
#ifndef ZV_FUZZ_FUZZCHECK_H
#define ZV_FUZZ_FUZZCHECK_H

inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

#endif
