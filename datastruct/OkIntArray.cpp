/*
 * Defines the int array on top of OkArray's byte storage. Constructors either allocate fresh
 * storage or adopt a malloc block. Copying adopts a raw_copy of the source, and assignment and the
 * slicing calls are forwarded to OkTypedArray.
 */
#include "datastruct/OkIntArray.h"

#include "datastruct/OkTypedArray.h"

using Typed = OkTypedArray<OkIntArray>;

OkIntArray::OkIntArray() : OkArray(sizeof(int), 0) {}

OkIntArray::OkIntArray(unsigned count) : OkArray(sizeof(int), count) {
  createElements(elements, num);
}

// Adopts the block from raw_copy, which is null for an empty source, so the copy then starts with
// 0 bytes and no storage.
OkIntArray::OkIntArray(const OkIntArray& a) : OkArray(a.elementsize, a.num, a.raw_copy()) {}

OkIntArray::OkIntArray(unsigned elementsize, unsigned bytes, void* storage)
    : OkArray(elementsize, bytes, storage) {}

// destroy runs here because ~OkArray only frees the block and never destroys elements.
OkIntArray::~OkIntArray() { destroy(); }

OkIntArray& OkIntArray::operator=(const OkIntArray& a) { return Typed::assign(*this, a); }

const char* OkIntArray::className() const { return "ARRAY"; }

OkIntArray OkIntArray::cut(unsigned start, unsigned len) { return Typed::cut(*this, start, len); }

OkIntArray OkIntArray::extract(unsigned start, unsigned len) const {
  return Typed::extract(*this, start, len);
}

OkIntArray OkIntArray::head(unsigned len) const { return Typed::head(*this, len); }

OkIntArray OkIntArray::tail(unsigned len) const { return Typed::tail(*this, len); }
