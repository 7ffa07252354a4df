/*
 * Tests how the client reads the server's error replies. chkErr finds a ZV_ERROR:number:text
 * marker anywhere in the reply and stores its number and text. ZVerrno hands the stored text to
 * the caller only once. ZVerrorDescription gives each client error number its own sentence, while
 * 423, 0 and -1 all get the server-refusal sentence.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/client/ZVcoreTestSupport.h"

namespace {

// An empty number field ("ZV_ERROR::") keeps the earlier number and the earlier text. A
// non-numeric field such as "abc" sets 0 but still stores the text. An empty reply sets 111 only
// when no number was already set, so 110 survives.
TEST(ZVerrors, ChkErrReadsTheServersErrorReply) {
  struct Case {
    std::string reply;
    int errorBefore;
    int result;
    int errorNumber;
    const char* errorText;  // null: the text stays "before"
  };
  const Case cases[] = {
      {"plain document\n", 0, 0, 0, nullptr},
      {"ZV_ERROR:12:no access\r\n", 0, -1, 12, "no access"},
      {"<p>see ZV_ERROR:7:inside a page</p>", 0, -1, 7, "inside a page</p>"},
      {"ZV_ERROR:12\r\n", 0, -1, 12, nullptr},
      {"ZV_ERROR::message\r\n", 0, -1, 0, nullptr},
      {"ZV_ERROR::message\r\n", 9, -1, 9, nullptr},
      {"ZV_ERROR:abc:message\r\n", 5, -1, 0, "message"},
      {"ZV_ERROR:12:\r\nsecond line\r\n", 0, -1, 12, "second line"},
      {"ZV_ERROR:", 0, -1, 0, nullptr},
      {"ZV_ERROR:-3:minus", 0, -1, -3, "minus"},
      {std::string("first\0ZV_ERROR:1:hidden", 23), 0, 0, 0, nullptr},
      {"", 0, -1, 111, nullptr},
      {"", 110, -1, 110, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply);
    CoreTestClient c;
    // The reply is built from data and size so that the case with an embedded NUL keeps it. A
    // marker after the NUL is then never seen.
    c.reply = OkStr(k.reply.data(), static_cast<unsigned>(k.reply.size()));
    c.errorNumber = k.errorBefore;
    // A known text, so that any case which leaves the text alone shows up as "before".
    c.errorText = strdup("before");
    EXPECT_EQ(c.chkErr(), k.result);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_STREQ(c.errorText, k.errorText != nullptr ? k.errorText : "before");
  }
}

// Passing null reads the number and keeps the message. Passing a null pointer's address moves the
// text to the caller, who frees it, and clears errorText. After that, a later call leaves the
// caller's pointer as it was and still returns the number.
TEST(ZVerrors, ZVerrnoHandsTheMessageOverOnce) {
  CoreTestClient c;
  c.reply = "ZV_ERROR:12:no access\r\n";
  c.chkErr();

  EXPECT_EQ(c.ZVerrno(nullptr), 12);
  EXPECT_STREQ(c.errorMessage(), "no access");

  char* text = nullptr;
  EXPECT_EQ(c.ZVerrno(&text), 12);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "no access");
  std::free(text);
  EXPECT_EQ(c.errorText, nullptr);

  char untouched[] = "mine";
  text = untouched;
  EXPECT_EQ(c.ZVerrno(&text), 12);
  EXPECT_EQ(text, untouched);
  EXPECT_EQ(c.errorNumber, 12);
}

TEST(ZVerrors, EveryClientNumberHasItsOwnSentence) {
  const int numbers[] = {ZVerrWorkArea, ZVerrHttpStatus, ZVerrConnect,   ZVerrWait,    ZVerrReply,
                         ZVerrSend,     ZVerrCancelled,  ZVerrTransport, ZVerrArgument};
  // 423 serves as an ordinary server-side number that the client's own numbers must not share.
  const std::string server = ZVerrorDescription(423);
  std::set<std::string> seen;
  for (int number : numbers) {
    SCOPED_TRACE(number);
    std::string sentence = ZVerrorDescription(number);
    EXPECT_FALSE(sentence.empty());
    EXPECT_NE(sentence, server);
    EXPECT_TRUE(seen.insert(sentence).second) << "shared with another number: " << sentence;
  }
  EXPECT_EQ(server, "the server refused the request");
  EXPECT_EQ(ZVerrorDescription(0), server);
  EXPECT_EQ(ZVerrorDescription(-1), server);
}

}  // namespace
