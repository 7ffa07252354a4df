/*
 * Keeps attributes as a growable malloc'd array of tagged entries, at most one per tag, each
 * holding either a number or its own strdup'd text. StoreHeader replaces a tag's value in place or
 * appends it, and a null text removes the tag. FindHeader copies a value out only when asked in
 * the form it was stored.
 */
#include "transport/HytAttrs.h"

#include <cstdlib>
#include <cstring>

HytAttrs::HytAttrs(HytAttrXlation*) : entries(nullptr), num(0), capacity(0) {}

HytAttrs::~HytAttrs() {
  Clear();
  free(entries);
}

void HytAttrs::Clear() {
  for (int i = 0; i < num; ++i) free(entries[i].text);
  num = 0;
}

int HytAttrs::indexOf(int tag) const {
  for (int i = 0; i < num; ++i) {
    if (entries[i].tag == tag) return i;
  }
  return -1;
}

HytAttrs::Entry* HytAttrs::slotFor(int tag) {
  int at = indexOf(tag);
  if (at >= 0) return &entries[at];
  if (num == capacity) {
    // Capacity goes 0, 8, 16, 32; if realloc fails, the old block and its entries stay intact and
    // the store returns -1.
    int grown = capacity == 0 ? 8 : capacity * 2;
    void* block = realloc(entries, sizeof(Entry) * static_cast<size_t>(grown));
    if (!block) return nullptr;
    entries = static_cast<Entry*>(block);
    capacity = grown;
  }
  Entry* slot = &entries[num++];
  slot->tag = tag;
  slot->isText = false;
  slot->number = 0;
  slot->text = nullptr;
  return slot;
}

int HytAttrs::StoreHeader(HytAttrTags tag, const char* value) {
  if (!value) {
    int at = indexOf(tag);
    if (at >= 0) {
      free(entries[at].text);
      // Removal moves the last entry into the gap, so entry order is not kept.
      entries[at] = entries[--num];
    }
    return 0;
  }
  // If no slot can be had, the copy is freed and the existing entry stays unchanged.
  char* copy = strdup(value);
  if (!copy) return -1;
  Entry* slot = slotFor(tag);
  if (!slot) {
    free(copy);
    return -1;
  }
  free(slot->text);
  slot->isText = true;
  slot->number = 0;
  slot->text = copy;
  return 0;
}

int HytAttrs::StoreHeader(HytAttrTags tag, long value) {
  Entry* slot = slotFor(tag);
  if (!slot) return -1;
  free(slot->text);
  slot->isText = false;
  slot->number = value;
  slot->text = nullptr;
  return 0;
}

int HytAttrs::FindHeader(HytAttrTags tag, char*& value) const {
  value = nullptr;
  int at = indexOf(tag);
  if (at < 0 || !entries[at].isText) return -1;
  value = strdup(entries[at].text);
  return value ? 0 : -1;
}

int HytAttrs::FindHeader(HytAttrTags tag, long& value) const {
  value = 0;
  int at = indexOf(tag);
  if (at < 0 || entries[at].isText) return -1;
  value = entries[at].number;
  return 0;
}
