// The size a live heap block was requested with, for the tests of exactly
// sized buffers. Only the AddressSanitizer allocator keeps it (glibc rounds
// up), so elsewhere blockSizesKnown() is false and blockSize gives 0.
#ifndef ZV_TESTS_DATASTRUCT_ALLOCATEDSIZE_H
#define ZV_TESTS_DATASTRUCT_ALLOCATEDSIZE_H

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

inline bool blockSizesKnown() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#else
  return false;
#endif
}

inline size_t blockSize(const void* block) {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_allocated_size(block);
#else
  (void)block;
  return 0;
#endif
}

#endif
