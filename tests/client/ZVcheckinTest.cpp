#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/client/ZVsiteTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// The marker as check-out writes it, less its line feed.
const std::string marker = std::string(ZVwire::markerOpening) + "http://site/docs/" +
                           std::string(ZVwire::markerClosing, sizeof ZVwire::markerClosing - 2);
const std::string zero(1, '\0');

class ZVcheckin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.made());
    server.replyAlways(LoopbackReply::ok("OK\n"));
    client.set(server.authority().c_str(), "/", nullptr, dir.c_str(), nullptr, nullptr);
  }

  // Writes the local file with permissions 0644, whatever the umask.
  void writeLocal(const std::string& bytes) {
    ASSERT_TRUE(writeFile(local, bytes));
    ASSERT_EQ(chmod(local.c_str(), 0644), 0);
  }

  // Checks `bytes` in as `url` and returns the content the server received:
  // the body between "&content=" and the closing zero byte and "\r\n".
  std::string sentContent(const char* url, const std::string& bytes) {
    writeLocal(bytes);
    size_t before = server.requests().size();
    EXPECT_EQ(client.put(url, local.c_str(), nullptr), 0);
    std::vector<LoopbackRequest> requests = server.requests();
    if (requests.size() != before + 1) return "<no request>";
    const std::string& body = requests.back().body;
    size_t start = body.find("&content=") + 9;
    EXPECT_EQ(body.substr(body.size() - 3), zero + "\r\n");
    return body.substr(start, body.size() - start - 3);
  }

  LoopbackServer server;
  SiteTestClient client;
  TempDir tmp{"zvcheckin"};
  const std::string dir = tmp.path();
  const std::string local = tmp.file("local");
};

TEST_F(ZVcheckin, PostsTheBodyByteForByte) {
  std::string content = "<p>" + zero + "\xff&=%+\r\n</p>";
  writeLocal(content);
  client.set(nullptr, nullptr, "u1", nullptr, nullptr, nullptr);
  ASSERT_EQ(client.put("/a.html", local.c_str(), "fix=now & later"), 0);
  EXPECT_EQ(client.error(), 0);
  std::vector<LoopbackRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, documentScript);
  // 0644 regular file: octal 100644 is 33188.
  std::string expected =
      "cmd=put&url=/a.html&usr=u1&msg=fix now   later&fmode=33188&content=" + content + zero +
      "\r\n";
  EXPECT_EQ(requests[0].body, expected);
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(client.replyText(), "OK\n");
}

TEST_F(ZVcheckin, SitePathAndOptionalKeys) {
  struct Case {
    std::string url;
    const char* message;
    std::string prefix;
  } cases[] = {
      {"/a.gif,1.2", nullptr, "cmd=put&url=/a.gif,1.2&fmode=33188&content="},
      {server.authority() + "/d/a.gif", "", "cmd=put&url=/d/a.gif&fmode=33188&content="},
      {"http://elsewhere:81/d/a.gif", "m", "cmd=put&url=/d/a.gif&msg=m&fmode=33188&content="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    writeLocal("x");
    size_t before = server.requests().size();
    ASSERT_EQ(client.put(c.url.c_str(), local.c_str(), c.message), 0);
    ASSERT_EQ(server.requests().size(), before + 1);
    EXPECT_EQ(server.requests().back().body, c.prefix + "x" + zero + "\r\n");
  }
}

TEST_F(ZVcheckin, RefusedFilesFailWith111AndPostNothing) {
  std::string missing = dir + "/missing";
  std::string empty = dir + "/empty";
  std::string tooLarge = dir + "/too-large";
  ASSERT_TRUE(writeFile(empty, ""));
  ASSERT_TRUE(writeFile(tooLarge, ""));
  ASSERT_EQ(truncate(tooLarge.c_str(), ZVclient::maxDocumentBytes + 1), 0);
  for (const std::string& path : {missing, empty, tooLarge, dir}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(client.put("/a.gif", path.c_str(), "m"), -1);
    EXPECT_EQ(client.error(), 111);
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ZVcheckin, MissingArgumentsFailWith206AndPostNothing) {
  writeLocal("x");
  struct Case {
    const char* name;
    const char* url;
    const char* path;
  } cases[] = {
      {"null url", nullptr, local.c_str()},
      {"empty url", "", local.c_str()},
      {"null local path", "/a.gif", nullptr},
      {"empty local path", "/a.gif", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(client.put(c.url, c.path, nullptr), -1);
    EXPECT_EQ(client.error(), 206);
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST_F(ZVcheckin, LargestFileIsSentWhole) {
  std::string content(10239999, 'z');
  content[0] = '<';
  content[10239998] = '>';
  writeLocal(content);
  ASSERT_EQ(client.put("/big.html", local.c_str(), nullptr), 0);
  std::vector<LoopbackRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string prefix = "cmd=put&url=/big.html&fmode=33188&content=";
  ASSERT_EQ(requests[0].body.size(), prefix.size() + content.size() + 3);
  EXPECT_TRUE(requests[0].body == prefix + content + zero + "\r\n");
}

TEST_F(ZVcheckin, UneditedCheckOutRoundTripsExactly) {
  std::string served = "<html>\n<p>" + zero + "x</p>\n</html>\n";
  server.reply(200, served);
  client.setSiteBaseUrl("http://site");
  ASSERT_EQ(client.get("/docs/a.html", local.c_str(), nullptr, nullptr, 1, 0), 0);
  std::string checkedOut = readFile(local);
  ASSERT_EQ(checkedOut, marker + "\n" + served);
  struct stat before;
  ASSERT_EQ(stat(local.c_str(), &before), 0);

  ASSERT_EQ(client.put("/docs/a.html", local.c_str(), nullptr), 0);
  std::vector<LoopbackRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string prefix =
      "cmd=put&url=/docs/a.html&fmode=" + std::to_string(static_cast<long>(before.st_mode)) +
      "&content=";
  EXPECT_EQ(requests[1].body, prefix + served + zero + "\r\n");

  // The local file keeps its marker, so a second check-in sends the same.
  struct stat after;
  ASSERT_EQ(stat(local.c_str(), &after), 0);
  EXPECT_EQ(readFile(local), checkedOut);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  ASSERT_EQ(client.put("/docs/a.html", local.c_str(), nullptr), 0);
  EXPECT_EQ(server.requests().back().body, requests[1].body);
}

TEST_F(ZVcheckin, LargeDocumentRoundTripsAcrossManyChunks) {
  // Over 20480 bytes, every byte value, and marker-like text past the first
  // chunk that must travel as content.
  std::string served;
  for (unsigned i = 0; i < 100000; i++) served += static_cast<char>(i * 7 % 256);
  served.insert(50000, marker + "\n");
  served.insert(9000, "ZV_ERROR:5:inside the document\r\n");
  server.reply(200, served);
  client.setSiteBaseUrl("http://site");
  ASSERT_EQ(client.get("/docs/big.shtml", local.c_str(), nullptr, nullptr, 0, 0), 0);
  ASSERT_TRUE(readFile(local) == marker + "\n" + served);
  ASSERT_EQ(client.put("/docs/big.shtml", local.c_str(), nullptr), 0);
  std::string body = server.requests().back().body;
  size_t start = body.find("&content=") + 9;
  EXPECT_TRUE(body.substr(start) == served + zero + "\r\n");
}

TEST_F(ZVcheckin, MarkerRemovalRules) {
  struct Case {
    const char* name;
    const char* url;
    std::string content;
    std::string sent;
  } cases[] = {
      {"marker line goes with its line feed", "/a.html", marker + "\n<p>", "<p>"},
      {"text after the marker on its line stays", "/a.html", marker + "<p>\n", "<p>\n"},
      {"marker at the very end stays", "/a.html", "<p>" + marker, "<p>" + marker},
      {"marker with only its line feed after it goes", "/a.html", marker + "\n", ""},
      {"text before the marker stays", "/a.shtml", "<x>" + marker + "\n<p>", "<x><p>"},
      {"only the first marker goes", "/a.htm", marker + "\n" + marker + "\n<p>", marker + "\n<p>"},
      {"opening text alone", "/a.html", "<!-- zv_start <p>", "<!-- zv_start <p>"},
      {"closing text alone", "/a.html", "<p> zv_end --><q>", "<p> zv_end --><q>"},
      {"closing before opening", "/a.html", " zv_end --><p><!-- zv_start <q>",
       " zv_end --><p><!-- zv_start <q>"},
      {"the first closing text counts, not the first after the opening", "/a.html",
       " zv_end --><!-- zv_start <p> zv_end -->\n<q>",
       " zv_end --><!-- zv_start <p> zv_end -->\n<q>"},
      {"texts sharing their space", "/a.html", "<!-- zv_start zv_end -->\r\n<p>", "\r\n<p>"},
      {"zero bytes around the marker", "/a.html", zero + marker + "\n" + zero, zero + zero},
      {"gif keeps marker text", "/a.gif", marker + "\n<p>", marker + "\n<p>"},
      {"txt keeps marker text", "/a.txt", marker + "\n<p>", marker + "\n<p>"},
      {"no dot keeps marker text", "/README", marker + "\n<p>", marker + "\n<p>"},
      {"upper-case HTML keeps marker text", "/a.HTML", marker + "\n<p>", marker + "\n<p>"},
      {"a version's dot ends the name's suffix", "/a.html,1.2", marker + "\n<p>", marker + "\n<p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sentContent(c.url, c.content), c.sent);
    EXPECT_EQ(readFile(local), c.content);
  }
}

TEST_F(ZVcheckin, PutsTheBaseVersionRightBeforeTheContentOnce) {
  writeLocal("<p>x</p>");
  client.set(nullptr, nullptr, "u1", nullptr, nullptr, nullptr);
  client.setBaseVersion("1.2");
  ASSERT_EQ(client.put("/a.html", local.c_str(), "m"), 0);
  ASSERT_EQ(client.put("/a.html", local.c_str(), "m"), 0);
  std::vector<LoopbackRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::string tail = "&content=<p>x</p>" + zero + "\r\n";
  EXPECT_EQ(requests[0].body, "cmd=put&url=/a.html&usr=u1&msg=m&fmode=33188&base=1.2" + tail);
  EXPECT_EQ(requests[1].body, "cmd=put&url=/a.html&usr=u1&msg=m&fmode=33188" + tail);

  client.setBaseVersion("1.2");
  EXPECT_EQ(client.put("/a.html", tmp.file("missing").c_str(), "m"), -1);
  ASSERT_EQ(client.put("/a.html", local.c_str(), "m"), 0);
  requests = server.requests();
  ASSERT_EQ(requests.size(), 3u) << "the local file was missing: nothing was sent";
  EXPECT_EQ(requests[2].body, "cmd=put&url=/a.html&usr=u1&msg=m&fmode=33188" + tail);
}

}  // namespace
