// The kit's one way to the heap: malloc, calloc, realloc and strdup that stop
// the program with "out of memory" (naming the calling unit, as OK_REQUIRE
// does) instead of returning null, so no caller can store a null block and
// crash later. Blocks are plain malloc blocks, released with free(); a request
// for 0 bytes gives null, which free() accepts.
#ifndef ZV_DATASTRUCT_OKMEMORY_H
#define ZV_DATASTRUCT_OKMEMORY_H

#include <stddef.h>

void* okAllocate(size_t bytes, const char* unit);
// Every byte 0.
void* okAllocateZeroed(size_t bytes, const char* unit);
// Contents kept up to the smaller size; 0 bytes releases the block.
void* okReallocate(void* block, size_t bytes, const char* unit);
// A copy of `text` with its NUL.
char* okDuplicate(const char* text, const char* unit);

// Offset of `p` from `base` when p points at one of the first `bytes` bytes
// there, else -1. A source that lies inside a block being grown must be found
// again at this offset once the block has moved.
long okOffsetWithin(const void* p, const void* base, size_t bytes);

#endif
