#include "datastruct/OkStr.h"

#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "datastruct/OkMemory.h"

char OkStr::emptyString = 0;

namespace {

// Characters of a string of `slength` bytes after `chars` more are added. A
// wrapped sum would make the growth step shrink the buffer it then writes past.
unsigned grownLength(unsigned slength, unsigned chars) {
  OK_REQUIRE(chars <= UINT_MAX - slength, "chars<=UINT_MAX-slength", "OkStr");
  return slength - 1 + chars;
}

// Formats into `area` when the result fits there, else into a heap block sized
// from the formatter's own count (set in `*block`, for the caller to free), so a
// format that expands further than the caller planned never writes out of bounds.
char* formatText(char* area, size_t size, char** block, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(area, size, format, args);
  va_end(args);
  char* text = area;
  *block = nullptr;
  if (n < 0) {
    area[0] = 0;
  } else if (static_cast<size_t>(n) >= size) {
    *block = static_cast<char*>(okAllocate(static_cast<size_t>(n) + 1, "OkStr"));
    vsnprintf(*block, static_cast<size_t>(n) + 1, format, again);
    text = *block;
  }
  va_end(again);
  return text;
}

}  // namespace

static OkBool quickFind(char c, const char* set, unsigned nset) {
  for (unsigned i = 0; i < nset; i++) {
    if (static_cast<unsigned char>(set[i]) == static_cast<unsigned char>(c)) return 1;
  }
  return 0;
}

void OkStr::resizeInternal(unsigned len) {
  if (slength < 2) {
    OK_REQUIRE(data == &emptyString, "data == &emptyString", "OkStr");
    if (len == 0) return;
    OK_REQUIRE(len < UINT_MAX, "len<UINT_MAX", "OkStr");
    data = static_cast<char*>(okAllocateZeroed(static_cast<size_t>(len) + 1, "OkStr"));
    return;
  }
  if (len == 0) {
    OK_REQUIRE(data != &emptyString, "data != &emptyString", "OkStr");
    free(data);
    data = &emptyString;
    return;
  }
  if (len < slength) return;
  OK_REQUIRE(len < UINT_MAX, "len<UINT_MAX", "OkStr");
  data = static_cast<char*>(okReallocate(data, static_cast<size_t>(len) + 1, "OkStr"));
}

OkStr::OkStr(unsigned chars) : slength(1), data(&emptyString) {
  // The new block is zero-filled, so the characters and the NUL are all set.
  resizeInternal(chars);
  slength = chars + 1;
}

OkStr::OkStr(const char* text) : slength(1), data(&emptyString) { append(text, 0); }

OkStr::OkStr(const char* text, unsigned chars) : slength(1), data(&emptyString) {
  if (chars > 0) append(text, chars);
}

OkStr::OkStr(const OkStr& other) : slength(1), data(&emptyString) {
  if (other.slength > 1) append(other.data, other.slength - 1);
}

OkStr::OkStr(OkStr&& other) noexcept : slength(other.slength), data(other.data) {
  other.slength = 1;
  other.data = &emptyString;
}

OkStr::OkStr(const OkTempStr& t) : slength(1), data(&emptyString) {
  if (t.slength > 1) append(t.data, t.slength - 1);
}

OkStr::OkStr(char* arg, const char* format) : slength(1), data(&emptyString) {
  if (format == nullptr) format = "%s";
  size_t size = strlen(format) + strlen(arg) + 1;
  char* scratch = static_cast<char*>(okAllocate(size, "OkStr"));
  char* block;
  append(formatText(scratch, size, &block, format, arg), 0);
  free(block);
  free(scratch);
}

OkStr::OkStr(int value, const char* format) : slength(1), data(&emptyString) {
  char area[40];
  char* block;
  append(formatText(area, sizeof area, &block, format ? format : "%d", value), 0);
  free(block);
}

OkStr::OkStr(float value, const char* format) : slength(1), data(&emptyString) {
  char area[40];
  char* block;
  append(formatText(area, sizeof area, &block, format ? format : "%g", static_cast<double>(value)),
         0);
  free(block);
  OK_REQUIRE(slength > 1, "slength>1", "OkStr");
}

OkStr::OkStr(double value, const char* format) : slength(1), data(&emptyString) {
  char area[40];
  char* block;
  append(formatText(area, sizeof area, &block, format ? format : "%lg", value), 0);
  free(block);
  OK_REQUIRE(slength > 1, "slength>1", "OkStr");
}

OkStr::~OkStr() {
  OK_REQUIRE(data, "data", "OkStr");
  if (data != &emptyString) free(data);
}

void OkStr::destroy() { delete this; }

void OkStr::operator=(const OkStr& other) {
  if (this == &other) return;
  resizeInternal(other.slength - 1);
  if (other.slength > 1) memcpy(data, other.data, other.slength);
  slength = other.slength;
}

void OkStr::operator=(OkStr&& other) noexcept {
  if (this == &other) return;
  if (data != &emptyString) free(data);
  slength = other.slength;
  data = other.data;
  other.slength = 1;
  other.data = &emptyString;
}

void OkStr::operator=(const char* text) {
  unsigned n = text ? static_cast<unsigned>(strlen(text)) : 0;
  resizeInternal(n);
  // A text inside this string is never longer than the string, so the buffer
  // has not moved (or, for an empty text, is not read) and an overlapping move
  // is all it takes.
  if (n > 0) memmove(data, text, static_cast<size_t>(n) + 1);
  slength = n + 1;
}

void OkStr::operator=(const OkTempStr& t) {
  resizeInternal(t.slength - 1);
  if (t.slength > 1) memcpy(data, t.data, t.slength);
  slength = t.slength;
}

OkStr OkStr::copy() const { return *this; }

OkStr OkStr::extract(unsigned start, unsigned chars) const {
  OK_REQUIRE(chars <= length() && start <= length() - chars, "start+chars<slength", "OkStr");
  return OkStr(data + start, chars);
}

OkStr OkStr::head(unsigned chars) {
  OK_REQUIRE(chars <= length(), "chars<slength", "OkStr");
  return OkStr(data, chars);
}

OkStr OkStr::tail(unsigned chars) {
  OK_REQUIRE(chars <= length(), "chars<slength", "OkStr");
  return OkStr(data + length() - chars, chars);
}

OkStr OkStr::cut(unsigned start, unsigned chars) {
  OK_REQUIRE(chars <= length() && start <= length() - chars, "start+chars < slength", "OkStr");
  OkStr piece(data + start, chars);
  remove(start, chars);
  return piece;
}

// Only changed bytes are written: the shared empty string must never be.
void OkStr::lower() {
  for (unsigned i = 0; i < length(); i++) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (isupper(c)) data[i] = static_cast<char>(tolower(c));
  }
}

void OkStr::raise() {
  for (unsigned i = 0; i < length(); i++) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (islower(c)) data[i] = static_cast<char>(toupper(c));
  }
}

unsigned OkStr::cnt(char c) {
  unsigned count = 0;
  for (unsigned i = 0; i < length(); i++) {
    if (data[i] == c) count++;
  }
  return count;
}

void OkStr::remove(unsigned start, unsigned chars) {
  OK_REQUIRE(chars <= length() && start <= length() - chars, "start+chars < slength", "OkStr");
  if (slength - chars == 1) {
    if (data != &emptyString) free(data);
    slength = 1;
    data = &emptyString;
    return;
  }
  memmove(data + start, data + start + chars, slength - start - chars);
  slength -= chars;
}

void OkStr::resize(unsigned chars, unsigned char) {
  resizeInternal(chars);
  if (chars == 0) {
    slength = 1;
    return;
  }
  if (chars >= slength) memset(data + slength, 0, chars - slength + 1);
  slength = chars + 1;
  data[chars] = 0;
}

void OkStr::setMaxLength(unsigned chars) {
  if (slength < 2) return;
  resizeInternal(chars > length() ? chars : length());
}

void OkStr::append(char c) {
  resizeInternal(grownLength(slength, 1));
  data[slength - 1] = c;
  data[slength] = 0;
  slength++;
}

void OkStr::append(const char* text, unsigned chars) {
  if (chars == 0) chars = static_cast<unsigned>(strlen(text));
  if (chars == 0) return;
  // A text inside this string (s.append(s)) moves with the buffer.
  long at = okOffsetWithin(text, data, slength);
  resizeInternal(grownLength(slength, chars));
  if (at >= 0) text = data + at;
  memmove(data + slength - 1, text, chars);
  slength += chars;
  data[slength - 1] = 0;
}

void OkStr::insert(char c, unsigned posn) {
  OK_REQUIRE(posn < slength, "move > 0", "OkStr");
  resizeInternal(grownLength(slength, 1));
  memmove(data + posn + 1, data + posn, slength - posn);
  data[posn] = c;
  slength++;
}

void OkStr::insert(const char* text, unsigned posn, unsigned chars) {
  if (chars == 0) chars = static_cast<unsigned>(strlen(text));
  if (chars == 0) return;
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  long at = okOffsetWithin(text, data, slength);
  resizeInternal(grownLength(slength, chars));
  memmove(data + posn + chars, data + posn, slength - posn);
  if (at < 0) {
    memcpy(data + posn, text, chars);
  } else {
    // A text inside this string (s.insert(s, 0)) moved with the buffer, and
    // its bytes from posn on moved up with the rest: the part below posn is
    // where it was, the part above is `chars` further on.
    unsigned from = static_cast<unsigned>(at);
    unsigned below = from < posn ? (posn - from < chars ? posn - from : chars) : 0;
    memmove(data + posn, data + from, below);
    unsigned above = from > posn ? from : posn;
    memmove(data + posn + below, data + above + chars, chars - below);
  }
  slength += chars;
}

namespace {

// The `count` bytes from `bytes` as one big-endian number.
unsigned bigEndian(const char* bytes, unsigned count) {
  unsigned value = 0;
  for (unsigned i = 0; i < count; i++) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

}  // namespace

unsigned OkStr::hash() const {
  unsigned n = length();
  if (n == 0) return 0;
  if (n <= 4) return bigEndian(data, n) << 3;
  if (n <= 7) return (bigEndian(data, n - 4) << 3) ^ bigEndian(data, 4);
  return (bigEndian(data + 4, 4) << 3) ^ bigEndian(data, 4);
}

namespace {

// The scans below differ only in the byte test; a template keeps one loop per
// direction while every test is inlined into its own instance.

// The first index from `posn` on whose byte matches, or `length`.
template <typename Match>
unsigned scanForward(const char* data, unsigned posn, unsigned length, Match match) {
  for (unsigned i = posn; i < length; i++) {
    if (match(data[i])) return i;
  }
  return length;
}

// Scanning down from `posn`: one past the nearest byte below it that matches, or 0.
template <typename Match>
unsigned scanBackward(const char* data, unsigned posn, Match match) {
  for (unsigned i = posn; i > 0; i--) {
    if (match(data[i - 1])) return i;
  }
  return 0;
}

// A set given with length 0 runs to its terminating zero; only a set whose
// length is given can hold a zero byte.
unsigned setLength(const char* set, unsigned nset) {
  return nset != 0 ? nset : static_cast<unsigned>(strlen(set));
}

}  // namespace

unsigned OkStr::next(unsigned posn, char c) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  return scanForward(data, posn, length(), [c](char b) { return b == c; });
}

unsigned OkStr::next(unsigned posn, const char* set, unsigned nset) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  nset = setLength(set, nset);
  return scanForward(data, posn, length(), [=](char b) { return quickFind(b, set, nset); });
}

unsigned OkStr::skip(unsigned posn, char c) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  return scanForward(data, posn, length(), [c](char b) { return b != c; });
}

unsigned OkStr::skip(unsigned posn, const char* set, unsigned nset) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  nset = setLength(set, nset);
  return scanForward(data, posn, length(), [=](char b) { return !quickFind(b, set, nset); });
}

unsigned OkStr::nextR(unsigned posn, char c) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  return scanBackward(data, posn, [c](char b) { return b == c; });
}

unsigned OkStr::nextR(unsigned posn, const char* set, unsigned nset) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  nset = setLength(set, nset);
  return scanBackward(data, posn, [=](char b) { return quickFind(b, set, nset); });
}

unsigned OkStr::skipR(unsigned posn, char c) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  return scanBackward(data, posn, [c](char b) { return b != c; });
}

unsigned OkStr::skipR(unsigned posn, const char* set, unsigned nset) const {
  OK_REQUIRE(posn < slength, "posn<slength", "OkStr");
  nset = setLength(set, nset);
  return scanBackward(data, posn, [=](char b) { return !quickFind(b, set, nset); });
}

// A delimiter byte is the one-byte set holding it.
OkStr OkStr::token(unsigned& posn, char c) const { return token(posn, &c, 1); }

OkStr OkStr::token(unsigned& posn, const char* set, unsigned nset) const {
  unsigned start = posn;
  OK_REQUIRE(start < slength, "posn<slength", "OkStr");
  nset = setLength(set, nset);
  unsigned end = next(start, set, nset);
  posn = skip(end, set, nset);
  return extract(start, end - start);
}

OkStr OkStr::ptoken(unsigned& posn, char c) const {
  unsigned start = posn;
  OK_REQUIRE(start < slength, "posn<slength", "OkStr");
  unsigned end = next(start, c);
  posn = end + 1;
  return extract(start, end - start);
}

OkStr OkStr::tokenR(unsigned& posn, char c) const { return tokenR(posn, &c, 1); }

OkStr OkStr::tokenR(unsigned& posn, const char* set, unsigned nset) const {
  unsigned end = posn;
  OK_REQUIRE(end < slength, "posn<slength", "OkStr");
  nset = setLength(set, nset);
  unsigned begin = nextR(end, set, nset);
  posn = skipR(begin, set, nset);
  return extract(begin, end - begin);
}

OkBool operator==(const OkStr& a, const OkStr& b) {
  return a.length() == b.length() && memcmp(a, b, a.length() + 1) == 0;
}
OkBool operator!=(const OkStr& a, const OkStr& b) { return !(a == b); }
OkBool operator<(const OkStr& a, const OkStr& b) { return compare(a, b) < 0; }
OkBool operator<=(const OkStr& a, const OkStr& b) { return compare(a, b) <= 0; }
OkBool operator>(const OkStr& a, const OkStr& b) { return compare(a, b) > 0; }
OkBool operator>=(const OkStr& a, const OkStr& b) { return compare(a, b) >= 0; }

OkBool operator==(const OkStr& a, const char* b) {
  return strlen(b) == a.length() && memcmp(a, b, a.length() + 1) == 0;
}
OkBool operator!=(const OkStr& a, const char* b) { return !(a == b); }
OkBool operator<(const OkStr& a, const char* b) { return compare(a, b) < 0; }
OkBool operator<=(const OkStr& a, const char* b) { return compare(a, b) <= 0; }
OkBool operator>(const OkStr& a, const char* b) { return compare(a, b) > 0; }
OkBool operator>=(const OkStr& a, const char* b) { return compare(a, b) >= 0; }

OkBool operator==(const char* a, const OkStr& b) { return b == a; }
OkBool operator!=(const char* a, const OkStr& b) { return !(b == a); }
OkBool operator<(const char* a, const OkStr& b) { return strcmp(a, b) < 0; }
OkBool operator<=(const char* a, const OkStr& b) { return strcmp(a, b) <= 0; }
OkBool operator>(const char* a, const OkStr& b) { return strcmp(a, b) > 0; }
OkBool operator>=(const char* a, const OkStr& b) { return strcmp(a, b) >= 0; }

int compare(const OkStr& a, const OkStr& b) { return strcmp(a, b); }
int compare(const OkStr& a, const char* b) { return strcmp(a, b); }
int compare(const char* a, const char* b) { return strcmp(a, b); }
