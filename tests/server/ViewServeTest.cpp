#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/CommandOutput.h"
#include "tests/support/ZvsiteServer.h"

namespace {

// The whole HTTP reply (head and body) curl got for `arguments`.
std::string curl(const std::string& arguments) {
  return runCommand("curl -s -i --max-time 30 " + arguments).text;
}

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

// The view under lighttpd, as `zvsite serve` sets it up: behind the same
// password as the commands, under FastCGI and plain CGI.
class ViewServeTest : public ::testing::TestWithParam<bool> {};

TEST_P(ViewServeTest, TheViewIsServedBehindTheCommandsPasswordAndOnlyReads) {
  ZvsiteServer::Options options;
  options.cgi = GetParam();
  options.users = {{"alice", "secret-1"}};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  std::string view = "http://" + server.host() + "/cgi-bin/zvview.cgi/";

  EXPECT_TRUE(startsWith(curl("'" + view + "'"), "HTTP/1.1 401")) << server.log();
  std::string page = curl("-u alice:secret-1 '" + view + "?page=tree'");
  ASSERT_TRUE(startsWith(page, "HTTP/1.1 200")) << page << server.log();
  EXPECT_NE(page.find("\r\nContent-Security-Policy: default-src 'none';"), std::string::npos);
  EXPECT_NE(page.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(page.find("<bdi>index.html</bdi>"), std::string::npos);

  std::string style = curl("-u alice:secret-1 '" + view + "?page=style'");
  EXPECT_NE(style.find("\r\nContent-Type: text/css; charset=utf-8\r\n"), std::string::npos);

  std::string posted = curl("-u alice:secret-1 --data 'cmd=init' '" + view + "'");
  EXPECT_TRUE(startsWith(posted, "HTTP/1.1 405")) << posted;
  EXPECT_NE(posted.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
  EXPECT_EQ(server.sanitizerReports(), "");
}

INSTANTIATE_TEST_SUITE_P(Fronts, ViewServeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Cgi" : "FastCgi";
                         });
