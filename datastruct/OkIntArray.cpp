#include "datastruct/OkIntArray.h"

OkIntArray::OkIntArray() : OkArray(sizeof(int), 0) {}

OkIntArray::OkIntArray(unsigned count) : OkArray(sizeof(int), count) {
  createElements(elements, num);
}

OkIntArray::OkIntArray(const OkIntArray& a) : OkArray(a.elementsize, a.num, a.raw_copy()) {}

OkIntArray::OkIntArray(unsigned elementsize, unsigned bytes, void* storage)
    : OkArray(elementsize, bytes, storage) {}

OkIntArray::~OkIntArray() { destroy(); }

OkIntArray& OkIntArray::operator=(const OkIntArray& a) {
  OkIntArray copy(a);
  exchangeStorage(copy);
  return *this;
}

const char* OkIntArray::className() const { return "ARRAY"; }

OkIntArray OkIntArray::cut(unsigned start, unsigned len) {
  void* block = raw_cut(start, len);
  return OkIntArray(elementsize, len * elementsize, block);
}

OkIntArray OkIntArray::extract(unsigned start, unsigned len) const {
  void* block = raw_extract(start, len);
  return OkIntArray(elementsize, len * elementsize, block);
}

OkIntArray OkIntArray::head(unsigned len) const {
  void* block = raw_head(len);
  return OkIntArray(elementsize, len * elementsize, block);
}

OkIntArray OkIntArray::tail(unsigned len) const {
  void* block = raw_tail(len);
  return OkIntArray(elementsize, len * elementsize, block);
}
