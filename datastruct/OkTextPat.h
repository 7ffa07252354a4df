// OkTextPat: the search interface shared by the text patterns. A search finds
// the first match in a buffer and reports it as zero-based indexes: the start
// (negative when there is none) and the exclusive end (0 when there is none).
// The interface owns nothing; what a search may read is up to each pattern.
#ifndef ZV_DATASTRUCT_OKTEXTPAT_H
#define ZV_DATASTRUCT_OKTEXTPAT_H

#include "datastruct/OkTypes.h"

class OK_EXPORT OkTextPat {
 public:
  OkTextPat() = default;
  virtual ~OkTextPat();

  // Index of the first byte of the first match in the `len` bytes of `buf`;
  // negative when there is none.
  virtual int findBuffer(char* buf, unsigned len) = 0;
  // Index just past the last byte of that match; 0 when there is none.
  virtual int findEndBuffer(char* buf, unsigned len) = 0;
  // Both of the above from one search.
  virtual void bracketBuffer(char* buf, unsigned len, int& start, int& end) = 0;

 protected:
  OkTextPat(const OkTextPat&) = default;
  OkTextPat& operator=(const OkTextPat&) = default;
};

#endif
