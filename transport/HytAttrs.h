// A set of tagged attributes: the request fields handed to Hyt::Open, and the
// reply facts that HytStream::readHeaders fills in (status, content length,
// transport error text).
//
// Owns copies of every text stored. FindHeader returns 0 when the tag is
// present (a text comes back as a malloc copy that the caller frees) and -1
// when it is absent, holds the other kind of value, or memory ran out; the
// output is reset on entry. Storing a tag again replaces its value. Lookups
// are linear: a set holds a handful of entries.
#ifndef ZV_TRANSPORT_HYTATTRS_H
#define ZV_TRANSPORT_HYTATTRS_H

#include "transport/HytTypes.h"

// Translation tables are not supported: the type is only declared, so the
// constructor's argument is always null.
struct HytAttrXlation;

class HYT_EXPORT HytAttrs {
 public:
  explicit HytAttrs(HytAttrXlation* xlation);
  ~HytAttrs();
  HytAttrs(const HytAttrs&) = delete;
  HytAttrs& operator=(const HytAttrs&) = delete;

  // Removes every attribute.
  void Clear();

  // Return 0, or -1 when memory runs out (the set is unchanged). A null text
  // removes the tag.
  int StoreHeader(HytAttrTags tag, const char* value);
  int StoreHeader(HytAttrTags tag, long value);

  int FindHeader(HytAttrTags tag, char*& value) const;
  int FindHeader(HytAttrTags tag, long& value) const;

  int count() const { return num; }

 private:
  struct Entry {
    int tag;
    bool isText;
    long number;
    char* text;
  };
  int indexOf(int tag) const;  // -1 when absent
  Entry* slotFor(int tag);

  Entry* entries;
  int num;
  int capacity;
};

#endif
