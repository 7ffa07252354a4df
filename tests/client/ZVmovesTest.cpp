/*
 * Checks the bodies that remove, rename and mv (which sends copy or mv) post; the optional base
 * version they carry; and that a base set with setBaseVersion applies to one operation only. The
 * first two tests feed rows to checkCommandTable as the other site tests do. The last one sets a
 * base and runs a first operation on a client, then a rename on the same client, and checks that
 * the rename's body carries no base.
 */
#include <gtest/gtest.h>

#include "tests/client/ZVsiteTestSupport.h"

namespace {

TEST(ZVmoves, PostTheirBodiesByteForByte) {
  std::string crlf = "\r\n";
  // The bodies differ by command. remove ends with CRLF, puts all last and passes even -3 through.
  // rename never sends usr and has no line end. mv sends cmd=copy for mode 1 and cmd=mv for 0 and
  // 2, with no line end. remove and rename strip a leading host, but mv leaves both URLs as given.
  checkCommandTable({
      {"remove all with user", [](SiteTestClient& c, Host) { return c.remove("/a.html", 1); }, "u1",
       "cmd=remove&url=/a.html&usr=u1&all=1" + crlf, documentScript, 0, 0},
      {"remove without user", [](SiteTestClient& c, Host) { return c.remove("/a.html", 0); },
       nullptr, "cmd=remove&url=/a.html&all=0" + crlf, documentScript, 0, 0},
      {"remove negative all", [](SiteTestClient& c, Host) { return c.remove("/a.html", -3); },
       nullptr, "cmd=remove&url=/a.html&all=-3" + crlf, documentScript, 0, 0},
      {"remove drops a leading host, keeps the version",
       [](SiteTestClient& c, Host h) { return c.remove((h + "/a.html,1.2").c_str(), 0); }, nullptr,
       "cmd=remove&url=/a.html,1.2&all=0" + crlf, documentScript, 0, 0},
      {"remove without url", [](SiteTestClient& c, Host) { return c.remove(nullptr, 1); }, nullptr,
       "", documentScript, -1, 206},
      {"rename has no user key and no line end",
       [](SiteTestClient& c, Host) { return c.rename("/a.html", "/b.html"); }, "u1",
       "cmd=rename&url=/a.html&newurl=/b.html", documentScript, 0, 0},
      {"rename drops leading hosts",
       [](SiteTestClient& c, Host h) {
         return c.rename((h + "/a.html").c_str(), (h + "/b.html").c_str());
       },
       nullptr, "cmd=rename&url=/a.html&newurl=/b.html", documentScript, 0, 0},
      {"rename without url", [](SiteTestClient& c, Host) { return c.rename("", "/b.html"); },
       nullptr, "", documentScript, -1, 206},
      {"rename without new url",
       [](SiteTestClient& c, Host) { return c.rename("/a.html", nullptr); }, nullptr, "",
       documentScript, -1, 206},
      {"mv copies with mode 1",
       [](SiteTestClient& c, Host) { return c.mv("/a.html", "/d/a.html", 1); }, "u1",
       "cmd=copy&url=/a.html&newurl=/d/a.html&usr=u1", documentScript, 0, 0},
      {"mv moves with mode 0",
       [](SiteTestClient& c, Host) { return c.mv("/a.html", "/d/a.html", 0); }, nullptr,
       "cmd=mv&url=/a.html&newurl=/d/a.html", documentScript, 0, 0},
      {"mv moves with mode 2",
       [](SiteTestClient& c, Host) { return c.mv("/a.html", "/d/a.html", 2); }, "u1",
       "cmd=mv&url=/a.html&newurl=/d/a.html&usr=u1", documentScript, 0, 0},
      {"mv keeps URLs unchanged",
       [](SiteTestClient& c, Host h) {
         // Spaces, '=', '%', '+' and a ",1" suffix all travel unencoded in newurl.
         return c.mv((h + "/a.html").c_str(), "/b c=d%+.html,1", 1);
       },
       nullptr, "cmd=copy&url={host}/a.html&newurl=/b c=d%+.html,1", documentScript, 0, 0},
      {"mv without url", [](SiteTestClient& c, Host) { return c.mv(nullptr, "/b.html", 1); },
       nullptr, "", documentScript, -1, 206},
      {"mv without new url", [](SiteTestClient& c, Host) { return c.mv("/a.html", "", 0); },
       nullptr, "", documentScript, -1, 206},
  });
}

TEST(ZVmoves, CarryASetBaseVersionAsTheirLastKeyBeforeAll) {
  std::string crlf = "\r\n";
  // Wraps an operation so that setBaseVersion runs first on the same client, inside the operation
  // that checkCommandTable runs.
  auto based = [](const char* version, std::function<int(SiteTestClient&)> op) {
    return [version, op](SiteTestClient& c, Host) {
      c.setBaseVersion(version);
      return op(c);
    };
  };
  // base follows usr and comes before all for remove, and it ends the body for rename, mv and
  // copy. An empty or null base adds nothing. A base holding '&' or CRLF fails with 206 before any
  // request.
  checkCommandTable({
      {"remove puts base before all",
       based("1.2", [](SiteTestClient& c) { return c.remove("/a.html", 1); }), "u1",
       "cmd=remove&url=/a.html&usr=u1&base=1.2&all=1" + crlf, documentScript, 0, 0},
      {"rename ends with base",
       based("1.10", [](SiteTestClient& c) { return c.rename("/a.html", "/b.html"); }), "u1",
       "cmd=rename&url=/a.html&newurl=/b.html&base=1.10", documentScript, 0, 0},
      {"mv ends with base after the user",
       based("1.3", [](SiteTestClient& c) { return c.mv("/a.html", "/d/a.html", 0); }), "u1",
       "cmd=mv&url=/a.html&newurl=/d/a.html&usr=u1&base=1.3", documentScript, 0, 0},
      {"copy carries base too",
       based("1.3", [](SiteTestClient& c) { return c.mv("/a.html", "/d/a.html", 1); }), nullptr,
       "cmd=copy&url=/a.html&newurl=/d/a.html&base=1.3", documentScript, 0, 0},
      {"an empty base sends no key",
       based("", [](SiteTestClient& c) { return c.remove("/a.html", 0); }), nullptr,
       "cmd=remove&url=/a.html&all=0" + crlf, documentScript, 0, 0},
      {"a null base sends no key",
       based(nullptr, [](SiteTestClient& c) { return c.rename("/a.html", "/b.html"); }), nullptr,
       "cmd=rename&url=/a.html&newurl=/b.html", documentScript, 0, 0},
      {"a base that would add a key is refused",
       based("1.2&all=1", [](SiteTestClient& c) { return c.remove("/a.html", 0); }), nullptr, "",
       documentScript, -1, 206},
      {"a base holding a line end is refused",
       based("1.2\r\n", [](SiteTestClient& c) { return c.mv("/a.html", "/b.html", 0); }), nullptr,
       "", documentScript, -1, 206},
  });
}

// The base speaks for one operation, whatever becomes of it.
TEST(ZVmoves, BaseVersionIsForgottenAfterEachOperation) {
  // `first` runs with base 1.2 set. `reply` is the server's answer passed to runSiteOperation.
  struct Case {
    const char* name;
    std::function<int(SiteTestClient&)> first;
    std::string reply;
  };
  const std::string refused = "ZV_ERROR:412:out of date\r\n";
  // The first operation may be sent; refused for a null new URL; refused by the value check
  // because of the '&' in its URL; one that takes no base; or one the server refuses with
  // ZV_ERROR:412.
  std::vector<Case> cases = {
      {"after a sent change", [](SiteTestClient& c) { return c.remove("/a.html", 0); }, "OK\n"},
      {"after one refused before sending",
       [](SiteTestClient& c) { return c.rename("/a.html", nullptr); }, "OK\n"},
      {"after a value check refusal",
       [](SiteTestClient& c) { return c.mv("/a&b.html", "/b.html", 0); }, "OK\n"},
      {"after an operation that takes no base",
       [](SiteTestClient& c) { return c.handlelock("/a.html", 1); }, "OK\n"},
      {"after the server refused it", [](SiteTestClient& c) { return c.remove("/a.html", 0); },
       refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SiteExchange exchange = runSiteOperation(
        [&c](SiteTestClient& client, Host) {
          client.setBaseVersion("1.2");
          // The first operation's result is ignored: whatever it returned, the base must be gone
          // before the rename.
          c.first(client);
          return client.rename("/a.html", "/b.html");
        },
        nullptr, c.reply);
    ASSERT_FALSE(exchange.requests.empty());
    // The rename is the last request sent, and its body has no &base=, so the base did not outlive
    // the first operation.
    EXPECT_EQ(exchange.requests.back().body, "cmd=rename&url=/a.html&newurl=/b.html");
  }
}

}  // namespace
