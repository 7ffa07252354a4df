// OkIntArray: a dynamic array of int, kept as plain bytes (byte copies, memcmp
// order, so the sort follows the stored byte order, not numeric order). Copies
// and the pieces returned by cut/extract/head/tail are independent arrays that
// own their storage. Violated preconditions stop the program, naming the
// condition and "OkArray" (or "OkIntArray" for `at`).
#ifndef ZV_DATASTRUCT_OKINTARRAY_H
#define ZV_DATASTRUCT_OKINTARRAY_H

#include "datastruct/OkArray.h"

class OK_EXPORT OkIntArray : public OkArray {
 public:
  OkIntArray();
  // `count` integers whose values are not initialised.
  explicit OkIntArray(unsigned count);
  OkIntArray(const OkIntArray& a);
  // Adopts a malloc block holding `bytes` bytes of integers.
  OkIntArray(unsigned elementsize, unsigned bytes, void* storage);
  ~OkIntArray() override;
  OkIntArray& operator=(const OkIntArray& a);

  const char* className() const override;

  // `cut` moves the elements out of this array; the others copy them.
  OkIntArray cut(unsigned start, unsigned len);
  OkIntArray extract(unsigned start, unsigned len) const;
  OkIntArray head(unsigned len) const;
  OkIntArray tail(unsigned len) const;

  // Checked element access; the reference lives until the storage changes.
  int& at(unsigned index) {
    OK_REQUIRE(index < length(), "index < length()", "OkIntArray");
    return *static_cast<int*>((*this)[index]);
  }
  int at(unsigned index) const {
    OK_REQUIRE(index < length(), "index < length()", "OkIntArray");
    return *static_cast<const int*>((*this)[index]);
  }

  using OkArray::append;
  using OkArray::find;
  using OkArray::insert;
  void append(int value) { OkArray::append(&value); }
  void insert(int value, unsigned posn) { OkArray::insert(&value, posn); }
  int find(int value, unsigned start) const { return OkArray::find(&value, start); }
};

#endif
