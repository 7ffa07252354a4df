// The members every typed array (OkIntArray, OkStrArray) defines alike,
// written once: each typed array's exported member is a one-line call of
// these, so the shared object keeps exporting it under the typed array's own
// name. `Array` derives from OkArray and adopts a malloc block through its
// (elementsize, bytes, storage) constructor. Internal: not installed.
#ifndef ZV_DATASTRUCT_OKTYPEDARRAY_H
#define ZV_DATASTRUCT_OKTYPEDARRAY_H

#include "datastruct/OkArray.h"

template <class Array>
struct OkTypedArray {
  // Copy-and-swap: `to` keeps its old elements if the copy stops the program.
  static Array& assign(Array& to, const Array& from) {
    Array copy(from);
    to.exchangeStorage(copy);
    return to;
  }

  // `cut` moves the elements out of `a`; the others copy them.
  static Array cut(Array& a, unsigned start, unsigned len) {
    return adopt(a, a.raw_cut(start, len), len);
  }
  static Array extract(const Array& a, unsigned start, unsigned len) {
    return adopt(a, a.raw_extract(start, len), len);
  }
  static Array head(const Array& a, unsigned len) { return adopt(a, a.raw_head(len), len); }
  static Array tail(const Array& a, unsigned len) { return adopt(a, a.raw_tail(len), len); }

 private:
  // An array of `a`'s element size that owns `block`, which holds `len` elements.
  static Array adopt(const Array& a, void* block, unsigned len) {
    return Array(a.elementsize, len * a.elementsize, block);
  }
};

#endif
