// OkArray: abstract base of the dynamic arrays. Owns one malloc block of
// equally sized elements; everything that depends on the element type goes
// through the virtual element hooks, which treat elements as plain bytes here.
// Elements change place by byte moves only (growth, gaps, exchanges, cuts), so an
// element type must survive being moved byte for byte. The raw_* functions return
// malloc blocks that the caller owns (null for 0 elements). Growth is linear:
// append adds `incrementsize` elements, insert exactly one. Violated
// preconditions stop the program naming the condition and "OkArray", and so
// does exhausted memory ("out of memory"): no call returns a null block.
#ifndef ZV_DATASTRUCT_OKARRAY_H
#define ZV_DATASTRUCT_OKARRAY_H

#include "datastruct/OkAddress.h"
#include "datastruct/OkTypes.h"

class OK_EXPORT OkArray {
 public:
  virtual const char* className() const = 0;
  // Releases the storage only: a derived array whose elements need destroying
  // calls destroy() in its own destructor.
  virtual ~OkArray();

  // A memberwise copy would leave two arrays owning one block; the typed arrays
  // define their own deep assignment.
  OkArray& operator=(const OkArray&) = delete;

  // Runs destroyElements over the live elements; count and storage stay.
  void destroy();

  unsigned length() const { return num / elementsize; }
  // Creates or destroys elements at the end and sizes the storage to exactly
  // `count` elements (except when the count does not change).
  void resize(unsigned count);
  // Capacity of `count` elements, never below the current length.
  void setMaxLength(unsigned count);
  // Growth step of append, in elements; 0 keeps the current step.
  void setIncrementSize(unsigned increment);
  // Address of element `index`, unchecked; valid until the storage changes.
  void* operator[](unsigned index) const { return elements + index * elementsize; }

  // `element` may lie inside this array.
  void append(const void* element);
  // `a` may be this array.
  void append(const OkArray& a);
  void insert(const void* element, unsigned posn);
  void insert(const OkArray& a, unsigned posn);
  void remove(unsigned start, unsigned len);

  void* raw_copy() const;
  void* raw_extract(unsigned start, unsigned len) const;
  // Moves the elements out into the returned block without copying them;
  // the capacity stays.
  void* raw_cut(unsigned start, unsigned len);
  void* raw_head(unsigned len) const;
  void* raw_tail(unsigned len) const;

  // Unstable quicksort by compareElements; exchanges are byte moves. Costs
  // n log n comparisons on ordered input too, and stack depth log n.
  void qsort();
  void qsort(unsigned posn, unsigned len);
  // Sorts elements first..last inclusive; `scratch` holds one element.
  void qsortInternal(unsigned first, unsigned last, void* scratch);
  // Exchanges the bytes of elements i and j; indexes are not checked.
  void swap(unsigned i, unsigned j);
  // Index of the first element from `start` on that compares equal to
  // `element`, or -1.
  int find(const void* element, unsigned start) const;

 protected:
  // `count` elements of uninitialised bytes; the derived constructor creates them.
  OkArray(unsigned short elementsize, unsigned count);
  // Adopts `storage`, a malloc block of `bytes` bytes of live elements.
  OkArray(unsigned elementsize, unsigned bytes, void* storage);
  // A byte copy of the elements of `a`, whatever its dynamic type.
  OkArray(const OkArray& a);

  // Makes the storage match `maxi` bytes.
  virtual void getmem();
  // Grows the capacity by `incrementsize` elements.
  virtual void expand();
  // Turn raw memory into default elements / end the elements' lives without
  // releasing memory.
  virtual void createElements(void* place, unsigned bytes);
  virtual void destroyElements(void* place, unsigned bytes);
  // Constructs at `to` (raw memory) copies of the elements at `from`; the ranges
  // may overlap, and the result is as if `from` were read before `to` is written.
  virtual void copyElements(const void* from, void* to, unsigned bytes) const;
  // Negative, 0 or positive, like memcmp; 4-, 8- and 16-byte elements are read
  // as big-endian words, which orders them the same without a library call.
  virtual int compareElements(const void* left, const void* right) const;

  // Exchanges storage and element size with `other`, for copy-and-swap assignment.
  void exchangeStorage(OkArray& other);

  OkAddress elements;
  unsigned maxi;
  unsigned num;
  unsigned short elementsize;
  unsigned incrementsize;

  // Writes the typed arrays' common members once (datastruct/OkTypedArray.h).
  template <class Array>
  friend struct OkTypedArray;

 private:
  unsigned bytesFor(unsigned count) const;
  void exchange(unsigned i, unsigned j, void* scratch);
};

#endif
