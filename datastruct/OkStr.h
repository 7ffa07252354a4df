// OkStr: counted byte string with value semantics; this header brings the whole
// string kit (OkTempStr, `|`). A non-empty string owns an exactly sized heap
// buffer (copies are deep, every lengthening reallocates, shortening never does);
// empty strings share `emptyString` and cost no heap. Searches return length()
// (forward) or 0 (backward) for "not found"; broken preconditions and exhausted
// memory stop the program.
#ifndef ZV_DATASTRUCT_OKSTR_H
#define ZV_DATASTRUCT_OKSTR_H

#include <type_traits>

#include "datastruct/OkTempStr.h"
#include "datastruct/OkTypes.h"

class OK_EXPORT OkStr {
 public:
  // The one byte that every empty string points at. It always holds NUL.
  static char emptyString;

  // `chars` NUL characters; 0 (the default) gives the empty string.
  OkStr(unsigned chars = 0);
  // Lets a literal count such as OkStr(0) or a size_t pick the counted form
  // instead of being ambiguous with the null text.
  template <typename N, typename = std::enable_if_t<std::is_integral_v<N>>>
  OkStr(N chars) : OkStr(static_cast<unsigned>(chars)) {}
  // A copy of `text` up to its NUL; `text` must not be null.
  OkStr(const char* text);
  // Exactly `chars` bytes of `text`, NUL bytes included; 0 does not read `text`.
  // A `char*` text with a literal 0 picks the formatting form below instead.
  OkStr(const char* text, unsigned chars);
  OkStr(const OkStr& other);
  // Takes the other string's buffer and leaves it empty.
  OkStr(OkStr&& other) noexcept;
  OkStr(const OkTempStr& t);

  // Formatting constructors; a null `format` means "%s", "%d", "%g" and "%lg".
  // The result is kept up to its first NUL. A result that does not fit the
  // scratch area (the 40-byte stack area of the numeric forms, the
  // strlen(format)+strlen(arg)+1 heap block of the string form) is formatted a
  // second time into a scratch block sized from the formatter's own count, so a
  // long result is kept whole rather than truncated or written out of bounds.
  // The `float` and `double` forms require a non-empty result ("slength>1").
  OkStr(char* arg, const char* format);
  OkStr(int value, const char* format);
  OkStr(float value, const char* format);
  OkStr(double value, const char* format);

  ~OkStr();
  // Destroys the string and frees the object; only for strings made with `new`.
  void destroy();

  // Assignments copy the whole counted length and do not chain. A null text
  // makes the string empty. `text` may point into this string itself.
  void operator=(const OkStr& other);
  void operator=(OkStr&& other) noexcept;
  void operator=(const char* text);
  void operator=(const OkTempStr& t);

  // Number of characters, terminating NUL not counted.
  unsigned length() const { return slength - 1; }
  // Never null; an empty string gives "". Stops at the first inner NUL for C use.
  operator const char*() const { return data; }
  char& operator[](unsigned i) {
    OK_REQUIRE(i < slength - 1, "i<slength-1", "OkStr");
    return data[i];
  }
  char operator[](unsigned i) const {
    OK_REQUIRE(i < slength - 1, "i<slength-1", "OkStr");
    return data[i];
  }

  // Pieces: new, independent strings.
  OkStr copy() const;
  OkStr extract(unsigned start, unsigned chars) const;  // "start+chars<slength"
  OkStr head(unsigned chars);                           // "chars<slength"
  OkStr tail(unsigned chars);                           // "chars<slength"
  // Returns the piece and removes it from this string.
  OkStr cut(unsigned start, unsigned chars);  // "start+chars < slength"

  // Editing.
  void lower();
  void raise();
  unsigned cnt(char c);
  void remove(unsigned start, unsigned chars);  // "start+chars < slength"
  // The second argument is accepted for compatibility and has no effect: added
  // positions always hold NUL.
  void resize(unsigned chars, unsigned char = 0);
  // Reserves room for `chars` characters in a non-empty string; the next
  // lengthening still reallocates to the exact size.
  void setMaxLength(unsigned chars);
  // In append and insert, `chars` 0 means up to the NUL of `text`, and an
  // empty text changes nothing. `text` may point into this string itself
  // (s.append(s), s.insert(s, 0)): it is read as it was before the edit. It
  // must not point at bytes past the terminator that a shortening left behind.
  void append(char c);
  void append(const char* text, unsigned chars = 0);
  void insert(char c, unsigned posn);                                // "move > 0"
  void insert(const char* text, unsigned posn, unsigned chars = 0);  // "posn<slength"

  // Depends on at most the first 8 bytes; big-endian whatever the host.
  unsigned hash() const;

  // Scanning. Positions run from 0 to length(); each call requires
  // "posn<slength". A set is the first `nset` bytes of `set` (0: up to its NUL).
  // Forward searches return length() when nothing matches; backward searches
  // return the index after the match, 0 when nothing matches.
  unsigned next(unsigned posn, char c) const;
  unsigned next(unsigned posn, const char* set, unsigned nset = 0) const;
  unsigned skip(unsigned posn, char c) const;
  unsigned skip(unsigned posn, const char* set, unsigned nset = 0) const;
  unsigned nextR(unsigned posn, char c) const;
  unsigned nextR(unsigned posn, const char* set, unsigned nset = 0) const;
  unsigned skipR(unsigned posn, char c) const;
  unsigned skipR(unsigned posn, const char* set, unsigned nset = 0) const;

  // Tokens. `token` and `tokenR` treat a run of delimiters as one separator;
  // `ptoken` treats each delimiter as a separator and leaves `posn` at
  // length()+1 after the last token.
  OkStr token(unsigned& posn, char c) const;
  OkStr token(unsigned& posn, const char* set, unsigned nset = 0) const;
  OkStr ptoken(unsigned& posn, char c) const;
  OkStr tokenR(unsigned& posn, char c) const;
  OkStr tokenR(unsigned& posn, const char* set, unsigned nset = 0) const;

 private:
  // The growth step behind every lengthening; not part of the exported API.
  __attribute__((visibility("hidden"))) void resizeInternal(unsigned len);

  unsigned slength;
  char* data;
};

// Comparison. `==` and `!=` compare the whole counted length (inner NUL bytes
// included, lengths first); the ordering operators and `compare` compare the
// texts byte-wise (unsigned) up to the first NUL. Texts must not be null.
OK_EXPORT OkBool operator==(const OkStr& a, const OkStr& b);
OK_EXPORT OkBool operator!=(const OkStr& a, const OkStr& b);
OK_EXPORT OkBool operator<(const OkStr& a, const OkStr& b);
OK_EXPORT OkBool operator<=(const OkStr& a, const OkStr& b);
OK_EXPORT OkBool operator>(const OkStr& a, const OkStr& b);
OK_EXPORT OkBool operator>=(const OkStr& a, const OkStr& b);

OK_EXPORT OkBool operator==(const OkStr& a, const char* b);
OK_EXPORT OkBool operator!=(const OkStr& a, const char* b);
OK_EXPORT OkBool operator<(const OkStr& a, const char* b);
OK_EXPORT OkBool operator<=(const OkStr& a, const char* b);
OK_EXPORT OkBool operator>(const OkStr& a, const char* b);
OK_EXPORT OkBool operator>=(const OkStr& a, const char* b);

OK_EXPORT OkBool operator==(const char* a, const OkStr& b);
OK_EXPORT OkBool operator!=(const char* a, const OkStr& b);
OK_EXPORT OkBool operator<(const char* a, const OkStr& b);
OK_EXPORT OkBool operator<=(const char* a, const OkStr& b);
OK_EXPORT OkBool operator>(const char* a, const OkStr& b);
OK_EXPORT OkBool operator>=(const char* a, const OkStr& b);

OK_EXPORT int compare(const OkStr& a, const OkStr& b);
OK_EXPORT int compare(const OkStr& a, const char* b);
OK_EXPORT int compare(const char* a, const char* b);

#endif
