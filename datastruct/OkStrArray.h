// OkStrArray: a dynamic array of OkStr held inline in the array's storage. Its
// hooks construct, copy-construct, destroy and compare real strings, so every
// element is a live string owned by the array; elements change place by byte
// moves, which is a valid move of an OkStr. Copies and the pieces returned by
// cut/extract/head/tail are independent arrays. Violated preconditions stop the
// program, naming the condition and "OkArray" (or "OkStrArray" for `at`).
#ifndef ZV_DATASTRUCT_OKSTRARRAY_H
#define ZV_DATASTRUCT_OKSTRARRAY_H

#include "datastruct/OkArray.h"
#include "datastruct/OkStr.h"

class OK_EXPORT OkStrArray : public OkArray {
 public:
  OkStrArray();
  // `count` empty strings.
  explicit OkStrArray(unsigned count);
  // Copy-constructs every string.
  OkStrArray(const OkStrArray& a);
  // Adopts a malloc block holding `bytes` bytes of live strings.
  OkStrArray(unsigned elementsize, unsigned bytes, void* storage);
  ~OkStrArray() override;
  OkStrArray& operator=(const OkStrArray& a);

  const char* className() const override;

  // `cut` hands the strings themselves to the result; the others copy them.
  OkStrArray cut(unsigned start, unsigned len);
  OkStrArray extract(unsigned start, unsigned len) const;
  OkStrArray head(unsigned len) const;
  OkStrArray tail(unsigned len) const;

  // Checked element access; the reference lives until the storage changes.
  OkStr& at(unsigned index) {
    OK_REQUIRE(index < length(), "index < length()", "OkStrArray");
    return *static_cast<OkStr*>((*this)[index]);
  }
  const OkStr& at(unsigned index) const {
    OK_REQUIRE(index < length(), "index < length()", "OkStrArray");
    return *static_cast<const OkStr*>((*this)[index]);
  }

  // The text forms exist so that a literal is never taken for the address of
  // an element; `text` must not be null.
  using OkArray::append;
  using OkArray::find;
  using OkArray::insert;
  void append(const OkStr& s) { OkArray::append(&s); }
  void append(const char* text);
  void insert(const OkStr& s, unsigned posn) { OkArray::insert(&s, posn); }
  void insert(const char* text, unsigned posn);
  int find(const OkStr& s, unsigned start) const { return OkArray::find(&s, start); }
  int find(const char* text, unsigned start) const;

 protected:
  void createElements(void* place, unsigned bytes) override;
  void destroyElements(void* place, unsigned bytes) override;
  void copyElements(const void* from, void* to, unsigned bytes) const override;
  int compareElements(const void* left, const void* right) const override;
};

#endif
