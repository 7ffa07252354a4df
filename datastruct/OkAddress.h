// OkAddress: an untyped memory address that moves by byte counts and compares as
// an unsigned number, so that element addresses need no casts where they are used.
// It owns nothing and is copied by value; arithmetic wraps like unsigned address
// arithmetic and is never checked.
#ifndef ZV_DATASTRUCT_OKADDRESS_H
#define ZV_DATASTRUCT_OKADDRESS_H

#include "datastruct/OkTypes.h"

class OK_EXPORT OkAddress {
 public:
  OkAddress() : address(nullptr) {}
  OkAddress(void* p) : address(p) {}

  OkAddress operator+(unsigned short n) const;
  OkAddress operator+(unsigned int n) const;
  OkAddress operator+(unsigned long n) const;
  OkAddress operator-(unsigned short n) const;
  OkAddress operator-(unsigned int n) const;
  OkAddress operator-(unsigned long n) const;

  void operator+=(unsigned short n);
  void operator+=(unsigned int n);
  void operator+=(unsigned long n);
  void operator-=(unsigned short n);
  void operator-=(unsigned int n);
  void operator-=(unsigned long n);

  OkBool operator==(const OkAddress& other) const;
  OkBool operator!=(const OkAddress& other) const;
  OkBool operator<(const OkAddress& other) const;
  OkBool operator<=(const OkAddress& other) const;
  OkBool operator>(const OkAddress& other) const;
  OkBool operator>=(const OkAddress& other) const;

  operator void*() const { return address; }

 private:
  void* address;
};

#endif
