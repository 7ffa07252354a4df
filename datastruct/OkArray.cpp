#include "datastruct/OkArray.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "datastruct/OkMemory.h"

namespace {

const char kUnit[] = "OkArray";

// Byte counts are 32-bit: a count that wrapped would size a short block that
// the following copy overruns.
unsigned checkedBytes(unsigned long long bytes) {
  OK_REQUIRE(bytes <= UINT_MAX, "bytes <= UINT_MAX", kUnit);
  return static_cast<unsigned>(bytes);
}

// memcmp's order for an element of sizeof(Word) bytes: the bytes read as one
// big-endian number. One load and compare instead of a library call.
template <typename Word>
int compareBigEndian(const void* left, const void* right) {
  Word a;
  Word b;
  memcpy(&a, left, sizeof a);
  memcpy(&b, right, sizeof b);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (sizeof(Word) == 4) {
    a = __builtin_bswap32(a);
    b = __builtin_bswap32(b);
  } else {
    a = __builtin_bswap64(a);
    b = __builtin_bswap64(b);
  }
#endif
  return (a > b) - (a < b);
}

// The three copies of an exchange. Always inlined, so that where the size is
// a constant the compiler turns them into plain loads and stores.
__attribute__((always_inline)) inline void exchangeBytes(void* a, void* b, void* scratch,
                                                         size_t size) {
  memcpy(scratch, a, size);
  memcpy(a, b, size);
  memcpy(b, scratch, size);
}

// memmove and memcpy may not be given null, even for 0 bytes.
void moveBytes(void* to, const void* from, unsigned bytes) {
  if (bytes != 0) memmove(to, from, bytes);
}

}  // namespace

OkArray::OkArray(unsigned short elementsize, unsigned count)
    : maxi(0), num(0), elementsize(elementsize), incrementsize(4) {
  OK_REQUIRE(elementsize != 0, "elementsize != 0", kUnit);
  num = maxi = bytesFor(count);
  elements = okAllocate(maxi, kUnit);
}

OkArray::OkArray(unsigned elementsize, unsigned bytes, void* storage)
    : elements(storage),
      maxi(bytes),
      num(bytes),
      elementsize(static_cast<unsigned short>(elementsize)),
      incrementsize(4) {
  OK_REQUIRE(this->elementsize != 0, "elementsize != 0", kUnit);
}

OkArray::OkArray(const OkArray& a)
    : maxi(a.num), num(a.num), elementsize(a.elementsize), incrementsize(4) {
  OkArray::getmem();
  OkArray::copyElements(a.elements, elements, num);
}

OkArray::~OkArray() { free(elements); }

void OkArray::destroy() {
  if (num != 0) destroyElements(elements, num);
}

unsigned OkArray::bytesFor(unsigned count) const {
  return checkedBytes(static_cast<unsigned long long>(count) * elementsize);
}

void OkArray::getmem() {
  // Releases the block when maxi is 0; a failure stops the program, so the
  // old block is never lost behind a null.
  elements = okReallocate(elements, maxi, kUnit);
}

void OkArray::expand() {
  maxi = checkedBytes(maxi + static_cast<unsigned long long>(incrementsize) * elementsize);
  getmem();
}

void OkArray::createElements(void*, unsigned) {}

void OkArray::destroyElements(void*, unsigned) {}

void OkArray::copyElements(const void* from, void* to, unsigned bytes) const {
  moveBytes(to, from, bytes);
}

int OkArray::compareElements(const void* left, const void* right) const {
  switch (elementsize) {
    case 4:
      return compareBigEndian<uint32_t>(left, right);
    case 8:
      return compareBigEndian<uint64_t>(left, right);
    case 16:
      if (int high = compareBigEndian<uint64_t>(left, right)) return high;
      return compareBigEndian<uint64_t>(static_cast<const char*>(left) + 8,
                                        static_cast<const char*>(right) + 8);
    default:
      return memcmp(left, right, elementsize);
  }
}

void OkArray::exchangeStorage(OkArray& other) {
  std::swap(elements, other.elements);
  std::swap(maxi, other.maxi);
  std::swap(num, other.num);
  std::swap(elementsize, other.elementsize);
}

void OkArray::resize(unsigned count) {
  unsigned n = bytesFor(count);
  maxi = n;
  if (n > num) {
    getmem();
    createElements(elements + num, n - num);
  } else if (n < num) {
    destroyElements(elements + n, num - n);
    getmem();
  }
  num = n;
}

void OkArray::setMaxLength(unsigned count) {
  unsigned n = bytesFor(count);
  if (n < num) n = num;
  if (n != maxi) {
    maxi = n;
    getmem();
  }
}

void OkArray::setIncrementSize(unsigned increment) {
  if (increment != 0) incrementsize = increment;
}

void OkArray::append(const void* element) {
  OK_REQUIRE(num <= maxi, "num<=maxi", kUnit);
  if (num == maxi) {
    long at = okOffsetWithin(element, elements, num);
    expand();
    if (at >= 0) element = elements + static_cast<unsigned long>(at);
  }
  copyElements(element, elements + num, elementsize);
  num += elementsize;
}

void OkArray::append(const OkArray& a) {
  OK_REQUIRE(elementsize == a.elementsize, "elementsize == a.elementsize", kUnit);
  unsigned m = a.num;
  if (m == 0) return;
  unsigned total = checkedBytes(static_cast<unsigned long long>(num) + m);
  if (total > maxi) {
    maxi = total;
    getmem();
  }
  // Read only now: `a` may be this array, whose storage has just moved.
  copyElements(a.elements, elements + num, m);
  num = total;
}

void OkArray::insert(const void* element, unsigned posn) {
  OK_REQUIRE(posn <= length(), "posn <= num", kUnit);
  unsigned p = posn * elementsize;
  long at = okOffsetWithin(element, elements, num);
  if (num >= maxi) {
    maxi = checkedBytes(static_cast<unsigned long long>(num) + elementsize);
    getmem();
  }
  if (p < num) {
    moveBytes(elements + p + elementsize, elements + p, num - p);
    if (at >= static_cast<long>(p)) at += elementsize;
  }
  if (at >= 0) element = elements + static_cast<unsigned long>(at);
  copyElements(element, elements + p, elementsize);
  num += elementsize;
}

void OkArray::insert(const OkArray& a, unsigned posn) {
  unsigned m = a.num;
  if (m == 0) return;
  OK_REQUIRE(elementsize == a.elementsize, "elementsize == a.elementsize", kUnit);
  OK_REQUIRE(posn <= length(), "posn <= num", kUnit);
  unsigned p = posn * elementsize;
  unsigned total = checkedBytes(static_cast<unsigned long long>(num) + m);
  if (total > maxi) {
    maxi = total;
    getmem();
  }
  if (p < num) moveBytes(elements + p + m, elements + p, num - p);
  // Read only now: when `a` is this array its elements have moved, and the
  // bytes left behind at p still duplicate the ones moved up.
  copyElements(a.elements, elements + p, m);
  num = total;
}

void OkArray::remove(unsigned start, unsigned len) {
  if (len == 0) return;
  OK_REQUIRE(start <= length() && len <= length() - start, "start+length <= num", kUnit);
  unsigned s = start * elementsize;
  unsigned k = len * elementsize;
  destroyElements(elements + s, k);
  if (s + k < num) moveBytes(elements + s, elements + s + k, num - s - k);
  num -= k;
}

void* OkArray::raw_copy() const {
  if (num == 0) return nullptr;
  void* block = okAllocate(num, kUnit);
  copyElements(elements, block, num);
  return block;
}

void* OkArray::raw_extract(unsigned start, unsigned len) const {
  if (len == 0) return nullptr;
  OK_REQUIRE(start <= length() && len <= length() - start, "start+len<=num", kUnit);
  unsigned k = len * elementsize;
  void* block = okAllocate(k, kUnit);
  copyElements(elements + start * elementsize, block, k);
  return block;
}

void* OkArray::raw_cut(unsigned start, unsigned len) {
  if (len == 0) return nullptr;
  OK_REQUIRE(start <= length() && len <= length() - start, "start+len <= num", kUnit);
  unsigned s = start * elementsize;
  unsigned k = len * elementsize;
  void* block = okAllocate(k, kUnit);
  memcpy(block, elements + s, k);
  if (s + k < num) moveBytes(elements + s, elements + s + k, num - s - k);
  num -= k;
  return block;
}

void* OkArray::raw_head(unsigned len) const {
  if (len == 0) return nullptr;
  OK_REQUIRE(len <= length(), "len <= num", kUnit);
  return raw_extract(0, len);
}

void* OkArray::raw_tail(unsigned len) const {
  if (len == 0) return nullptr;
  OK_REQUIRE(len <= length(), "len <= num", kUnit);
  return raw_extract(length() - len, len);
}

void OkArray::qsort() { qsort(0, length()); }

void OkArray::qsort(unsigned posn, unsigned len) {
  if (len == 0) return;
  OK_REQUIRE(posn <= length() && len <= length() - posn, "posn+len <= num", kUnit);
  unsigned char small[32];
  void* scratch = elementsize <= sizeof small ? small : okAllocate(elementsize, kUnit);
  qsortInternal(posn, posn + len - 1, scratch);
  if (scratch != small) free(scratch);
}

void OkArray::exchange(unsigned i, unsigned j, void* scratch) {
  if (i == j) return;
  void* a = (*this)[i];
  void* b = (*this)[j];
  switch (elementsize) {
    case 4:
      return exchangeBytes(a, b, scratch, 4);
    case 8:
      return exchangeBytes(a, b, scratch, 8);
    case 16:
      return exchangeBytes(a, b, scratch, 16);
    default:
      return exchangeBytes(a, b, scratch, elementsize);
  }
}

// Partition around the first element of the range, with elements equal to the
// pivot stopping both scans so that runs of equal elements split evenly. The
// pivot is first made the median of the first, middle and last elements, so
// that ordered input splits evenly too; and only the smaller part is sorted by
// recursion, the larger by the loop, which bounds the depth by log2 of the
// range length.
void OkArray::qsortInternal(unsigned first, unsigned last, void* scratch) {
  for (;;) {
    OK_REQUIRE(last < length(), "k<=length()", kUnit);
    if (first >= last) return;

    // The three samples are put in order before the median moves to the front,
    // so the largest stays at the end. Only swapping the median in would leave
    // the left part of descending input as its largest element followed by the
    // rest in ascending order, a shape that splits off one element per level.
    unsigned middle = first + (last - first) / 2;
    if (compareElements((*this)[middle], (*this)[first]) < 0) exchange(first, middle, scratch);
    if (compareElements((*this)[last], (*this)[middle]) < 0) {
      exchange(middle, last, scratch);
      if (compareElements((*this)[middle], (*this)[first]) < 0) exchange(first, middle, scratch);
    }
    exchange(first, middle, scratch);

    const void* pivot = (*this)[first];
    unsigned i = first;
    unsigned j = last + 1;
    for (;;) {
      while (i < last) {
        ++i;
        if (compareElements((*this)[i], pivot) >= 0) break;
      }
      while (first < j) {
        --j;
        if (compareElements((*this)[j], pivot) <= 0) break;
      }
      if (i >= j) break;
      exchange(i, j, scratch);
    }
    exchange(first, j, scratch);

    if (j - first < last - j) {
      if (j - first > 1) qsortInternal(first, j - 1, scratch);
      first = j + 1;
    } else {
      if (last - j > 1) qsortInternal(j + 1, last, scratch);
      last = j - 1;
    }
  }
}

void OkArray::swap(unsigned i, unsigned j) {
  unsigned char small[1024];
  void* scratch = elementsize <= sizeof small ? small : okAllocate(elementsize, kUnit);
  exchange(i, j, scratch);
  if (scratch != small) free(scratch);
}

int OkArray::find(const void* element, unsigned start) const {
  OK_REQUIRE(start <= length(), "start*elementsize <= num", kUnit);
  for (unsigned index = start, n = length(); index < n; ++index) {
    if (compareElements(element, (*this)[index]) == 0) return static_cast<int>(index);
  }
  return -1;
}
