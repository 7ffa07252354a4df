#include "datastruct/OkTempStr.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "datastruct/OkMemory.h"
#include "datastruct/OkStr.h"

OkTempStr::OkTempStr(const char* first, unsigned nfirst, const char* second, unsigned nsecond) {
  OK_REQUIRE(nfirst < UINT_MAX - nsecond, "nfirst+nsecond<UINT_MAX", "OkTempStr");
  slength = nfirst + nsecond + 1;
  if (slength <= sizeof buffer) {
    data = buffer;
  } else {
    data = static_cast<char*>(okAllocate(slength, "OkTempStr"));
  }
  memcpy(data, first, nfirst);
  memcpy(data + nfirst, second, nsecond);
  data[slength - 1] = 0;
}

OkTempStr::~OkTempStr() {
  if (data != buffer) free(data);
}

OkTempStr& OkTempStr::concat(const char* text, unsigned chars) {
  OK_REQUIRE(chars <= UINT_MAX - slength, "chars<=UINT_MAX-slength", "OkTempStr");
  unsigned grown = slength + chars;
  // The temporary's own text (t | t.text()) moves with the heap block; inline
  // it stays where it is.
  long at = okOffsetWithin(text, data, slength);
  if (slength > sizeof buffer) {
    data = static_cast<char*>(okReallocate(data, grown, "OkTempStr"));
    if (at >= 0) text = data + at;
  } else if (grown > sizeof buffer) {
    char* block = static_cast<char*>(okAllocate(grown, "OkTempStr"));
    memcpy(block, buffer, slength - 1);
    data = block;
  }
  memmove(data + slength - 1, text, chars);
  slength = grown;
  data[slength - 1] = 0;
  return *this;
}

OkTempStr operator|(const OkStr& a, const OkStr& b) {
  return OkTempStr(a, a.length(), b, b.length());
}

OkTempStr operator|(const OkStr& a, const char* text) {
  return OkTempStr(a, a.length(), text, static_cast<unsigned>(strlen(text)));
}

OkTempStr operator|(const char* text, const OkStr& b) {
  return OkTempStr(text, static_cast<unsigned>(strlen(text)), b, b.length());
}

// The left operand is always the non-const temporary of an earlier `|` in the
// same expression, so extending it in place through the constant reference is
// sound and spares one temporary per operator.
const OkTempStr& operator|(const OkTempStr& t, const OkStr& b) {
  return const_cast<OkTempStr&>(t).concat(b, b.length());
}

const OkTempStr& operator|(const OkTempStr& t, const char* text) {
  return const_cast<OkTempStr&>(t).concat(text, static_cast<unsigned>(strlen(text)));
}
