/*
 * Checks initDB, which posts one database command to the database script on the host it is passed.
 * The table pins each posted body byte for byte through checkCommandTable. The other two tests
 * show that the call neither needs nor changes the configured site and user.
 */
#include <gtest/gtest.h>

#include "tests/client/ZVsiteTestSupport.h"

namespace {

// Keys appear in a fixed order (cmd, svr, zvsvr, vcs, mode, usr, log, dirskip, homepgs, email) and
// the body ends in CRLF. The arguments run svr, host, suffix, vcs, log, dirskip, homepgs, usr,
// email, mode.
TEST(ZVsitedb, InitDBPostsItsBodyByteForByte) {
  std::string crlf = "\r\n";
  checkCommandTable({
      {"optional keys left out when missing",
       [](SiteTestClient& c, Host h) {
         // Null or empty optional values drop their key, and the configured user name never
         // becomes usr.
         return c.initDB("w1", h.c_str(), "/", 1, "yes", "", "/index.html", nullptr, "", 0);
       },
       "configured",
       "cmd=initdb&svr=w1&zvsvr={host}&vcs=1&mode=0&log=yes&homepgs=/index.html" + crlf,
       databaseScript, 0, 0},
      {"every optional key in order",
       [](SiteTestClient& c, Host h) {
         // Negative vcs and mode values are written with their sign.
         return c.initDB("w1", h.c_str(), "/", -2, "no", "/tmp;/old", "/a.html;/b.html", "root",
                         "a@b.c", -7);
       },
       nullptr,
       "cmd=initdb&svr=w1&zvsvr={host}&vcs=-2&mode=-7&usr=root&log=no&dirskip=/tmp;/old"
       "&homepgs=/a.html;/b.html&email=a@b.c" +
           crlf,
       databaseScript, 0, 0},
      {"missing svr keeps its key",
       [](SiteTestClient& c, Host h) {
         // svr is not optional: a null value still writes "svr=".
         return c.initDB(nullptr, h.c_str(), "/", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                         1);
       },
       nullptr, "cmd=initdb&svr=&zvsvr={host}&vcs=0&mode=1" + crlf, databaseScript, 0, 0},
      {"missing suffix ends the URL with a slash",
       [](SiteTestClient& c, Host h) {
         return c.initDB("w", h.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                         0);
       },
       nullptr, "cmd=initdb&svr=w&zvsvr={host}&vcs=0&mode=0" + crlf, databaseScript, 0, 0},
      {"empty suffix ends the URL with a slash",
       [](SiteTestClient& c, Host h) {
         return c.initDB("w", h.c_str(), "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
       },
       nullptr, "cmd=initdb&svr=w&zvsvr={host}&vcs=0&mode=0" + crlf, databaseScript, 0, 0},
      {"own suffix",
       [](SiteTestClient& c, Host h) {
         // The suffix follows the script name directly, with no slash added.
         return c.initDB("w", h.c_str(), "?site=x", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                         0);
       },
       nullptr, "cmd=initdb&svr=w&zvsvr={host}&vcs=0&mode=0" + crlf, "/cgi-bin/zvdbf.cgi?site=x", 0,
       0},
      {"null host",
       [](SiteTestClient& c, Host) {
         // A null host fails with -1 and error 206 before anything is posted.
         return c.initDB("w", nullptr, "/", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
       },
       nullptr, "", databaseScript, -1, 206},
      {"empty host never falls back to the configured one",
       [](SiteTestClient& c, Host) {
         // An empty host fails the same way, and the configured server is not used in its place.
         return c.initDB("w", "", "/", 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
       },
       nullptr, "", databaseScript, -1, 206},
  });
}

// Two separate servers show where each request goes: initDB must reach only the database one and
// leave serverHost and userName as set() made them.
TEST(ZVsitedb, InitDBLeavesTheConfiguredSiteAlone) {
  LoopbackServer database;
  database.replyAlways(LoopbackReply::ok("done\n"));
  LoopbackServer site;
  site.replyAlways(LoopbackReply::ok("tree\n"));
  SiteTestClient client;
  client.set(site.authority().c_str(), "/s/", "u1", nullptr, nullptr, nullptr);
  ASSERT_EQ(client.initDB("w", database.authority().c_str(), "/", 0, nullptr, nullptr, nullptr,
                          "admin", nullptr, 0),
            0);
  // The tree request still goes to the configured site with its "/s/" suffix.
  ASSERT_EQ(client.getTreeData(nullptr), 0);
  ASSERT_EQ(database.requests().size(), 1u);
  EXPECT_EQ(database.requests()[0].body,
            "cmd=initdb&svr=w&zvsvr=" + database.authority() + "&vcs=0&mode=0&usr=admin\r\n");
  ASSERT_EQ(site.requests().size(), 1u);
  EXPECT_EQ(site.requests()[0].target, "/cgi-bin/zelvion.cgi/s/");
  EXPECT_EQ(std::string(client.serverHost), site.authority());
  EXPECT_EQ(std::string(client.userName), "u1");
}

// set() is never called, so initDB runs on its arguments alone; it keeps the reply and leaves
// serverHost null.
TEST(ZVsitedb, InitDBWorksOnAnUnconfiguredClient) {
  LoopbackServer database;
  database.reply(200, "done\n");
  SiteTestClient client;
  EXPECT_EQ(client.initDB("w", database.authority().c_str(), nullptr, 3, nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0),
            0);
  EXPECT_EQ(client.replyText(), "done\n");
  EXPECT_EQ(client.serverHost, nullptr);
}

}  // namespace
