// What the three searches of a text pattern report for one buffer, for the
// pattern tests: each search runs on its own, so the checks see whether they
// agree. The buffer is the caller's; nothing here owns memory.
#ifndef ZV_TESTS_DATASTRUCT_PATTERNSEARCH_H
#define ZV_TESTS_DATASTRUCT_PATTERNSEARCH_H

#include <gtest/gtest.h>

#include "datastruct/OkTextPat.h"

struct Found {
  int start;
  int end;
  int bracketStart;
  int bracketEnd;
};

inline Found searchAll(OkTextPat& pattern, char* buf, unsigned len) {
  Found found;
  found.start = pattern.findBuffer(buf, len);
  found.end = pattern.findEndBuffer(buf, len);
  pattern.bracketBuffer(buf, len, found.bracketStart, found.bracketEnd);
  return found;
}

inline void expectFound(const Found& found, int start, int end) {
  EXPECT_EQ(found.start, start);
  EXPECT_EQ(found.end, end);
  EXPECT_EQ(found.bracketStart, start);
  EXPECT_EQ(found.bracketEnd, end);
}

#endif
