// Watches and steers the heap traffic of the code linked into a test program.
// The program is linked with --wrap for malloc, calloc, realloc and free, so
// every call from the kit (and from the test itself) passes through here;
// shared libraries (the C++ runtime's operator new among them) are not seen.
// The settings are process-wide and meant for one test at a time.
#ifndef ZV_TESTS_DATASTRUCT_HEAPWATCH_H
#define ZV_TESTS_DATASTRUCT_HEAPWATCH_H

#include <stddef.h>

namespace heapwatch {

// Blocks handed out and not yet released.
long liveBlocks();
// Allocation requests (malloc, calloc, realloc) since the program started.
unsigned long requests();
// The size a live block was requested with (glibc rounds the real size up);
// 0 for anything else.
size_t blockSize(const void* block);

// The allocation request after the next `after` ones fails as an exhausted
// heap would: it returns null and leaves any block it was to resize alone.
void failNextRequest(unsigned after = 0);

// While on, every realloc moves the block and overwrites the old one before
// releasing it, so a pointer kept into the old block reads garbage in every
// build, not just under AddressSanitizer.
class MovingReallocations {
 public:
  MovingReallocations();
  ~MovingReallocations();
  MovingReallocations(const MovingReallocations&) = delete;
  MovingReallocations& operator=(const MovingReallocations&) = delete;
};

}  // namespace heapwatch

#endif
