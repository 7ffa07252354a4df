#include "tests/datastruct/HeapWatch.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

extern "C" {
void* __real_malloc(size_t bytes);
void* __real_calloc(size_t count, size_t bytes);
void* __real_realloc(void* block, size_t bytes);
void __real_free(void* block);
}

namespace {

std::atomic<unsigned long> requestCount{0};
// Requests to let through before one fails; negative: none fails.
std::atomic<long> failIn{-1};
std::atomic<bool> moving{false};

// Requested size of every live block. The table's own memory comes from the
// C++ runtime, whose calls are not wrapped; it is never destroyed, so frees at
// exit still find it.
std::mutex tableLock;
std::unordered_map<const void*, size_t>& table() {
  static auto* sizes = new std::unordered_map<const void*, size_t>;
  return *sizes;
}

// Counts the request; false when it is to fail.
bool admit() {
  ++requestCount;
  long n = failIn.load();
  while (n >= 0 && !failIn.compare_exchange_weak(n, n - 1)) {
  }
  return n != 0;
}

void* recorded(void* block, size_t bytes) {
  if (block != nullptr) {
    std::lock_guard<std::mutex> hold(tableLock);
    table()[block] = bytes;
  }
  return block;
}

void forget(void* block) {
  std::lock_guard<std::mutex> hold(tableLock);
  table().erase(block);
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t bytes) {
  return admit() ? recorded(__real_malloc(bytes), bytes) : nullptr;
}

void* __wrap_calloc(size_t count, size_t bytes) {
  return admit() ? recorded(__real_calloc(count, bytes), count * bytes) : nullptr;
}

void __wrap_free(void* block) {
  if (block != nullptr) forget(block);
  __real_free(block);
}

void* __wrap_realloc(void* block, size_t bytes) {
  if (block == nullptr) return __wrap_malloc(bytes);
  if (bytes == 0) {
    __wrap_free(block);
    return nullptr;
  }
  if (!admit()) return nullptr;
  void* moved;
  if (moving) {
    moved = __real_malloc(bytes);
    if (moved == nullptr) return nullptr;
    size_t old = malloc_usable_size(block);
    memcpy(moved, block, old < bytes ? old : bytes);
    memset(block, 0xdd, old);
    __real_free(block);
  } else {
    moved = __real_realloc(block, bytes);
    if (moved == nullptr) return nullptr;
  }
  forget(block);
  return recorded(moved, bytes);
}
}

namespace heapwatch {

long liveBlocks() {
  std::lock_guard<std::mutex> hold(tableLock);
  return static_cast<long>(table().size());
}

unsigned long requests() { return requestCount; }

size_t blockSize(const void* block) {
  std::lock_guard<std::mutex> hold(tableLock);
  auto found = table().find(block);
  return found == table().end() ? 0 : found->second;
}

void failNextRequest(unsigned after) { failIn = after; }

MovingReallocations::MovingReallocations() { moving = true; }
MovingReallocations::~MovingReallocations() { moving = false; }

}  // namespace heapwatch
