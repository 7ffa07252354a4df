#include "datastruct/OkSLinearPat.h"

#include <cstdlib>
#include <cstring>

#include "datastruct/OkMemory.h"
#include "datastruct/OkStr.h"

OkSLinearPat::OkSLinearPat(const char* text, unsigned len) { constructor(text, len); }

OkSLinearPat::OkSLinearPat(const OkStr& s) { constructor(s, s.length()); }

OkSLinearPat::OkSLinearPat(const OkSLinearPat& other) : OkTextPat(other), patlen(other.patlen) {
  std::memcpy(skip, other.skip, sizeof skip);
  pattern = static_cast<unsigned char*>(okAllocate(patlen, "OkSLinearPat"));
  if (patlen > 0) std::memcpy(pattern, other.pattern, patlen);
}

OkSLinearPat::~OkSLinearPat() { std::free(pattern); }

void OkSLinearPat::constructor(const char* text, unsigned len) {
  if (len == 0) len = std::strlen(text);
  patlen = len;
  pattern = static_cast<unsigned char*>(okAllocate(patlen, "OkSLinearPat"));
  if (patlen > 0) std::memcpy(pattern, text, patlen);
  for (uint32_t& shift : skip) shift = patlen;
  // The final byte gets no entry of its own: after a mismatch there the
  // window must move past it.
  for (uint32_t i = 0; i + 1 < patlen; ++i) skip[pattern[i]] = patlen - 1 - i;
}

int OkSLinearPat::findBuffer(char* buf, unsigned len) {
  if (patlen == 0) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buf);
  const unsigned char last = pattern[patlen - 1];
  // 64 bits, so that a shift near the end of a 4 GB buffer cannot wrap around.
  for (uint64_t pos = patlen - 1; pos < len;) {
    const unsigned char c = bytes[pos];
    if (c == last && std::memcmp(bytes + pos - (patlen - 1), pattern, patlen) == 0)
      return static_cast<int>(pos - (patlen - 1));
    pos += skip[c];
  }
  return -1;
}

int OkSLinearPat::findEndBuffer(char* buf, unsigned len) {
  const int start = findBuffer(buf, len);
  return start < 0 ? 0 : start + static_cast<int>(patlen);
}

void OkSLinearPat::bracketBuffer(char* buf, unsigned len, int& start, int& end) {
  start = findBuffer(buf, len);
  end = start < 0 ? 0 : start + static_cast<int>(patlen);
}
