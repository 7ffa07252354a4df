#include "datastruct/OkStrArray.h"

#include <string.h>

#include <functional>
#include <new>

#include "datastruct/OkTypedArray.h"

namespace {

using Typed = OkTypedArray<OkStrArray>;

// Copy-constructs *from into the raw slot `to`. The two are the same slot only
// when an array is inserted into itself at position 0: the slot then holds a
// byte duplicate of a string that has moved up, so the copy is built aside and
// moved into the slot by bytes, as the array moves every element.
void copyString(const OkStr* from, OkStr* to) {
  if (from != to) {
    new (to) OkStr(*from);
    return;
  }
  alignas(OkStr) unsigned char aside[sizeof(OkStr)];
  new (aside) OkStr(*from);
  memcpy(static_cast<void*>(to), aside, sizeof aside);
}

}  // namespace

OkStrArray::OkStrArray() : OkArray(sizeof(OkStr), 0) {}

OkStrArray::OkStrArray(unsigned count) : OkArray(sizeof(OkStr), count) {
  OkStrArray::createElements(elements, num);
}

OkStrArray::OkStrArray(const OkStrArray& a) : OkArray(a.elementsize, a.num, a.raw_copy()) {}

OkStrArray::OkStrArray(unsigned elementsize, unsigned bytes, void* storage)
    : OkArray(elementsize, bytes, storage) {}

OkStrArray::~OkStrArray() { destroy(); }

OkStrArray& OkStrArray::operator=(const OkStrArray& a) { return Typed::assign(*this, a); }

const char* OkStrArray::className() const { return "ARRAY"; }

OkStrArray OkStrArray::cut(unsigned start, unsigned len) { return Typed::cut(*this, start, len); }

OkStrArray OkStrArray::extract(unsigned start, unsigned len) const {
  return Typed::extract(*this, start, len);
}

OkStrArray OkStrArray::head(unsigned len) const { return Typed::head(*this, len); }

OkStrArray OkStrArray::tail(unsigned len) const { return Typed::tail(*this, len); }

void OkStrArray::append(const char* text) {
  OkStr s(text);
  OkArray::append(&s);
}

void OkStrArray::insert(const char* text, unsigned posn) {
  OkStr s(text);
  OkArray::insert(&s, posn);
}

int OkStrArray::find(const char* text, unsigned start) const {
  OkStr s(text);
  return OkArray::find(&s, start);
}

void OkStrArray::createElements(void* place, unsigned bytes) {
  OkStr* s = static_cast<OkStr*>(place);
  for (unsigned k = 0, n = bytes / sizeof(OkStr); k < n; ++k) new (s + k) OkStr(0u);
}

void OkStrArray::destroyElements(void* place, unsigned bytes) {
  OkStr* s = static_cast<OkStr*>(place);
  for (unsigned k = 0, n = bytes / sizeof(OkStr); k < n; ++k) s[k].~OkStr();
}

// Overlapping ranges: copying from the end when the destination lies above the
// source reads every source slot before it is overwritten, and vice versa.
void OkStrArray::copyElements(const void* from, void* to, unsigned bytes) const {
  const OkStr* source = static_cast<const OkStr*>(from);
  OkStr* target = static_cast<OkStr*>(to);
  unsigned n = bytes / sizeof(OkStr);
  if (std::less<const void*>()(from, to)) {
    for (unsigned k = n; k-- > 0;) copyString(source + k, target + k);
  } else {
    for (unsigned k = 0; k < n; ++k) copyString(source + k, target + k);
  }
}

int OkStrArray::compareElements(const void* left, const void* right) const {
  return compare(*static_cast<const OkStr*>(left), *static_cast<const OkStr*>(right));
}
