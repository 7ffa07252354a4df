/*
 * Exercises the site client's check-out: each test points a SiteTestClient at a LoopbackServer
 * that replays queued replies, calls get, then checks the request bodies the server recorded, the
 * files written under the work directory and the client's error state. The fixture gives every
 * test a fresh temporary work directory and a client already set to its own server with that
 * directory. Tests that need other settings or a clean server build their own pair. HTML
 * check-outs are compared against the marker made of ZVwire's opening and closing texts around a
 * base URL. Dependents fetched after a getmeta request, length limits and the TMPDIR fallback are
 * covered too.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/client/ZVsiteTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Short aliases so the expected file contents read as head + base URL + tail + body.
constexpr auto& markerHead = ZVwire::markerOpening;
constexpr auto& markerTail = ZVwire::markerClosing;
// sizeof counts each array's terminating NUL, hence the two "- 1"; the expected marker lengths in
// the tests hold only while the two texts add up to 119 characters.
static_assert(sizeof markerHead - 1 + sizeof markerTail - 1 == 119,
              "the marker is 119 bytes around its base URL");

// access with F_OK is true for any existing entry, file or directory alike, so it checks that
// nothing was created at a path.
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Restores TMPDIR as it was when the test started.
class TmpDirGuard {
 public:
  // Records whether TMPDIR was set at all, not just its text, so an unset variable is unset again
  // rather than restored as empty.
  TmpDirGuard() {
    const char* value = getenv("TMPDIR");
    // The comma operator does both stores under the single if.
    if (value != nullptr) saved = value, wasSet = true;
  }
  // Runs at the end of the test even after a failed ASSERT, so later tests see the original
  // TMPDIR.
  ~TmpDirGuard() {
    if (wasSet)
      setenv("TMPDIR", saved.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  std::string saved;
  bool wasSet = false;
};

class ZVcheckout : public ::testing::Test {
 protected:
  // Aborts the test if the temporary directory could not be made. The server host, suffix "/" and
  // work directory are given; the null user keeps the client's default, and the null name and
  // password leave authentication unset.
  void SetUp() override {
    ASSERT_TRUE(tmp.made());
    client.set(server.authority().c_str(), "/", nullptr, work.c_str(), nullptr, nullptr);
  }

  // Hands the pending message over as ZVerrno does.
  std::string takeMessage() {
    // ZVerrno hands over a heap text the caller must free; a null result means nothing is pending,
    // which is returned as an empty string.
    char* text = nullptr;
    client.ZVerrno(&text);
    std::string message = text != nullptr ? text : "";
    free(text);
    return message;
  }

  LoopbackServer server;
  SiteTestClient client;
  // Declared before work, so it is built first and work can copy its path; swapping the two lines
  // would read an unbuilt TempDir.
  TempDir tmp{"zvcheckout"};
  const std::string work = tmp.path();
};

TEST_F(ZVcheckout, PostsTheBodyAndStoresTheDocumentUnderItsSitePath) {
  struct Case {
    const char* name;
    const char* url;
    const char* user;
    const char* message;
    int lock;
    std::string body;
    const char* local;  // below the work directory
  } cases[] = {
      {"site path", "/docs/a.html", nullptr, nullptr, 0, "cmd=getver&url=/docs/a.html&lock=0\r\n",
       "/docs/a.html"},
      {"relative site path", "docs/a.html", nullptr, nullptr, 0,
       "cmd=getver&url=/docs/a.html&lock=0\r\n", "/docs/a.html"},
      {"host at the start stays part of the site path", "{host}/docs/a.html", nullptr, nullptr, 0,
       "cmd=getver&url=/{host}/docs/a.html&lock=0\r\n", "/{host}/docs/a.html"},
      {"full URL", "http://{host}/docs/a.html", nullptr, nullptr, 0,
       "cmd=getver&url=/docs/a.html&lock=0\r\n", "/docs/a.html"},
      {"version", "/docs/a.html,1.3", nullptr, nullptr, 0,
       "cmd=getver&url=/docs/a.html&lock=0&version=1.3\r\n", "/docs/a.html"},
      {"empty version", "/docs/a.html,", nullptr, nullptr, 0,
       "cmd=getver&url=/docs/a.html&lock=0\r\n", "/docs/a.html"},
      {"any non-zero lock", "/a.gif", nullptr, nullptr, 5, "cmd=getver&url=/a.gif&lock=1\r\n",
       "/a.gif"},
      {"cleaned message", "/a.gif", nullptr, "a=b&c", 0,
       "cmd=getver&url=/a.gif&lock=0&msg=a b c\r\n", "/a.gif"},
      {"every key in order", "/d/e/a.gif,2", "u1", "m%+\r\n", 1,
       "cmd=getver&url=/d/e/a.gif&lock=1&version=2&usr=u1&msg=m%+\r\n\r\n", "/d/e/a.gif"},
  };
  // Each case uses its own server and client so the request list holds only that case's request.
  // "{host}" in the table stands for the server's authority. Traced examples: a lock of 5 is sent
  // as lock=1; "a=b&c" reaches the body as "a b c"; a trailing "," with no version adds no version
  // key. The last case shows the key order url, lock, version, usr, msg.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer site;
    // The explicit length keeps the embedded NUL and the 0xff byte, so the file must match byte
    // for byte and not stop at the first NUL.
    std::string document("GIF89a\0\x01\xff<html>", 13);
    site.reply(200, document);
    SiteTestClient checkout;
    checkout.set(site.authority().c_str(), "/", c.user, work.c_str(), nullptr, nullptr);
    std::string url = withHost(c.url, site.authority());
    ASSERT_EQ(checkout.get(url.c_str(), nullptr, nullptr, c.message, c.lock, 0), 0);
    EXPECT_EQ(checkout.error(), 0);
    std::string local = work + withHost(c.local, site.authority());
    EXPECT_EQ(readFile(local), document);
    // After a successful check-out the error message holds the local path of the stored file.
    EXPECT_EQ(std::string(checkout.errorMessage()), local);
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].target, documentScript);
    EXPECT_EQ(site.requests()[0].body, withHost(c.body, site.authority()));
    // Clears the docs tree so the next case cannot pass on a file left by this one.
    removeTree(work + "/docs");
  }
}

// The marker depends on the URL text: "/x.htmdir/a" is marked although its file has no extension,
// while "/a.HTML" is not. The base is the site base URL plus the directory of the site path with a
// trailing slash, and a ",1.2" version is left out of it.
TEST_F(ZVcheckout, HtmlDocumentsGetTheMarkerWithTheirDirectory) {
  struct Case {
    const char* url;
    const char* base;  // null: no marker
  } cases[] = {
      {"/docs/sub/a.html", "http://site/base/docs/sub/"},
      {"/a.htm", "http://site/base/"},
      {"/docs/a.shtml,1.2", "http://site/base/docs/"},
      {"/x.htmdir/a", "http://site/base/x.htmdir/"},
      {"/a.gif", nullptr},
      {"/a.HTML", nullptr},
      {"/README", nullptr},
  };
  client.setSiteBaseUrl("http://site/base");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    server.reply(200, "<p>x</p>\n");
    ASSERT_EQ(client.get(c.url, nullptr, nullptr, nullptr, 0, 0), 0);
    // The local path comes from the handed-over message, so each case reads the file it just
    // wrote.
    std::string local = takeMessage();
    std::string expected = "<p>x</p>\n";
    if (c.base != nullptr) {
      expected = markerHead + std::string(c.base) + markerTail + expected;
    }
    EXPECT_EQ(readFile(local), expected);
  }
}

// A 3000-character base URL and a 50000-character message check that neither is cut short in the
// file or in the body.
TEST_F(ZVcheckout, LongBaseUrlAndMessageTravelWhole) {
  std::string base = "http://site/" + std::string(3000, 'b');
  std::string message(50000, 'm');
  message[10] = '=';
  client.setSiteBaseUrl(base.c_str());
  server.reply(200, "<p>x</p>");
  ASSERT_EQ(client.get("/d/a.html", nullptr, nullptr, message.c_str(), 0, 0), 0);
  EXPECT_EQ(readFile(work + "/d/a.html"), markerHead + base + "/d/" + markerTail + "<p>x</p>");
  message[10] = ' ';
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "cmd=getver&url=/d/a.html&lock=0&msg=" + message + "\r\n");
}

// With no base URL set, an HTML document is stored exactly as received.
TEST_F(ZVcheckout, NoMarkerWithoutBaseUrl) {
  server.reply(200, "<p>x</p>");
  ASSERT_EQ(client.get("/a.html", nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(readFile(work + "/a.html"), "<p>x</p>");
}

// A base URL kept from an earlier run marks check-outs until it is cleared.
TEST_F(ZVcheckout, SetSiteBaseUrlMarksCheckOutsUntilCleared) {
  // Both a null and an empty text clear the base URL, and siteBaseUrl then reads as empty.
  for (const char* cleared : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(cleared == nullptr ? "null" : "empty");
    client.setSiteBaseUrl("http://kept");
    EXPECT_STREQ(client.siteBaseUrl(), "http://kept");
    server.reply(200, "<p>x</p>");
    ASSERT_EQ(client.get("/d/a.html", nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(readFile(work + "/d/a.html"), markerHead + std::string("http://kept/d/") +
                                                markerTail + "<p>x</p>");
    client.setSiteBaseUrl(cleared);
    EXPECT_STREQ(client.siteBaseUrl(), "");
    server.reply(200, "<p>y</p>");
    ASSERT_EQ(client.get("/d/a.html", nullptr, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(readFile(work + "/d/a.html"), "<p>y</p>");
  }
}

// The path is handed over only once: a second ZVerrno returns 0 and leaves the pointer as it was.
// The client's own address serves as a sentinel that any write would change.
TEST_F(ZVcheckout, ZVerrnoHandsTheLocalPathOverOnce) {
  server.reply(200, "data");
  ASSERT_EQ(client.get("/a.gif", nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(takeMessage(), work + "/a.gif");
  char* untouched = reinterpret_cast<char*>(&client);
  EXPECT_EQ(client.ZVerrno(&untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(&client));
}

// A directory argument, given here with a trailing slash, is stored without it and stays the work
// directory for later check-outs that pass none.
TEST_F(ZVcheckout, DirectoryArgumentBecomesTheWorkDirectory) {
  server.replyAlways(LoopbackReply::ok("data"));
  std::string other = work + "/other";
  ASSERT_EQ(client.get("/a.gif", nullptr, (other + "/").c_str(), nullptr, 0, 0), 0);
  EXPECT_EQ(std::string(client.workDir), other);
  EXPECT_EQ(readFile(other + "/a.gif"), "data");
  ASSERT_EQ(client.get("/b.gif", nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(readFile(other + "/b.gif"), "data");
}

// With "/" as the directory and an explicit local file, the work directory becomes empty. The next
// check-out without a directory then takes TMPDIR as given, trailing slash included.
TEST_F(ZVcheckout, RootDirectoryEmptiesTheWorkDirectoryUntilTheNextDefault) {
  // The guard puts TMPDIR back when the test ends, since the test changes it.
  TmpDirGuard guard;
  server.replyAlways(LoopbackReply::ok("data"));
  std::string local = work + "/explicit.gif";
  ASSERT_EQ(client.get("/a.gif", local.c_str(), "/", nullptr, 0, 0), 0);
  EXPECT_EQ(std::string(client.workDir), "");
  std::string tmp = work + "/tmp/";
  setenv("TMPDIR", tmp.c_str(), 1);
  ASSERT_EQ(client.get("/docs/b.gif", nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(std::string(client.workDir), tmp);
  // The default is kept as given, so the path holds a double slash.
  EXPECT_EQ(takeMessage(), work + "/tmp//docs/b.gif");
  EXPECT_EQ(readFile(work + "/tmp/docs/b.gif"), "data");
}

// An unset or empty TMPDIR falls back to "/usr/tmp" for a client with no work directory. The
// explicit local file keeps the write inside the test's directory.
TEST_F(ZVcheckout, WithoutTmpDirTheDefaultIsUsrTmp) {
  TmpDirGuard guard;
  server.replyAlways(LoopbackReply::ok("data"));
  std::string local = work + "/explicit.gif";
  for (const char* tmp : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(tmp == nullptr ? "unset" : "empty");
    if (tmp == nullptr)
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", tmp, 1);
    // A fresh client is used because the fixture's client already has a work directory.
    SiteTestClient fresh;
    fresh.set(server.authority().c_str(), "/", nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(fresh.get("/a.gif", local.c_str(), nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(std::string(fresh.workDir), "/usr/tmp");
  }
}

// The directory and site path hold spaces, quotes, shell substitutions, a newline, glob characters
// and a leading "--". They must become plain directory names, and no CANARY file may appear in the
// current, work or new directory.
TEST_F(ZVcheckout, CreatesDirectoriesWithHostileNamesWithoutRunningAnything) {
  server.replyAlways(LoopbackReply::ok("data"));
  std::string hostile = work + "/w d;touch CANARY;$(touch CANARY)`touch CANARY`'\"|&<>\n*?x";
  ASSERT_EQ(client.get("/s p/$(touch CANARY)/--x/a.gif", nullptr, hostile.c_str(), nullptr, 0, 0),
            0);
  std::string local = hostile + "/s p/$(touch CANARY)/--x/a.gif";
  EXPECT_EQ(takeMessage(), local);
  EXPECT_EQ(readFile(local), "data");
  EXPECT_FALSE(exists("CANARY"));
  EXPECT_FALSE(exists(work + "/CANARY"));
  EXPECT_FALSE(exists(hostile + "/CANARY"));
}

// A 200 reply whose body is a ZV_ERROR line fails with its number and text; a 404 reply fails with
// 108. Neither failure touches the existing file.
TEST_F(ZVcheckout, ErrorReplyLeavesAnExistingFileUntouched) {
  ASSERT_EQ(mkdir((work + "/docs").c_str(), 0755), 0);
  ASSERT_TRUE(writeFile(work + "/docs/a.html", "old content"));
  server.reply(200, "ZV_ERROR:12:no access\r\n");
  server.reply(404, "missing");
  // Both replies are queued first, so the second get receives the 404.
  EXPECT_EQ(client.get("/docs/a.html", nullptr, nullptr, nullptr, 1, 0), -1);
  EXPECT_EQ(client.error(), 12);
  EXPECT_EQ(takeMessage(), "no access");
  EXPECT_EQ(readFile(work + "/docs/a.html"), "old content");
  EXPECT_EQ(client.get("/docs/a.html", nullptr, nullptr, nullptr, 1, 0), -1);
  EXPECT_EQ(client.error(), 108);
  EXPECT_EQ(readFile(work + "/docs/a.html"), "old content");
}

// A null or empty URL fails with 206 before the directory argument is applied and before any
// connection is made.
TEST_F(ZVcheckout, MissingUrlFailsBeforeTouchingAnything) {
  for (const char* url : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(client.get(url, nullptr, "/elsewhere", nullptr, 0, 1), -1);
    EXPECT_EQ(client.error(), 206);
    EXPECT_EQ(std::string(client.workDir), work);
  }
  EXPECT_EQ(server.connections(), 0u);
}

// A ".." segment anywhere in the site path is refused with 206, with or without a version, and
// nothing is created or sent. Once a local file is named, the same URL is accepted and sent
// unchanged.
TEST_F(ZVcheckout, ParentSegmentsAreRefusedUnlessTheLocalFileIsNamed) {
  for (const char* url : {"/docs/../../escape.gif", "../escape.gif", "/..", "/a/..,1.2"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(client.get(url, nullptr, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(client.error(), 206);
  }
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_FALSE(exists(work + "/docs"));
  EXPECT_FALSE(exists(work + "/../escape.gif"));

  server.reply(200, "data");
  std::string local = work + "/named.gif";
  ASSERT_EQ(client.get("/docs/../escape.gif", local.c_str(), nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(readFile(local), "data");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "cmd=getver&url=/docs/../escape.gif&lock=0\r\n");
}

// A name that starts with "http" is taken for a full URL unchanged; unless it
// really is one, its site path lacks the leading "/" and would be glued to the
// work directory's name, beside it. Such a check-out fails before anything is
// created or sent, and a dependent of that kind is skipped.
TEST_F(ZVcheckout, LocalPathsStayInsideTheWorkDirectory) {
  const std::string inner = work + "/w";
  // Only the work directory changes; the inner directory does not exist yet, so any file created
  // would show up as an entry of work.
  client.set(nullptr, nullptr, nullptr, inner.c_str(), nullptr, nullptr);
  for (const char* url : {"httpfoo/evil.html", "http:/x/evil.gif", "HTTPS:evil.gif,1.2"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(client.get(url, nullptr, nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(client.error(), 206);
  }
  EXPECT_EQ(server.connections(), 0u);
  // An empty listing proves the refused check-outs did not even create the inner directory.
  EXPECT_EQ(directoryEntries(work), std::vector<std::string>{});

  server.reply(200, "doc");
  // The dependent list holds a name of the refused kind and a good one. The refused one is
  // skipped, giving three requests: document, getmeta and /ok.gif; the "never" reply is not used.
  server.reply(200, "httpfoo/evil.html;/ok.gif");
  server.reply(200, "dependent");
  server.replyAlways(LoopbackReply::ok("never"));
  EXPECT_EQ(client.get("/a.gif", nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(client.error(), 0);
  EXPECT_EQ(readFile(inner + "/ok.gif"), "dependent");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(directoryEntries(work), std::vector<std::string>{"w"});
}

// Each overlong text fails with 206 before connecting or creating anything: a 1105-character URL,
// a directory with a 1000-character name, a local file whose last name has 900 characters, and a
// 1001-character suffix.
TEST_F(ZVcheckout, OverlongTextsFailWith206BeforeAnyRequest) {
  std::string longUrl = "/" + std::string(1100, 'a') + ".gif";
  EXPECT_EQ(client.get(longUrl.c_str(), nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(client.error(), 206);
  // The failed check-out leaves the work directory as it was.
  EXPECT_EQ(std::string(client.workDir), work);

  std::string longDir = work + "/" + std::string(1000, 'd');
  EXPECT_EQ(client.get("/docs/a.gif", nullptr, longDir.c_str(), nullptr, 0, 0), -1);
  EXPECT_EQ(client.error(), 206);
  std::string longLocal = work + "/" + std::string(200, 'l') + "/" + std::string(900, 'f');
  EXPECT_EQ(client.get("/a.gif", longLocal.c_str(), work.c_str(), nullptr, 0, 0), -1);
  EXPECT_EQ(client.error(), 206);

  std::string longSuffix = "/" + std::string(1000, 's');
  client.set(nullptr, longSuffix.c_str(), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(client.get("/docs/a.gif", nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(client.error(), 206);

  EXPECT_EQ(server.connections(), 0u);
  EXPECT_FALSE(exists(work + "/docs"));
  EXPECT_FALSE(exists(work + "/" + std::string(200, 'l')));
}

// Requests go in order: the document's getver with all its keys, a getmeta for field 310 on the
// document, then one getver per dependent with lock 0 and the user, but no version or message. The
// ZV_ERROR for /d2.html ends the walk, so /d3.txt is never requested. get still returns 0, with
// the dependent's error number left in place.
TEST_F(ZVcheckout, DependentsStopAtTheFirstFailure) {
  server.reply(200, "<p>doc</p>");
  server.reply(200, "/d1.gif;/d2.html;/d3.txt");
  server.reply(200, "one");
  server.reply(200, "ZV_ERROR:7:missing\r\n");
  server.replyAlways(LoopbackReply::ok("never"));
  client.set(nullptr, nullptr, "u1", nullptr, nullptr, nullptr);
  EXPECT_EQ(client.get("/docs/a.html,1.4", nullptr, nullptr, "m", 1, 1), 0);
  EXPECT_EQ(client.error(), 7);
  EXPECT_EQ(readFile(work + "/docs/a.html"), "<p>doc</p>");
  EXPECT_EQ(readFile(work + "/d1.gif"), "one");
  EXPECT_FALSE(exists(work + "/d2.html"));
  EXPECT_FALSE(exists(work + "/d3.txt"));
  std::vector<LoopbackRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, "cmd=getver&url=/docs/a.html&lock=1&version=1.4&usr=u1&msg=m\r\n");
  EXPECT_EQ(requests[1].body, "cmd=getmeta&fieldid=310&url=/docs/a.html\r\n");
  EXPECT_EQ(requests[2].body, "cmd=getver&url=/d1.gif&lock=0&usr=u1\r\n");
  EXPECT_EQ(requests[3].body, "cmd=getver&url=/d2.html&lock=0&usr=u1\r\n");
}

// Empty names from the leading, doubled and trailing ';' are skipped, a name without a leading '/'
// still lands under the work directory, and an HTML dependent gets a marker with its own
// directory. The handed-over path is that of the last dependent stored.
TEST_F(ZVcheckout, DependentsSkipEmptyNamesAndLandUnderTheWorkDirectory) {
  client.setSiteBaseUrl("http://site");
  server.reply(200, "<p>doc</p>");
  server.reply(200, ";img/d1.gif;;/sub/d2.html;");
  server.reply(200, "one");
  server.reply(200, "two");
  EXPECT_EQ(client.get("/a.html", nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(client.error(), 0);
  EXPECT_EQ(readFile(work + "/img/d1.gif"), "one");
  EXPECT_EQ(readFile(work + "/sub/d2.html"),
            markerHead + std::string("http://site/sub/") + markerTail + "two");
  EXPECT_EQ(takeMessage(), work + "/sub/d2.html");
  EXPECT_EQ(server.requests().size(), 4u);
}

// Names the client refuses itself are skipped without a trace: the walk goes
// on, and the error state stays that of the documents stored.
TEST_F(ZVcheckout, DependentsTheClientRefusesAreSkipped) {
  // The refused names: parent segments, a name taken for a full URL, a 1106-character name, one
  // holding '&' and one holding a carriage return.
  const std::string refused = "/../../escape.gif;httpfoo/evil.gif;/" + std::string(1100, 'l') +
                              ".gif;/q&cmd=remove.gif;/a\rb.gif";
  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> fetched;  // below the work directory
  };
  const Case cases[] = {
      {"refused names among good ones",
       "/one.gif;" + refused + ";/two.gif",
       {"/one.gif", "/two.gif"}},
      {"only refused names", refused, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LoopbackServer site;
    site.reply(200, "doc");
    site.reply(200, k.list);
    site.replyAlways(LoopbackReply::ok("dependent"));
    SiteTestClient checkout;
    checkout.set(site.authority().c_str(), "/", nullptr, work.c_str(), nullptr, nullptr);
    EXPECT_EQ(checkout.get("/a.gif", nullptr, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(checkout.error(), 0);
    // The error message names the last file stored, which is the document itself when no dependent
    // was fetched.
    std::string last = k.fetched.empty() ? "/a.gif" : k.fetched.back();
    EXPECT_EQ(std::string(checkout.errorMessage()), work + last);
    // The reply text is the last reply received: the dependent list when nothing was fetched after
    // it.
    EXPECT_EQ(checkout.replyText(), k.fetched.empty() ? k.list : "dependent");
    EXPECT_EQ(site.requests().size(), 2 + k.fetched.size());
    for (const std::string& name : k.fetched) EXPECT_EQ(readFile(work + name), "dependent");
    EXPECT_FALSE(exists(work + "/../../escape.gif"));
    EXPECT_FALSE(exists(work + "httpfoo"));
    EXPECT_FALSE(exists(work + "/q&cmd=remove.gif"));
    // Removes the fetched files so the second case cannot find files left by the first.
    for (const std::string& name : k.fetched) ::unlink((work + name).c_str());
  }
}

// The document was stored, so a failed getmeta still returns 0 while leaving its error number 33.
TEST_F(ZVcheckout, FailedMetadataStillReportsSuccess) {
  server.reply(200, "doc");
  server.reply(200, "ZV_ERROR:33:no field\r\n");
  EXPECT_EQ(client.get("/a.gif", nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_EQ(client.error(), 33);
  EXPECT_EQ(readFile(work + "/a.gif"), "doc");
}

// prepareWorkArea creates the missing parent directories of a path, never the file itself. It
// accepts an existing file, a doubled slash and a name directly under the root, where no directory
// is missing.
TEST_F(ZVcheckout, PrepareWorkAreaCreatesOnlyMissingDirectories) {
  ASSERT_TRUE(writeFile(work + "/file.txt", "x"));
  EXPECT_EQ(client.prepareWorkArea((work + "/file.txt").c_str()), 0);
  EXPECT_EQ(client.prepareWorkArea((work + "/new.txt").c_str()), 0);
  EXPECT_FALSE(exists(work + "/new.txt"));
  EXPECT_EQ(client.prepareWorkArea((work + "/a/b//c/new.txt").c_str()), 0);
  struct stat status;
  ASSERT_EQ(stat((work + "/a/b/c").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_FALSE(exists(work + "/a/b/c/new.txt"));
  EXPECT_EQ(client.prepareWorkArea("/zv-directly-under-root"), 0);
}

// A name with no directory part needs nothing created; the working directory is changed only to
// check that no file appears there, then restored.
TEST_F(ZVcheckout, PrepareWorkAreaLeavesABareFileNameAlone) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(work.c_str()), 0);
  EXPECT_EQ(client.prepareWorkArea("bare-name.txt"), 0);
  EXPECT_FALSE(exists("bare-name.txt"));
  ASSERT_EQ(chdir(cwd), 0);
}

// A path whose parent is a regular file fails with 102.
TEST_F(ZVcheckout, PrepareWorkAreaFailsWith102AndKeepsEarlierErrors) {
  ASSERT_TRUE(writeFile(work + "/file.txt", "x"));
  EXPECT_EQ(client.prepareWorkArea((work + "/file.txt/sub/new.txt").c_str()), -1);
  EXPECT_EQ(client.error(), 102);
  // getLogData with no URL fails and sets 206; the following successful prepareWorkArea returns 0
  // without clearing that number.
  EXPECT_EQ(client.getLogData(nullptr), -1);
  EXPECT_EQ(client.prepareWorkArea((work + "/file.txt").c_str()), 0);
  EXPECT_EQ(client.error(), 206);

  server.reply(200, "never");
  // The same failure inside get stops the check-out before any connection is made.
  EXPECT_EQ(client.get("/file.txt/sub/a.gif", nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(client.error(), 102);
  EXPECT_EQ(server.connections(), 0u);
}

// The version comes from the reply head, the bytes stay as the server sent
// them, and a dependent's version does not replace the document's.
TEST_F(ZVcheckout, KeepsTheVersionTheDocumentCameWith) {
  // No version before the first check-out.
  EXPECT_STREQ(client.checkedOutVersion(), "");
  server.reply(200, "<p>a</p>", {"Content-Version: 1.3"});
  server.reply(200, "/b.gif");
  // The dependent's Content-Version header does not replace the document's 1.3.
  server.reply(200, "GIF", {"Content-Version: 1.7"});
  ASSERT_EQ(client.get("/a.html", nullptr, nullptr, nullptr, 0, 1), 0);
  EXPECT_STREQ(client.checkedOutVersion(), "1.3");
  EXPECT_EQ(readFile(work + "/a.html"), "<p>a</p>");
  ASSERT_EQ(server.requests().size(), 3u);

  server.reply(200, "<p>b</p>");
  ASSERT_EQ(client.get("/a.html", nullptr, nullptr, nullptr, 0, 0), 0);
  // Each check-out sets the version anew, so a reply without the header empties it.
  EXPECT_STREQ(client.checkedOutVersion(), "") << "a reply without the field names no version";

  server.reply(200, "<p>c</p>", {"Content-Version: 1.4"});
  ASSERT_EQ(client.get("/a.html", nullptr, nullptr, nullptr, 0, 0), 0);
  server.reply(200, "ZV_ERROR:404:no such document\r\n", {"Content-Version: 1.5"});
  // A ZV_ERROR body fails the check-out, and its Content-Version header is not kept.
  EXPECT_EQ(client.get("/a.html", nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_STREQ(client.checkedOutVersion(), "") << "a failed check-out received nothing";
}

}  // namespace
