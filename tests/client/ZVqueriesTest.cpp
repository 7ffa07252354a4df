/*
 * Checks the read-only queries: getMetaData, the tree, hypertree, log and diff requests, and
 * updateState and getState. The table test pins each body byte for byte. The other tests check
 * three things: a reply stays exactly as received until the next operation clears it; a ZV_ERROR
 * reply's number becomes the error; and a site suffix too long for the URL fails before the client
 * connects.
 */
#include <gtest/gtest.h>

#include "tests/client/ZVsiteTestSupport.h"

namespace {

TEST(ZVqueries, PostTheirBodiesByteForByte) {
  std::string crlf = "\r\n";
  checkCommandTable({
      {"getMetaData", [](SiteTestClient& c, Host) { return c.getMetaData("/a.html", 310); },
       nullptr, "cmd=getmeta&fieldid=310&url=/a.html" + crlf, documentScript, 0, 0},
      {"getMetaData sends the caller's URL and no user",
       [](SiteTestClient& c, Host h) { return c.getMetaData((h + "/a.html,1.2").c_str(), -4); },
       "u1", "cmd=getmeta&fieldid=-4&url={host}/a.html,1.2" + crlf, documentScript, 0, 0},
      {"getMetaData without url", [](SiteTestClient& c, Host) { return c.getMetaData("", 310); },
       nullptr, "", documentScript, -1, 206},
      {"getMetaData with null url",
       [](SiteTestClient& c, Host) { return c.getMetaData(nullptr, 1); }, nullptr, "",
       documentScript, -1, 206},
      {"getTreeData null", [](SiteTestClient& c, Host) { return c.getTreeData(nullptr); }, "u1",
       "cmd=gettree" + crlf, documentScript, 0, 0},
      {"getTreeData empty", [](SiteTestClient& c, Host) { return c.getTreeData(""); }, nullptr,
       "cmd=gettree" + crlf, documentScript, 0, 0},
      {"getTreeData /docs", [](SiteTestClient& c, Host) { return c.getTreeData("/docs"); }, nullptr,
       "cmd=gettree&url=/docs" + crlf, documentScript, 0, 0},
      {"getHyperTreeData /docs",
       [](SiteTestClient& c, Host) { return c.getHyperTreeData("/docs"); }, nullptr,
       "cmd=gethtree&url=/docs" + crlf, documentScript, 0, 0},
      {"getHyperTreeData null", [](SiteTestClient& c, Host) { return c.getHyperTreeData(nullptr); },
       nullptr, "cmd=gethtree" + crlf, documentScript, 0, 0},
      {"getLogData keeps version and values unencoded",
       [](SiteTestClient& c, Host) { return c.getLogData("/a b;c=%+.html,1.3"); }, "u1",
       "cmd=getvcslog&url=/a b;c=%+.html,1.3" + crlf, documentScript, 0, 0},
      {"getLogData keeps a leading host",
       [](SiteTestClient& c, Host h) { return c.getLogData((h + "/a.html").c_str()); }, nullptr,
       "cmd=getvcslog&url={host}/a.html" + crlf, documentScript, 0, 0},
      {"getLogData without url", [](SiteTestClient& c, Host) { return c.getLogData(""); }, nullptr,
       "", documentScript, -1, 206},
      {"getDiffData", [](SiteTestClient& c, Host) { return c.getDiffData("/a.html,1.3"); }, "u1",
       "cmd=getvcsdiff&url=/a.html&version=1.3" + crlf, documentScript, 0, 0},
      {"getDiffData drops a leading host",
       [](SiteTestClient& c, Host h) { return c.getDiffData((h + "/a.html,1.3").c_str()); },
       nullptr, "cmd=getvcsdiff&url=/a.html&version=1.3" + crlf, documentScript, 0, 0},
      {"getDiffData of a full URL",
       [](SiteTestClient& c, Host h) {
         return c.getDiffData(("http://" + h + "/a.html,2").c_str());
       },
       nullptr, "cmd=getvcsdiff&url=/a.html&version=2" + crlf, documentScript, 0, 0},
      {"getDiffData splits at the last comma",
       [](SiteTestClient& c, Host) { return c.getDiffData("/x,y/a.html,1.2"); }, nullptr,
       "cmd=getvcsdiff&url=/x,y/a.html&version=1.2" + crlf, documentScript, 0, 0},
      {"getDiffData without version",
       [](SiteTestClient& c, Host) { return c.getDiffData("/a.html"); }, nullptr, "",
       documentScript, -1, 206},
      {"getDiffData with empty version",
       [](SiteTestClient& c, Host) { return c.getDiffData("/a.html,"); }, nullptr, "",
       documentScript, -1, 206},
      {"getDiffData without url", [](SiteTestClient& c, Host) { return c.getDiffData(nullptr); },
       nullptr, "", documentScript, -1, 206},
      {"updateState", [](SiteTestClient& c, Host) { return c.updateState(1); }, "u1",
       "cmd=updatestate&bgettree=1" + crlf, documentScript, 0, 0},
      {"updateState minimum", [](SiteTestClient& c, Host) { return c.updateState(-32768); },
       nullptr, "cmd=updatestate&bgettree=-32768" + crlf, documentScript, 0, 0},
      {"getState negative", [](SiteTestClient& c, Host) { return c.getState(-1); }, nullptr,
       "cmd=getstate&bupdatestate=-1" + crlf, documentScript, 0, 0},
  });
}

TEST(ZVqueries, ReplyComesBackUnreadAndTheNextOperationClearsIt) {
  LoopbackServer server;
  // The reply holds a control byte, an embedded zero and CRLF; the length of 11 keeps them all.
  server.reply(200, std::string("tree\x01\0line\r\n", 11));
  server.reply(200, "second");
  server.reply(404, "gone");
  SiteTestClient client;
  client.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(client.getTreeData(nullptr), 0);
  // replyText returns the body exactly, zero byte included.
  EXPECT_EQ(client.replyText(), std::string("tree\x01\0line\r\n", 11));
  // getDiffData with no version fails with 206 before sending, and it still empties the earlier
  // reply.
  EXPECT_EQ(client.getDiffData("/a.html"), -1);
  EXPECT_EQ(client.error(), 206);
  EXPECT_EQ(client.replyText(), "");
  ASSERT_EQ(client.getTreeData(nullptr), 0);
  // The second queued reply answers the second request sent, because the refused call sent none.
  EXPECT_EQ(client.replyText(), "second");
  // The 404 answer makes getState fail with 108 and leaves no reply text.
  EXPECT_EQ(client.getState(0), -1);
  EXPECT_EQ(client.error(), 108);
  EXPECT_EQ(client.replyText(), "");
  // Three replies were queued and three requests sent; the refused getDiffData never reached the
  // server.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ZVqueries, ServerErrorReplyFails) {
  SiteExchange exchange =
      runSiteOperation([](SiteTestClient& c, Host) { return c.getLogData("/a.html"); }, nullptr,
                       "ZV_ERROR:42:no log\r\n");
  EXPECT_EQ(exchange.result, -1);
  EXPECT_EQ(exchange.errorNumber, 42);
}

TEST(ZVqueries, OverlongHostAndSuffixFailBeforeAnyRequest) {
  LoopbackServer server;
  SiteTestClient client;
  // A 991-byte suffix. Together with the host and the path, the URL is too long, so getTreeData
  // fails with 206.
  std::string suffix = "/" + std::string(990, 's');
  client.set(server.authority().c_str(), suffix.c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(client.getTreeData("/docs"), -1);
  EXPECT_EQ(client.error(), 206);
  // No connection was made at all, so the length check runs before connecting.
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
