// The operation frame: values travel unencoded, so a value that would add a
// key ("&") or a line (CR, LF) to the command is refused before any request.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/ZVsiteTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Each value carries one way to add to the command: a bare "&", a second cmd key, CRLF, a lone CR
// and a lone LF.
const char* const hostile[] = {"/Q&A.html", "/a.html&cmd=remove&all=1", "/a\r\nb.html",
                               "/a\rb.html", "/a\nb.html"};

// The local file gives put and get-with-file a real source, so that only the hostile value can
// cause a refusal.
TEST(ZVframe, ValuesThatWouldChangeTheCommandAreRefused) {
  TempDir tmp("zvframe");
  ASSERT_TRUE(tmp.made());
  const std::string local = tmp.file("local.html");
  ASSERT_TRUE(writeFile(local, "<p>x</p>"));
  const char* file = local.c_str();
  using Operation = std::function<int(SiteTestClient&, const char*)>;
  // Each entry puts the hostile value into one argument slot. Paired entries (rename, mv,
  // getDiffData, initDB) cover each slot of the same call separately.
  const std::vector<std::pair<const char*, Operation>> operations = {
      {"get",
       [](SiteTestClient& c, const char* v) { return c.get(v, nullptr, nullptr, "m", 0, 0); }},
      {"get with a local file",
       [file](SiteTestClient& c, const char* v) { return c.get(v, file, nullptr, nullptr, 0, 0); }},
      {"put", [file](SiteTestClient& c, const char* v) { return c.put(v, file, "m"); }},
      {"handlelock", [](SiteTestClient& c, const char* v) { return c.handlelock(v, 1); }},
      {"breaklock", [](SiteTestClient& c, const char* v) { return c.breaklock(v); }},
      {"remove", [](SiteTestClient& c, const char* v) { return c.remove(v, 0); }},
      {"rename", [](SiteTestClient& c, const char* v) { return c.rename(v, "/b.html"); }},
      {"rename's new name",
       [](SiteTestClient& c, const char* v) { return c.rename("/b.html", v); }},
      {"mv", [](SiteTestClient& c, const char* v) { return c.mv(v, "/b.html", 0); }},
      {"mv's new name", [](SiteTestClient& c, const char* v) { return c.mv("/b.html", v, 1); }},
      {"validate", [](SiteTestClient& c, const char* v) { return c.validate(v, nullptr, 1); }},
      {"getMetaData", [](SiteTestClient& c, const char* v) { return c.getMetaData(v, 310); }},
      {"getTreeData", [](SiteTestClient& c, const char* v) { return c.getTreeData(v); }},
      {"getHyperTreeData", [](SiteTestClient& c, const char* v) { return c.getHyperTreeData(v); }},
      {"getLogData", [](SiteTestClient& c, const char* v) { return c.getLogData(v); }},
      {"getDiffData",
       [](SiteTestClient& c, const char* v) {
         // getDiffData takes "path,version" as one string. Here the value is the path part, and in
         // the next entry it is the version part.
         return c.getDiffData((std::string(v) + ",1.2").c_str());
       }},
      {"getDiffData's version",
       [](SiteTestClient& c, const char* v) {
         return c.getDiffData((std::string("/a.html,") + v).c_str());
       }},
      {"initDB's user",
       [](SiteTestClient& c, const char* v) {
         // The server address is never contacted, because the tests expect no request once a value
         // is refused.
         return c.initDB("w", "127.0.0.1:1", "/", 0, nullptr, nullptr, nullptr, v, nullptr, 0);
       }},
      {"initDB's log",
       [](SiteTestClient& c, const char* v) {
         return c.initDB("w", "127.0.0.1:1", "/", 0, v, nullptr, nullptr, nullptr, nullptr, 0);
       }},
      {"initDB's e-mail",
       [](SiteTestClient& c, const char* v) {
         return c.initDB("w", "127.0.0.1:1", "/", 0, nullptr, nullptr, nullptr, nullptr, v, 0);
       }},
  };
  for (const auto& operation : operations) {
    for (const char* value : hostile) {
      SCOPED_TRACE(std::string(operation.first) + ": " + value);
      // The clean user "u1" makes the value the only thing that can be refused.
      SiteExchange exchange = runSiteOperation(
          [&](SiteTestClient& c, Host) { return operation.second(c, value); }, "u1");
      // A refusal is -1 with error 206, raised before any request reaches the server.
      EXPECT_EQ(exchange.result, -1);
      EXPECT_EQ(exchange.errorNumber, 206);
      EXPECT_TRUE(exchange.requests.empty());
    }
  }
}

// A user name is checked by the operations that send it, and only by them.
TEST(ZVframe, AUserNameThatWouldChangeTheCommandIsRefusedWhereItIsSent) {
  // sendsUser marks operations whose request carries the user name, so only those should reject
  // it.
  struct Case {
    const char* name;
    std::function<int(SiteTestClient&, Host)> operation;
    bool sendsUser;
  };
  const Case cases[] = {
      {"init",
       [](SiteTestClient& c, Host h) {
         return c.init("site", h.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
       },
       true},
      {"handlelock", [](SiteTestClient& c, Host) { return c.handlelock("/a.html", 1); }, true},
      {"breaklock", [](SiteTestClient& c, Host) { return c.breaklock("/a.html"); }, true},
      {"remove", [](SiteTestClient& c, Host) { return c.remove("/a.html", 0); }, true},
      {"mv", [](SiteTestClient& c, Host) { return c.mv("/a.html", "/b.html", 0); }, true},
      {"rename", [](SiteTestClient& c, Host) { return c.rename("/a.html", "/b.html"); }, false},
      {"getTreeData", [](SiteTestClient& c, Host) { return c.getTreeData(nullptr); }, false},
  };
  // One name adds a cmd key and the other adds a line.
  for (const char* user : {"u&cmd=remove", "u\r\nx"}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + " with user " + user);
      SiteExchange exchange = runSiteOperation(k.operation, user);
      EXPECT_EQ(exchange.result, k.sendsUser ? -1 : 0);
      EXPECT_EQ(exchange.errorNumber, k.sendsUser ? 206 : 0);
      // Operations that do not send the user go ahead with exactly one request despite the bad
      // name.
      EXPECT_EQ(exchange.requests.size(), k.sendsUser ? 0u : 1u);
    }
  }
}

// Log messages keep their own cleaning: "=" and "&" become spaces, line ends
// travel.
TEST(ZVframe, LogMessagesAreCleanedNotRefused) {
  TempDir tmp("zvframe");
  ASSERT_TRUE(tmp.made());
  const std::string local = tmp.file("local.gif");
  ASSERT_TRUE(writeFile(local, "x"));
  // A null user, so only the log message can change the body.
  SiteExchange exchange = runSiteOperation(
      [&](SiteTestClient& c, Host) { return c.put("/a.gif", local.c_str(), "a=b&c\r\nd"); },
      nullptr);
  ASSERT_EQ(exchange.result, 0);
  ASSERT_EQ(exchange.requests.size(), 1u);
  // "a=b&c\r\nd" arrives as "a b c\r\nd": "=" and "&" become spaces, CR LF stays, and the body
  // goes on with the next key. The 37 characters cover up to the fmode key.
  EXPECT_EQ(exchange.requests[0].body.substr(0, 37), "cmd=put&url=/a.gif&msg=a b c\r\nd&fmode");
}

}  // namespace
