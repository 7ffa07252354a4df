// zvsite as the CGI program a web server starts: one request's environment
// and body in, the CGI reply out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// What a page in a browser can make a request carry, refused before the
// command is read; the library's own requests pass.
TEST(ZvsiteCgi, RequestsABrowserPageCanSendAreRefused) {
  TempDir tmp("zv-cgi");
  std::string dir = tmp.file("site"), why;
  ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
  std::string put = "cmd=put&url=/index.html&usr=eve&msg=x&content=<p>replaced</p>";
  std::string length = std::to_string(put.size());
  struct Case {
    std::vector<std::string> environment;
    std::string reply;
  } cases[] = {
      // What a text/plain form on any web page sends.
      {{"CONTENT_TYPE=text/plain", "HTTP_ORIGIN=null"},
       "ZV_ERROR:403:a request from a web page (it carries an Origin header) is refused\r\n"},
      {{"CONTENT_TYPE=text/plain"},
       "ZV_ERROR:403:commands are sent with Content-Type: application/x-zelvion, not "
       "text/plain\r\n"},
      {{"CONTENT_TYPE=application/x-www-form-urlencoded"},
       "ZV_ERROR:403:commands are sent with Content-Type: application/x-zelvion, not "
       "application/x-www-form-urlencoded\r\n"},
      {{"CONTENT_TYPE"},
       "ZV_ERROR:403:commands are sent with Content-Type: application/x-zelvion, not without "
       "one\r\n"},
      {{"HTTP_ORIGIN=http://evil.example"},
       "ZV_ERROR:403:a request from a web page (it carries an Origin header) is refused\r\n"},
      {{"HTTP_ORIGIN=null"},
       "ZV_ERROR:403:a request from a web page (it carries an Origin header) is refused\r\n"},
      {{"HTTP_SEC_FETCH_SITE=cross-site"},
       "ZV_ERROR:403:a request from a web page (Sec-Fetch-Site: cross-site) is refused\r\n"},
      {{"HTTP_SEC_FETCH_SITE=Same-Site"},
       "ZV_ERROR:403:a request from a web page (Sec-Fetch-Site: same-site) is refused\r\n"},
      // DNS rebinding: a name of the attacker's that resolves to 127.0.0.1.
      {{"HTTP_HOST=evil.example:8080", "SERVER_ADDR=127.0.0.1"},
       "ZV_ERROR:403:the Host evil.example:8080 is not a name of this server (zvsite serve "
       "--host-name adds one)\r\n"},
      {{"HTTP_HOST=127.0.0.1.evil.example", "SERVER_ADDR=127.0.0.1"},
       "ZV_ERROR:403:the Host 127.0.0.1.evil.example is not a name of this server (zvsite serve "
       "--host-name adds one)\r\n"},
      {{"HTTP_HOST"}, "ZV_ERROR:403:the request names no Host\r\n"},
      {{"HTTP_HOST=localhost:8080", "ZVSITE_HOSTS=127.0.0.1 site.example"},
       "ZV_ERROR:403:the Host localhost:8080 is not a name of this server (zvsite serve "
       "--host-name adds one)\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment.front());
    std::string reply = ZvsiteServer::cgi(dir, length, put, c.environment).out;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.reply);
  }
  std::string log = "cmd=getvcslog&url=/index.html\r\n";
  std::string history = runCgi(dir, std::to_string(log.size()), log);
  EXPECT_EQ(history.find("\n1.2\t"), std::string::npos) << history;
  EXPECT_EQ(history.substr(0, 4), "1.1\t") << history;

  std::string getlog = "cmd=getvcslog&url=/index.html";
  std::vector<std::string> passing[] = {
      {"HTTP_HOST=localhost:8080"},
      {"HTTP_HOST=LOCALHOST."},
      {"HTTP_HOST=127.0.0.1:8080", "SERVER_ADDR=127.0.0.1"},
      {"HTTP_HOST=[::1]:8080", "SERVER_ADDR=::1"},
      {"HTTP_HOST=site.example", "ZVSITE_HOSTS=127.0.0.1 site.example"},
      {"HTTP_HOST=Site.Example:80", "ZVSITE_HOSTS=127.0.0.1 site.example"},
      {"HTTP_HOST=anything.example", "ZVSITE_HOSTS=*"},
      {"CONTENT_TYPE=Application/X-Zelvion; charset=binary"},
      {"HTTP_SEC_FETCH_SITE=same-origin"},
      {"HTTP_SEC_FETCH_SITE=none"},
  };
  for (const std::vector<std::string>& environment : passing) {
    SCOPED_TRACE(environment.back());
    std::string reply =
        ZvsiteServer::cgi(dir, std::to_string(getlog.size()), getlog, environment).out;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4, 4), "1.1\t") << reply;
  }
}
