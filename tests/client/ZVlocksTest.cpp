/*
 * Checks the lock commands against a loopback site. Each checkCommandTable row gives an operation,
 * the user set on the client (or null), the exact body expected (with {host} for the Host passed
 * to the operation), the script the body must go to, and the expected result and error number.
 * Rows with an empty expected body go with -1 and 206, the calls refused before any request. A
 * second test answers with a ZV_ERROR line and checks that its number becomes the client's error.
 */
#include <gtest/gtest.h>

#include "tests/client/ZVsiteTestSupport.h"

namespace {

TEST(ZVlocks, PostTheirBodiesByteForByte) {
  std::string crlf = "\r\n";
  // handlelock sends lock=1 for any non-zero value, adds usr only when a user is set, strips a
  // leading host and keeps a ",version" suffix. breaklock posts to the database script and sends
  // its URL exactly as given, host and version included. An empty or null URL fails with 206 for
  // both.
  checkCommandTable({
      {"handlelock sets", [](SiteTestClient& c, Host) { return c.handlelock("/a.html", 1); }, "u1",
       "cmd=handlelock&url=/a.html&lock=1&usr=u1" + crlf, documentScript, 0, 0},
      {"handlelock any non-zero sets",
       [](SiteTestClient& c, Host) { return c.handlelock("/a.html", -1); }, nullptr,
       "cmd=handlelock&url=/a.html&lock=1" + crlf, documentScript, 0, 0},
      {"handlelock releases without user",
       [](SiteTestClient& c, Host) { return c.handlelock("/a.html", 0); }, nullptr,
       "cmd=handlelock&url=/a.html&lock=0" + crlf, documentScript, 0, 0},
      {"handlelock drops a leading host",
       [](SiteTestClient& c, Host h) { return c.handlelock((h + "/a.html").c_str(), 0); }, nullptr,
       "cmd=handlelock&url=/a.html&lock=0" + crlf, documentScript, 0, 0},
      {"handlelock keeps the version",
       [](SiteTestClient& c, Host) { return c.handlelock("/a.html,1.3", 1); }, nullptr,
       "cmd=handlelock&url=/a.html,1.3&lock=1" + crlf, documentScript, 0, 0},
      {"handlelock without url", [](SiteTestClient& c, Host) { return c.handlelock("", 1); }, "u1",
       "", documentScript, -1, 206},
      {"handlelock with null url", [](SiteTestClient& c, Host) { return c.handlelock(nullptr, 1); },
       nullptr, "", documentScript, -1, 206},
      {"breaklock", [](SiteTestClient& c, Host) { return c.breaklock("/a.html"); }, "u1",
       "cmd=updatedb&breaklock=1&url=/a.html&usr=u1" + crlf, databaseScript, 0, 0},
      {"breaklock keeps a leading host and the version",
       [](SiteTestClient& c, Host h) { return c.breaklock((h + "/a.html,1.3").c_str()); }, nullptr,
       "cmd=updatedb&breaklock=1&url={host}/a.html,1.3" + crlf, databaseScript, 0, 0},
      {"breaklock without url", [](SiteTestClient& c, Host) { return c.breaklock(""); }, nullptr,
       "", databaseScript, -1, 206},
      {"breaklock with null url", [](SiteTestClient& c, Host) { return c.breaklock(nullptr); },
       "u1", "", databaseScript, -1, 206},
  });
}

TEST(ZVlocks, RefusedLockReportsTheServerError) {
  // The server answers with a ZV_ERROR line. The call fails, and the number between the first two
  // colons, 17, becomes the error number.
  SiteExchange exchange =
      runSiteOperation([](SiteTestClient& c, Host) { return c.handlelock("/a.html", 1); }, "u1",
                       "ZV_ERROR:17:locked by u2\r\n");
  EXPECT_EQ(exchange.result, -1);
  EXPECT_EQ(exchange.errorNumber, 17);
}

}  // namespace
