// The transport against a real web server: requests reach a CGI program
// intact, and every reply framing lighttpd uses comes back byte-exact.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/HytExchange.h"
#include "tests/support/LighttpdServer.h"
#include "transport/Hyt.h"

namespace {

// Reports what the request looked like to the program, then echoes its body;
// with ?length the reply carries a Content-Length and only the body.
const char* const echoCgi =
    "#!/bin/sh\n"
    "printf 'Content-Type: application/octet-stream\\r\\n'\n"
    "if [ \"$QUERY_STRING\" = length ]; then\n"
    "  printf 'Content-Length: %s\\r\\n\\r\\n' \"$CONTENT_LENGTH\"\n"
    "  exec cat\n"
    "fi\n"
    "printf '\\r\\n'\n"
    "printf 'method=%s\\nauth=%s\\nagent=%s\\naccept=%s\\ntype=%s\\nlength=%s\\n' \\\n"
    "  \"$REQUEST_METHOD\" \"$HTTP_AUTHORIZATION\" \"$HTTP_USER_AGENT\" \"$HTTP_ACCEPT\" \\\n"
    "  \"$CONTENT_TYPE\" \"$CONTENT_LENGTH\"\n"
    "exec cat\n";

// Each test builds its own server; startServer skips the test when lighttpd is absent.
class HytLighttpd : public ::testing::Test {
 protected:
  void startServer(LighttpdServer& web) {
    // GTEST_SKIP only leaves this helper, so each test checks IsSkipped() and returns on its own.
    if (!LighttpdServer::installed()) GTEST_SKIP() << "lighttpd is not installed";
    web.addCgi("echo.cgi", echoCgi);
    ASSERT_TRUE(web.start()) << web.errorLog();
  }
};

}  // namespace

TEST_F(HytLighttpd, PostWithBodyAndAuthorizationReachesTheProgramIntact) {
  LighttpdServer web;
  startServer(web);
  if (IsSkipped()) return;
  std::string body = patternBytes(100000);
  HytAttrs attrs(nullptr);
  // HytBasicAuth's result is released with delete[]; the store keeps its own copy, as HytAttrsTest
  // checks, so the result can be freed right after storing.
  char* auth = HytBasicAuth("anna", "s3cret:x");
  attrs.StoreHeader(HytUserAgent, "VEK Zelvion/1.0");
  attrs.StoreHeader(HytAccept, "*/*");
  attrs.StoreHeader(HytAuthorization, auth);
  attrs.StoreHeader(HytContentType, "application/x-zelvion");
  // The declared length is what the script later prints as length=100000.
  attrs.StoreHeader(HytContentLength, static_cast<long>(body.size()));
  delete[] auth;
  Hyt hyt;
  HytOutcome out = hytExchange(hyt, web.url("/cgi-bin/echo.cgi"), body, 8192, 8191, &attrs);
  ASSERT_TRUE(out.ok) << out.failure;
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.length, -1) << "expected a chunked reply";
  // The script's report as it should look: each stored header arrives under its CGI variable, and
  // the authorization arrives exactly as HytBasicAuth built it.
  std::string facts =
      "method=POST\nauth=Basic YW5uYTpzM2NyZXQ6eA==\nagent=VEK Zelvion/1.0\naccept=*/*\n"
      "type=application/x-zelvion\nlength=100000\n";
  // First the report, then the echoed body byte for byte.
  ASSERT_EQ(out.body.size(), facts.size() + body.size());
  EXPECT_EQ(out.body.substr(0, facts.size()), facts);
  EXPECT_TRUE(out.body.substr(facts.size()) == body);
}

TEST_F(HytLighttpd, GetWithoutBody) {
  LighttpdServer web;
  startServer(web);
  if (IsSkipped()) return;
  Hyt hyt;
  HytOutcome out = hytExchange(hyt, web.url("/cgi-bin/echo.cgi"));
  ASSERT_TRUE(out.ok) << out.failure;
  // With nothing stored, the header variables are empty and the reported length is 0.
  EXPECT_EQ(out.body, "method=GET\nauth=\nagent=\naccept=\ntype=\nlength=0\n");
}

TEST_F(HytLighttpd, SeveralMegabytesInEveryFramingByteExact) {
  LighttpdServer web;
  startServer(web);
  if (IsSkipped()) return;
  std::string body = patternBytes(4 * 1024 * 1024 + 5);
  web.addFile("big.bin", body);
  Hyt hyt;

  // ?length makes the script send a Content-Length and only the echoed body.
  HytOutcome fixed = hytExchange(hyt, web.url("/cgi-bin/echo.cgi?length"), body);
  ASSERT_TRUE(fixed.ok) << fixed.failure;
  EXPECT_EQ(fixed.length, static_cast<long>(body.size()));
  EXPECT_TRUE(fixed.body == body);

  // A static file served directly by lighttpd, with a Content-Length.
  HytOutcome file = hytExchange(hyt, web.url("/big.bin"));
  ASSERT_TRUE(file.ok) << file.failure;
  EXPECT_EQ(file.length, static_cast<long>(body.size()));
  EXPECT_TRUE(file.body == body);

  HytOutcome chunked = hytExchange(hyt, web.url("/cgi-bin/echo.cgi"), body, 8192, 8191);
  ASSERT_TRUE(chunked.ok) << chunked.failure;
  EXPECT_EQ(chunked.length, -1);
  // Without ?length the report precedes the echo, so only the tail is compared.
  ASSERT_GT(chunked.body.size(), body.size());
  EXPECT_TRUE(chunked.body.substr(chunked.body.size() - body.size()) == body);
}

TEST_F(HytLighttpd, CloseDelimitedReplyByteExact) {
  LighttpdServer web(true);
  startServer(web);
  if (IsSkipped()) return;
  std::string body = patternBytes(3 * 1024 * 1024 + 1);
  Hyt hyt;
  HytOutcome out = hytExchange(hyt, web.url("/cgi-bin/echo.cgi"), body, 8192, 8191);
  ASSERT_TRUE(out.ok) << out.failure;
  // No length is known, and the echo is again the tail after the report.
  EXPECT_EQ(out.length, -1);
  ASSERT_GT(out.body.size(), body.size());
  EXPECT_TRUE(out.body.substr(out.body.size() - body.size()) == body);
}
