// OkTempStr: the temporary that `|` builds and an OkStr copies out
// (`OkStr s = a | "-" | b;`). It owns its text: up to 99 characters inline, longer
// ones in an exactly sized heap block grown by reallocation (exhausted memory
// stops the program). It dies at the end of the full expression that made it,
// so never keep a reference to one.
#ifndef ZV_DATASTRUCT_OKTEMPSTR_H
#define ZV_DATASTRUCT_OKTEMPSTR_H

#include "datastruct/OkTypes.h"

class OkStr;

class OK_EXPORT OkTempStr {
 public:
  // Holds the `nfirst` bytes of `first`, then the `nsecond` bytes of `second`,
  // then a NUL. Counted sources may contain NUL bytes.
  OkTempStr(const char* first, unsigned nfirst, const char* second, unsigned nsecond);
  ~OkTempStr();

  // `data` points into the object itself while the text is inline, so a copy
  // would point at the original's buffer.
  OkTempStr(const OkTempStr&) = delete;
  OkTempStr& operator=(const OkTempStr&) = delete;

  // Appends the `chars` bytes of `text` in place and returns this temporary.
  OkTempStr& concat(const char* text, unsigned chars);

  // Number of characters, terminating NUL not counted.
  unsigned length() const { return slength - 1; }
  // The text; NUL-terminated, but it may hold NUL bytes of its counted operands.
  const char* text() const { return data; }

 private:
  friend class OkStr;

  char buffer[100];
  char* data;
  unsigned slength;
};

// Concatenation. The first three forms make a new temporary; the last two extend
// the temporary of an earlier `|` of the same expression in place and return it.
// An OkStr operand contributes its whole counted length, inner NUL bytes
// included; a text operand its bytes up to the NUL and must not be null.
OK_EXPORT OkTempStr operator|(const OkStr& a, const OkStr& b);
OK_EXPORT OkTempStr operator|(const OkStr& a, const char* text);
OK_EXPORT OkTempStr operator|(const char* text, const OkStr& b);
OK_EXPORT const OkTempStr& operator|(const OkTempStr& t, const OkStr& b);
OK_EXPORT const OkTempStr& operator|(const OkTempStr& t, const char* text);

#endif
