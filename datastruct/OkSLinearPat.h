// OkSLinearPat: a literal byte-string pattern. The object owns a private heap
// copy of the pattern (one malloc block) and Horspool's 256-entry skip table
// (inside the object, so it is cheap on the stack), and never changes after
// construction. A search finds the leftmost occurrence with the C library's
// memmem (linear time, faster than a Horspool loop); it reads only the `len`
// bytes it is given, treats NUL as an ordinary byte and allocates nothing; not
// found is -1 from findBuffer and 0 from findEndBuffer. Copies are deep;
// assignment is not offered, a pattern being fixed for its lifetime.
#ifndef ZV_DATASTRUCT_OKSLINEARPAT_H
#define ZV_DATASTRUCT_OKSLINEARPAT_H

#include <cstdint>

#include "datastruct/OkTextPat.h"
#include "datastruct/OkTypes.h"

class OkStr;

class OK_EXPORT OkSLinearPat : public OkTextPat {
 public:
  // The first `len` bytes of `text`, NUL bytes included; `len` 0 means up to
  // the NUL of `text`.
  OkSLinearPat(const char* text, unsigned len);
  // The characters of `s` without its terminator; an empty string gives the
  // empty pattern, which matches at 0 in every buffer.
  explicit OkSLinearPat(const OkStr& s);
  OkSLinearPat(const OkSLinearPat& other);
  OkSLinearPat& operator=(const OkSLinearPat&) = delete;
  ~OkSLinearPat() override;

  int findBuffer(char* buf, unsigned len) override;
  int findEndBuffer(char* buf, unsigned len) override;
  void bracketBuffer(char* buf, unsigned len, int& start, int& end) override;

 protected:
  // Shift for each byte value: the distance from its last occurrence before
  // the final pattern position to the end of the pattern, else `patlen`.
  uint32_t skip[256];
  unsigned char* pattern;  // exactly patlen bytes, not terminated
  uint32_t patlen;

 private:
  void constructor(const char* text, unsigned len);
};

#endif
