#include "datastruct/OkAddress.h"

#include <stdint.h>

namespace {

// Integer arithmetic rather than pointer arithmetic: the address need not lie
// inside any object, and wrapping is defined for unsigned integers only.
inline void* moved(void* p, unsigned long n, bool forward) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<void*>(forward ? a + n : a - n);
}

inline uintptr_t number(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

OkAddress OkAddress::operator+(unsigned short n) const { return moved(address, n, true); }
OkAddress OkAddress::operator+(unsigned int n) const { return moved(address, n, true); }
OkAddress OkAddress::operator+(unsigned long n) const { return moved(address, n, true); }
OkAddress OkAddress::operator-(unsigned short n) const { return moved(address, n, false); }
OkAddress OkAddress::operator-(unsigned int n) const { return moved(address, n, false); }
OkAddress OkAddress::operator-(unsigned long n) const { return moved(address, n, false); }

void OkAddress::operator+=(unsigned short n) { address = moved(address, n, true); }
void OkAddress::operator+=(unsigned int n) { address = moved(address, n, true); }
void OkAddress::operator+=(unsigned long n) { address = moved(address, n, true); }
void OkAddress::operator-=(unsigned short n) { address = moved(address, n, false); }
void OkAddress::operator-=(unsigned int n) { address = moved(address, n, false); }
void OkAddress::operator-=(unsigned long n) { address = moved(address, n, false); }

OkBool OkAddress::operator==(const OkAddress& other) const {
  return number(address) == number(other.address);
}
OkBool OkAddress::operator!=(const OkAddress& other) const {
  return number(address) != number(other.address);
}
OkBool OkAddress::operator<(const OkAddress& other) const {
  return number(address) < number(other.address);
}
OkBool OkAddress::operator<=(const OkAddress& other) const {
  return number(address) <= number(other.address);
}
OkBool OkAddress::operator>(const OkAddress& other) const {
  return number(address) > number(other.address);
}
OkBool OkAddress::operator>=(const OkAddress& other) const {
  return number(address) >= number(other.address);
}
