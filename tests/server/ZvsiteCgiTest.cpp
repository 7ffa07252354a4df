// zvsite as the CGI program a web server starts: one request's environment
// and body in, the CGI reply out.
#include <gtest/gtest.h>

#include <string>

#include "server/store/Site.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

const std::string zero(1, '\0');

// zelvion.cgi's reply to `body` with CONTENT_LENGTH `length`, without its CGI header.
std::string runCgi(const std::string& siteDir, const std::string& length, const std::string& body) {
  std::string reply = ZvsiteServer::cgi(siteDir, length, body).out;
  size_t header = reply.find("\r\n\r\n");
  return header == std::string::npos ? "no CGI header in: " + reply : reply.substr(header + 4);
}

}  // namespace

TEST(ZvsiteCgi, ABodyCutShortIsRefusedNotCheckedIn) {
  TempDir tmp("zv-cgi");
  std::string dir = tmp.file("site"), why;
  ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
  std::string whole =
      "cmd=put&url=/index.html&usr=u1&msg=cut&content=<p>all of it</p>" + zero + "\r\n";
  std::string cut = whole.substr(0, whole.find("</p>"));
  EXPECT_EQ(runCgi(dir, std::to_string(whole.size()), cut),
            "ZV_ERROR:400:the request body ended after " + std::to_string(cut.size()) + " of its " +
                std::to_string(whole.size()) + " bytes\r\n");
  std::string log = "cmd=getvcslog&url=/index.html\r\n";
  EXPECT_EQ(runCgi(dir, std::to_string(log.size()), log).substr(0, 4), "1.1\t");
  EXPECT_EQ(runCgi(dir, std::to_string(whole.size()), whole), "1.2\n");
}
