/*
 * Checks validate(url, localPath, vtype). Without a local file it posts the URL's site path and
 * type; with one it also appends the file's bytes. Unreadable files or a missing URL fail before
 * any request is made. The fixture gives each test a temporary directory and a local.html path
 * inside it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/client/ZVsiteTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

class ZVvalidate : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.made()); }
  void writeLocal(const std::string& bytes) { ASSERT_TRUE(writeFile(path, bytes)); }

  TempDir tmp{"zvvalidate"};
  const std::string dir = tmp.path();
  const std::string path = tmp.file("local.html");
};

// The body is "cmd=validate&url=path&vtype=N" plus CRLF. For a local file it then adds
// "&content=", the raw bytes, a NUL and CRLF. A configured user adds no key.
TEST_F(ZVvalidate, PostsItsBodyByteForByte) {
  writeLocal("abc");
  std::string crlf = "\r\n";
  std::string local = path;
  checkCommandTable({
      {"site copy", [](SiteTestClient& c, Host) { return c.validate("/a.html", nullptr, 2); }, "u1",
       "cmd=validate&url=/a.html&vtype=2" + crlf, documentScript, 0, 0},
      {"empty local path validates the site copy",
       [](SiteTestClient& c, Host) { return c.validate("/a.html", "", -1); }, nullptr,
       "cmd=validate&url=/a.html&vtype=-1" + crlf, documentScript, 0, 0},
      {"drops a leading host, keeps the version",
       [](SiteTestClient& c, Host h) {
         // The temporary string lives until validate returns, so its c_str() stays valid for the
         // whole call.
         return c.validate((h + "/a.html,1.3").c_str(), nullptr, 0);
       },
       nullptr, "cmd=validate&url=/a.html,1.3&vtype=0" + crlf, documentScript, 0, 0},
      {"local content after the line end, no user key",
       [local](SiteTestClient& c, Host) { return c.validate("/a.html", local.c_str(), 2); }, "u1",
       "cmd=validate&url=/a.html&vtype=2" + crlf + "&content=abc" + std::string(1, '\0') + crlf,
       documentScript, 0, 0},
      {"without url", [](SiteTestClient& c, Host) { return c.validate(nullptr, nullptr, 2); },
       nullptr, "", documentScript, -1, 206},
      {"missing local file",
       [local](SiteTestClient& c, Host) { return c.validate("/a.html", (local + "x").c_str(), 2); },
       nullptr, "", documentScript, -1, 111},
  });
}

// 49 = 32 for "cmd=validate&url=/a.html&vtype=2", 2 for CRLF, 9 for "&content=", 3 for "abc", 1
// for the NUL and 2 for the closing CRLF. Content-Length must agree with it.
TEST_F(ZVvalidate, LocalContentIsFortyNineBytesForThreeBytes) {
  writeLocal("abc");
  std::string local = path;
  SiteExchange exchange = runSiteOperation(
      [local](SiteTestClient& c, Host) { return c.validate("/a.html", local.c_str(), 2); },
      nullptr);
  ASSERT_EQ(exchange.requests.size(), 1u);
  EXPECT_EQ(exchange.requests[0].body.size(), 49u);
  EXPECT_EQ(exchange.requests[0].header("Content-Length"), "49");
}

// Marker comments, a BASE tag, a NUL, 0xff and the characters '&', '=' and '%' all pass unescaped
// and uncleaned.
TEST_F(ZVvalidate, SendsTheMarkerAndAnyByteUnchanged) {
  std::string content = std::string("<!-- zv_start X --><BASE HREF=\"b\"><!-- Y zv_end -->\n<p>") +
                        std::string(1, '\0') + "\xff&=%</p>";
  writeLocal(content);
  std::string local = path;
  SiteExchange exchange = runSiteOperation(
      [local](SiteTestClient& c, Host) { return c.validate("/a.html", local.c_str(), 1); },
      nullptr);
  ASSERT_EQ(exchange.requests.size(), 1u);
  EXPECT_EQ(exchange.requests[0].body, "cmd=validate&url=/a.html&vtype=1\r\n&content=" + content +
                                           std::string(1, '\0') + "\r\n");
}

// An empty file, a directory and a file one byte over maxDocumentBytes are each refused with -1
// and 111, and nothing is posted.
TEST_F(ZVvalidate, UnreadableLocalFilesFailWith111AndPostNothing) {
  writeLocal("");
  std::string large = tmp.file("large");
  ASSERT_TRUE(writeFile(large, ""));
  // truncate grows the empty file to the limit plus one without writing its bytes.
  ASSERT_EQ(truncate(large.c_str(), ZVclient::maxDocumentBytes + 1), 0);
  for (const std::string& local : {path, dir, large}) {
    SCOPED_TRACE(local);
    SiteExchange exchange = runSiteOperation(
        [local](SiteTestClient& c, Host) { return c.validate("/a.html", local.c_str(), 2); },
        nullptr);
    EXPECT_EQ(exchange.result, -1);
    EXPECT_EQ(exchange.errorNumber, 111);
    EXPECT_TRUE(exchange.requests.empty());
  }
}

}  // namespace
