/*
 * Tests init against a loopback server. The tests cover the request init posts, how the lines of
 * the reply fill the site values, which values a later init replaces, and the argument checks that
 * fail before any connection. initAgainst runs one init against a server scripted with a single
 * reply and collects the result, the error number and the requests the server saw.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/client/ZVcoreTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

struct InitResult {
  int result;
  int errorNumber;
  std::vector<LoopbackRequest> requests;
};

// init on a client configured for a fresh server that answers with `reply`.
InitResult initAgainst(CoreTestClient& c, const LoopbackReply& reply, const char* user = nullptr) {
  // A fresh server per call, so requests holds only this init's traffic.
  LoopbackServer server;
  server.script(reply);
  InitResult r;
  r.result = c.init("site", server.authority().c_str(), nullptr, user, nullptr, nullptr, nullptr);
  // Passing null reads the number without taking the message.
  r.errorNumber = c.ZVerrno(nullptr);
  r.requests = server.requests();
  return r;
}

TEST(ZVinit, PostsTheInitCommand) {
  for (const char* user : {static_cast<const char*>(nullptr), "u1"}) {
    SCOPED_TRACE(textOf(user));
    CoreTestClient c;
    InitResult r = initAgainst(c, LoopbackReply::ok("http://site/\n"), user);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.requests[0].method, "POST");
    // With no path suffix, the target is the bare script path with a trailing slash. The body ends
    // with CR LF in both cases.
    EXPECT_EQ(r.requests[0].target, "/cgi-bin/zelvion.cgi/");
    EXPECT_EQ(r.requests[0].body, user != nullptr ? "cmd=init&usr=u1\r\n" : "cmd=init\r\n");
  }
}

TEST(ZVinit, StoresTheFirstFiveReplyLines) {
  struct Case {
    const char* name;
    std::string reply;
    const char* baseUrl;
    int line1;
    const char* line2;
    const char* line3;
    const char* homePages;
  };
  // Fields that a reply does not reach keep these values.
  const char* oldBase = "old-base";
  const Case cases[] = {
      {"five lines", "http://b/\n7\nl2\nl3\n/h.html;/i.html\n", "http://b/", 7, "l2", "l3",
       "/h.html;/i.html"},
      {"later lines ignored", "b\n1\n2\n3\n4\n5\n6\n", "b", 1, "2", "3", "4"},
      {"runs of line feeds are one separator", "b\n\n\n7\n\nl2\nl3\n\nh\n\n", "b", 7, "l2", "l3",
       "h"},
      {"a leading line feed makes line 0 empty", "\nb\n7\nl2\nl3\n", oldBase, 0, "7", "l2", "l3"},
      {"CR stays in the value", "b\r\n7\r\nl2\r\n", "b\r", 7, "l2\r", "", "/index.html;/home.html"},
      {"fewer lines", "b", "b", 0, "", "", "/index.html;/home.html"},
      {"no final line feed", "b\n-3\nx\ny\nz", "b", -3, "x", "y", "z"},
      {"not a number", "b\nseven\n", "b", 0, "", "", "/index.html;/home.html"},
  };
  // A new client per case, so values a reply does not reach show the client's defaults, for
  // example "/index.html;/home.html".
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CoreTestClient c;
    c.setSiteBaseUrl(oldBase);
    InitResult r = initAgainst(c, LoopbackReply::ok(k.reply));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.errorNumber, 0);
    EXPECT_STREQ(c.siteBaseUrl(), k.baseUrl);
    EXPECT_EQ(c.siteInitLine1(), k.line1);
    EXPECT_STREQ(c.siteInitLine2(), k.line2);
    EXPECT_STREQ(c.siteInitLine3(), k.line3);
    EXPECT_STREQ(c.siteHomePages(), k.homePages);
  }
}

TEST(ZVinit, EachInitReplacesTheValuesItReaches) {
  CoreTestClient c;
  ASSERT_EQ(initAgainst(c, LoopbackReply::ok("b1\n1\nx1\ny1\nh1\n")).result, 0);
  // The two-line reply replaces only the base URL and the number. The texts and home pages keep
  // the first reply's values.
  ASSERT_EQ(initAgainst(c, LoopbackReply::ok("b2\n2\n")).result, 0);
  EXPECT_STREQ(c.siteBaseUrl(), "b2");
  EXPECT_EQ(c.siteInitLine1(), 2);
  EXPECT_STREQ(c.siteInitLine2(), "x1");
  EXPECT_STREQ(c.siteInitLine3(), "y1");
  EXPECT_STREQ(c.siteHomePages(), "h1");
}

TEST(ZVinit, NeedsASiteNameAndAServer) {
  LoopbackServer server;
  server.replyAlways(LoopbackReply::ok("b\n"));
  std::string host = server.authority();

  CoreTestClient c;
  // An empty site name is refused with 206, and none of the given site, server, user or
  // authorization values are stored.
  EXPECT_EQ(c.init("", host.c_str(), "/x", "u", "/w", "a", "p"), -1);
  EXPECT_EQ(c.ZVerrno(nullptr), 206);
  EXPECT_EQ(c.siteName, nullptr);
  EXPECT_EQ(c.serverHost, nullptr);
  EXPECT_EQ(c.userName, nullptr);
  EXPECT_EQ(c.authHeader, nullptr);

  // A null server is refused too, yet the site name and user from this call are kept and reused by
  // the next calls.
  EXPECT_EQ(c.init("site", nullptr, nullptr, "u", nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(c.ZVerrno(nullptr), 206);
  EXPECT_STREQ(c.userName, "u");
  EXPECT_EQ(server.connections(), 0u);

  // A null site name reuses the stored "site". The next call passes an empty server and still
  // succeeds with the stored one, and its body carries the stored user "u".
  EXPECT_EQ(c.init(nullptr, host.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(c.siteName, "site");
  EXPECT_EQ(c.init(nullptr, "", nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].body, "cmd=init&usr=u\r\n");
}

TEST(ZVinit, AUrlTooLongForTheUrlBufferFailsWithoutARequest) {
  LoopbackServer server;
  server.replyAlways(LoopbackReply::ok("b\n"));
  CoreTestClient c;
  // A 1001-character suffix cannot fit the URL buffer. The call fails with 206, the buffer is left
  // empty and no connection is made.
  std::string suffix = "/" + std::string(1000, 'x');
  EXPECT_EQ(c.init("site", server.authority().c_str(), suffix.c_str(), nullptr, nullptr, nullptr,
                   nullptr),
            -1);
  EXPECT_EQ(c.ZVerrno(nullptr), 206);
  EXPECT_STREQ(c.urlBuffer, "");
  EXPECT_EQ(server.connections(), 0u);
}

// A failed request fails init, also when it leaves no error number.
TEST(ZVinit, FailsWheneverTheRequestFails) {
  // Outcomes: the reply's own number, 0 for an error reply without a number, 108 for an HTTP error
  // status and 111 for an empty body.
  struct Case {
    const char* name;
    LoopbackReply reply;
    int errorNumber;
  };
  const Case cases[] = {
      {"server error", LoopbackReply::ok("ZV_ERROR:31:no such site\r\n"), 31},
      {"error reply without a number", LoopbackReply::ok("ZV_ERROR::no number\r\n"), 0},
      {"HTTP error", LoopbackReply::status(500, "b\n"), 108},
      {"empty reply", LoopbackReply::ok(""), 111},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CoreTestClient c;
    InitResult r = initAgainst(c, k.reply);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.errorNumber, k.errorNumber);
    // After a failure the base URL and home pages are empty, not the defaults a successful short
    // reply gives.
    EXPECT_STREQ(c.siteBaseUrl(), "");
    EXPECT_STREQ(c.siteHomePages(), "");
  }
}

}  // namespace
