/*
 * Unit tests for HytAttrs as a tag-keyed store of header values, each value being either text or a
 * long. Finding text hands back a fresh copy, which the test releases with free(). A find of the
 * wrong kind, or of a missing tag, returns -1 and resets the output. Storing again replaces the
 * value, storing null text removes the tag, Clear() empties the store, and 40 tags fit.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "transport/HytAttrs.h"

TEST(HytAttrs, StoresAndFindsTextsAsCopies) {
  HytAttrs attrs(nullptr);
  std::string agent = "VEK Zelvion/1.0";
  ASSERT_EQ(attrs.StoreHeader(HytUserAgent, agent.c_str()), 0);
  // Changing the source after storing must not show in the stored text.
  agent[0] = 'X';
  char* found = nullptr;
  ASSERT_EQ(attrs.FindHeader(HytUserAgent, found), 0);
  EXPECT_STREQ(found, "VEK Zelvion/1.0");
  char* again = nullptr;
  ASSERT_EQ(attrs.FindHeader(HytUserAgent, again), 0);
  // Each find returns its own copy, so both copies are freed.
  EXPECT_NE(found, again);
  free(found);
  free(again);
}

TEST(HytAttrs, StoresAndFindsNumbers) {
  HytAttrs attrs(nullptr);
  ASSERT_EQ(attrs.StoreHeader(HytContentLength, 20481L), 0);
  long value = 0;
  ASSERT_EQ(attrs.FindHeader(HytContentLength, value), 0);
  EXPECT_EQ(value, 20481);
}

TEST(HytAttrs, MissingOrOtherKindIsNotFoundAndResetsTheOutput) {
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytReplyStatus, 200L);
  attrs.StoreHeader(HytTransportError, "broken");
  // The outputs start as non-null values so that the reset by a failed find is visible.
  char* text = reinterpret_cast<char*>(&attrs);
  long number = 99;
  EXPECT_EQ(attrs.FindHeader(HytReplyStatus, text), -1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(attrs.FindHeader(HytTransportError, number), -1);
  EXPECT_EQ(number, 0);
  text = reinterpret_cast<char*>(&attrs);
  EXPECT_EQ(attrs.FindHeader(HytAccept, text), -1);
  EXPECT_EQ(text, nullptr);
}

TEST(HytAttrs, StoringAgainReplacesEvenAcrossKinds) {
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytContentLength, "12");
  attrs.StoreHeader(HytContentLength, 12L);
  long number = 0;
  EXPECT_EQ(attrs.FindHeader(HytContentLength, number), 0);
  EXPECT_EQ(number, 12);
  attrs.StoreHeader(HytAccept, "a");
  attrs.StoreHeader(HytAccept, "b");
  // Two tags in the store, however often each was stored.
  EXPECT_EQ(attrs.count(), 2);
  char* text = nullptr;
  ASSERT_EQ(attrs.FindHeader(HytAccept, text), 0);
  EXPECT_STREQ(text, "b");
  free(text);
}

TEST(HytAttrs, NullTextRemovesAndClearEmpties) {
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytAccept, "*/*");
  attrs.StoreHeader(HytUserAgent, "x");
  // The cast picks the text overload, and storing null removes the tag.
  attrs.StoreHeader(HytAccept, static_cast<const char*>(nullptr));
  char* text = nullptr;
  EXPECT_EQ(attrs.FindHeader(HytAccept, text), -1);
  EXPECT_EQ(attrs.FindHeader(HytUserAgent, text), 0);
  free(text);
  attrs.Clear();
  EXPECT_EQ(attrs.count(), 0);
  EXPECT_EQ(attrs.FindHeader(HytUserAgent, text), -1);
}

TEST(HytAttrs, GrowsPastItsFirstBlock) {
  HytAttrs attrs(nullptr);
  // Tags 100 to 139 are arbitrary numbers cast to the tag type, giving 40 entries.
  for (long tag = 100; tag < 140; ++tag) {
    ASSERT_EQ(attrs.StoreHeader(static_cast<HytAttrTags>(tag), tag * 3), 0);
  }
  for (long tag = 100; tag < 140; ++tag) {
    long value = 0;
    ASSERT_EQ(attrs.FindHeader(static_cast<HytAttrTags>(tag), value), 0);
    EXPECT_EQ(value, tag * 3);
  }
  EXPECT_EQ(attrs.count(), 40);
}
