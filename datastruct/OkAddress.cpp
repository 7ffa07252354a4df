#include "datastruct/OkAddress.h"

namespace {

// Taking the address of every operator makes the compiler emit an out-of-line,
// exported copy of each, for programs that call them rather than inline them.
struct Operators {
  OkAddress (OkAddress::*plusShort)(unsigned short) const;
  OkAddress (OkAddress::*plusInt)(unsigned int) const;
  OkAddress (OkAddress::*plusLong)(unsigned long) const;
  OkAddress (OkAddress::*minusShort)(unsigned short) const;
  OkAddress (OkAddress::*minusInt)(unsigned int) const;
  OkAddress (OkAddress::*minusLong)(unsigned long) const;
  void (OkAddress::*forwardShort)(unsigned short);
  void (OkAddress::*forwardInt)(unsigned int);
  void (OkAddress::*forwardLong)(unsigned long);
  void (OkAddress::*backShort)(unsigned short);
  void (OkAddress::*backInt)(unsigned int);
  void (OkAddress::*backLong)(unsigned long);
  OkBool (OkAddress::*compare[6])(const OkAddress&) const;
};

__attribute__((used)) const Operators operators = {
    &OkAddress::operator+,  &OkAddress::operator+,  &OkAddress::operator+,
    &OkAddress::operator-,  &OkAddress::operator-,  &OkAddress::operator-,
    &OkAddress::operator+=, &OkAddress::operator+=, &OkAddress::operator+=,
    &OkAddress::operator-=, &OkAddress::operator-=, &OkAddress::operator-=,
    {&OkAddress::operator==, &OkAddress::operator!=, &OkAddress::operator<,
     &OkAddress::operator<=, &OkAddress::operator>, &OkAddress::operator>=}};

}  // namespace
