#include "datastruct/OkSLinearPat.h"

#include <stdlib.h>
#include <string.h>

#include "datastruct/OkMemory.h"
#include "datastruct/OkStr.h"

OkSLinearPat::OkSLinearPat(const char* text, unsigned len) { constructor(text, len); }

OkSLinearPat::OkSLinearPat(const OkStr& s) { constructor(s, s.length()); }

OkSLinearPat::OkSLinearPat(const OkSLinearPat& other) : OkTextPat(other), patlen(other.patlen) {
  memcpy(skip, other.skip, sizeof skip);
  pattern = static_cast<unsigned char*>(okAllocate(patlen, "OkSLinearPat"));
  if (patlen > 0) memcpy(pattern, other.pattern, patlen);
}

OkSLinearPat::~OkSLinearPat() { free(pattern); }

void OkSLinearPat::constructor(const char* text, unsigned len) {
  if (len == 0) len = strlen(text);
  patlen = len;
  pattern = static_cast<unsigned char*>(okAllocate(patlen, "OkSLinearPat"));
  if (patlen > 0) memcpy(pattern, text, patlen);
  for (uint32_t& shift : skip) shift = patlen;
  // The final byte gets no entry of its own: after a mismatch there the
  // window must move past it.
  for (uint32_t i = 0; i + 1 < patlen; ++i) skip[pattern[i]] = patlen - 1 - i;
}

// The C library's memmem finds the same leftmost occurrence as a Horspool loop
// over the skip table, two to three times faster (it is vectorised and shifts on
// byte pairs, so runs of few distinct bytes do not slow it down the same way).
// The table stays in the object for derived patterns, which see it.
int OkSLinearPat::findBuffer(char* buf, unsigned len) {
  if (patlen == 0) return 0;
  if (len < patlen) return -1;
  const void* hit = memmem(buf, len, pattern, patlen);
  return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - buf);
}

int OkSLinearPat::findEndBuffer(char* buf, unsigned len) {
  const int start = findBuffer(buf, len);
  return start < 0 ? 0 : start + static_cast<int>(patlen);
}

void OkSLinearPat::bracketBuffer(char* buf, unsigned len, int& start, int& end) {
  start = findBuffer(buf, len);
  end = start < 0 ? 0 : start + static_cast<int>(patlen);
}
