// OkAddress: an untyped memory address that moves by byte counts and compares as
// an unsigned number, so that element addresses need no casts where they are used.
// It owns nothing and is copied by value; arithmetic wraps like unsigned address
// arithmetic and is never checked. The operators are inline (the arrays compute
// every element address with them); the shared object still exports each one.
#ifndef ZV_DATASTRUCT_OKADDRESS_H
#define ZV_DATASTRUCT_OKADDRESS_H

#include <stdint.h>

#include "datastruct/OkTypes.h"

class OK_EXPORT OkAddress {
 public:
  OkAddress() : address(nullptr) {}
  OkAddress(void* p) : address(p) {}

  OK_EXPORT OkAddress operator+(unsigned short n) const { return forward(n); }
  OK_EXPORT OkAddress operator+(unsigned int n) const { return forward(n); }
  OK_EXPORT OkAddress operator+(unsigned long n) const { return forward(n); }
  OK_EXPORT OkAddress operator-(unsigned short n) const { return back(n); }
  OK_EXPORT OkAddress operator-(unsigned int n) const { return back(n); }
  OK_EXPORT OkAddress operator-(unsigned long n) const { return back(n); }

  OK_EXPORT void operator+=(unsigned short n) { address = forward(n); }
  OK_EXPORT void operator+=(unsigned int n) { address = forward(n); }
  OK_EXPORT void operator+=(unsigned long n) { address = forward(n); }
  OK_EXPORT void operator-=(unsigned short n) { address = back(n); }
  OK_EXPORT void operator-=(unsigned int n) { address = back(n); }
  OK_EXPORT void operator-=(unsigned long n) { address = back(n); }

  OK_EXPORT OkBool operator==(const OkAddress& other) const { return number() == other.number(); }
  OK_EXPORT OkBool operator!=(const OkAddress& other) const { return number() != other.number(); }
  OK_EXPORT OkBool operator<(const OkAddress& other) const { return number() < other.number(); }
  OK_EXPORT OkBool operator<=(const OkAddress& other) const { return number() <= other.number(); }
  OK_EXPORT OkBool operator>(const OkAddress& other) const { return number() > other.number(); }
  OK_EXPORT OkBool operator>=(const OkAddress& other) const { return number() >= other.number(); }

  operator void*() const { return address; }

 private:
  // Integer arithmetic rather than pointer arithmetic: the address need not lie
  // inside any object, and wrapping is defined for unsigned integers only.
  uintptr_t number() const { return reinterpret_cast<uintptr_t>(address); }
  void* forward(unsigned long n) const { return reinterpret_cast<void*>(number() + n); }
  void* back(unsigned long n) const { return reinterpret_cast<void*>(number() - n); }

  void* address;
};

#endif
