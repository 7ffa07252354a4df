#include <gtest/gtest.h>

#include "tests/client/ZVsiteTestSupport.h"

namespace {

TEST(ZVmoves, PostTheirBodiesByteForByte) {
  std::string crlf = "\r\n";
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
       [](SiteTestClient& c, Host h) { return c.mv((h + "/a.html").c_str(), "/b c=d%+.html,1", 1); },
       nullptr, "cmd=copy&url={host}/a.html&newurl=/b c=d%+.html,1", documentScript, 0, 0},
      {"mv without url", [](SiteTestClient& c, Host) { return c.mv(nullptr, "/b.html", 1); },
       nullptr, "", documentScript, -1, 206},
      {"mv without new url", [](SiteTestClient& c, Host) { return c.mv("/a.html", "", 0); },
       nullptr, "", documentScript, -1, 206},
  });
}

}  // namespace
