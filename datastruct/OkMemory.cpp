/*
 * Wraps the C allocator so that a failure stops the program through OK_REQUIRE, naming the
 * caller's unit. A request for 0 bytes returns null without calling the allocator.
 */
#include "datastruct/OkMemory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "datastruct/OkTypes.h"

void* okAllocate(size_t bytes, const char* unit) {
  if (bytes == 0) return nullptr;
  void* block = malloc(bytes);
  OK_REQUIRE(block != nullptr, "out of memory", unit);
  return block;
}

void* okAllocateZeroed(size_t bytes, const char* unit) {
  if (bytes == 0) return nullptr;
  void* block = calloc(bytes, 1);
  OK_REQUIRE(block != nullptr, "out of memory", unit);
  return block;
}

// For 0 bytes the block is freed and null returned, so realloc's own handling of size 0 is never
// relied on.
void* okReallocate(void* block, size_t bytes, const char* unit) {
  if (bytes == 0) {
    free(block);
    return nullptr;
  }
  void* moved = realloc(block, bytes);
  OK_REQUIRE(moved != nullptr, "out of memory", unit);
  return moved;
}

char* okDuplicate(const char* text, const char* unit) {
  size_t bytes = strlen(text) + 1;
  return static_cast<char*>(memcpy(okAllocate(bytes, unit), text, bytes));
}

// Compares the addresses as unsigned integers. With base 1000 and 8 bytes, p 1004 gives 4 and p
// 1008 gives -1.
long okOffsetWithin(const void* p, const void* base, size_t bytes) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return a >= b && a - b < bytes ? static_cast<long>(a - b) : -1;
}
