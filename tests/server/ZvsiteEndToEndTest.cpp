// The site server end to end: zvsite serve runs lighttpd on 127.0.0.1, and
// every request goes through libzvclient as an application would send it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/ZVclient.h"
#include "server/html/ParseSlot.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/ZvsiteServer.h"

namespace {

// The ZVerrno a request gets when the server answers with an HTTP error status. statusCode() then
// gives the status itself, such as 401.
constexpr int httpStatusError = 108;
// A checked-out page starts with marker, then the page's folder URL, then markerEnd, as the
// check-out test builds it.
const std::string marker = ZVwire::markerOpening;
const std::string markerEnd = ZVwire::markerClosing;

// A GET of `url`, as a browser fetches a live page: the request engine makes
// one for an empty body.
int fetch(ZVclient& client, std::string url) {
  // A zero-length body is what makes the request a GET.
  char noBody[] = "";
  return client.processUrl(&url[0], noBody, 0, nullptr, 0, nullptr);
}

std::string replyOf(const ZVclient& client) {
  return std::string(client.replyBody(), client.replyBody().length());
}

// A client signed on to one site as `user`, with its own work folder.
class SiteClient {
 public:
  // Each client gets its own temporary work folder. result keeps init's return value (0 on
  // success) so tests can check it and the error afterwards. An empty site name signs on to the
  // server's default site through suffix().
  SiteClient(const ZvsiteServer& server, const char* user, const std::string& site = "")
      : work("zv-e2e-work") {
    client.setTransferPause(0);
    result = client.init("demo", server.host().c_str(), server.suffix(site).c_str(), user,
                         work.path().c_str(), nullptr, nullptr);
  }
  int error() { return client.ZVerrno(nullptr); }
  std::string message() const { return client.errorMessage(); }
  std::string reply() const { return replyOf(client); }
  // Site paths begin with '/', so they are appended straight to the work folder, where checked-out
  // files land.
  std::string local(const std::string& path) const { return work.path() + path; }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = work.file(name);
    writeFile(path, bytes);
    // Sets fixed permissions so written files do not depend on the process umask.
    chmod(path.c_str(), 0644);
    return path;
  }

  TempDir work;
  ZVclient client;
  int result = -1;
};

// How a test's server runs: its scripts, and the store its site is kept in.
struct Setup {
  bool cgi = false;
  bool postgres = false;
};

// A fresh database of the binary's one private cluster for each site kept in
// PostgreSQL; skips the test when PostgreSQL is not installed.
std::string postgresStore() {
  // One PostgreSQL cluster is shared by every test in the binary.
  PostgresCluster& cluster = PostgresCluster::shared();
  if (!cluster.available()) return "";
  // The counter gives each call a new database (e2e1, e2e2 and so on), so no two sites share
  // tables.
  static int databases = 0;
  std::string name = "e2e" + std::to_string(++databases);
  std::string why;
  if (!cluster.start(why) || !cluster.createDatabase(name, why)) {
    // The empty result also trips the caller's ASSERT_FALSE on the store.
    ADD_FAILURE() << why;
    return "";
  }
  return cluster.connectionString(name);
}

class ZvsiteEndToEnd : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    ZvsiteServer::Options options;
    options.cgi = GetParam().cgi;
    if (GetParam().postgres) {
      // Skipping here leaves server null, which is why TearDown checks it.
      if (!PostgresCluster::shared().available())
        GTEST_SKIP() << "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
      options.store = postgresStore();
      ASSERT_FALSE(options.store.empty());
    }
    server = std::make_unique<ZvsiteServer>(options);
    ASSERT_TRUE(server->start()) << server->log();
  }
  void TearDown() override {
    // server is null after a skip or a failed store setup.
    if (!server) return;
    server->stop();
    EXPECT_EQ(server->sanitizerReports(), "");
  }

  // The live page at site path `path` ("sub/p.html"): the file in docs/ of
  // an embedded site, what a GET of it returns for a site in PostgreSQL.
  std::string live(const std::string& path) const {
    if (!GetParam().postgres) return readFile(server->siteDir() + "/docs/" + path);
    // Pages of a PostgreSQL site are read back through the running server with curl.
    return runCommand("curl -s -S '" + server->baseUrl() + "/" + path + "'").text;
  }

  std::unique_ptr<ZvsiteServer> server;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// What curl printed for `args` (each is put in single quotes).
std::string curl(const std::vector<std::string>& args) {
  // Each argument is wrapped in single quotes for the shell. 2>&1 puts curl's own error text into
  // the returned string, so a failed transfer shows up in the compared value.
  std::string command = "curl -s -S";
  for (const std::string& arg : args) command += " '" + arg + "'";
  return runCommand(command + " 2>&1").text;
}

// The HTTP status of a GET of `url`.
std::string statusOf(const std::string& url) {
  // The body is sent to /dev/null and -w prints only the status code, which is "000" when no HTTP
  // answer came.
  return curl({"-o", "/dev/null", "-w", "%{http_code}", url});
}

// The command script's reply to `body` sent with `headers` ("Name: value").
std::string command(const ZvsiteServer& server, const std::string& body,
                    const std::vector<std::string>& headers, const std::string& suffix = "/") {
  // The body goes through a file and --data-binary so curl sends it byte for byte, CR LF included.
  TempDir tmp("zv-curl");
  writeFile(tmp.file("body"), body);
  std::vector<std::string> args{"--data-binary", "@" + tmp.file("body")};
  for (const std::string& header : headers) {
    args.push_back("-H");
    args.push_back(header);
  }
  // Posts straight to the command script instead of going through the library, so the test
  // controls every header.
  args.push_back("http://" + server.host() + "/cgi-bin/zelvion.cgi" + suffix);
  return curl(args);
}

// The content type the library sends its commands with. The script refuses text/plain.
const std::string zelvionType = "Content-Type: application/x-zelvion";

// Seconds until lighttpd closes a connection to `port` after `sent`; -1 when
// it is still open after `limit` seconds.
double secondsUntilClosed(int port, const std::string& sent, int limit) {
  // Each call opens its own plain TCP connection to the loopback address.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &where.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd);
    // Returns -1 if connect or send fails, the same value as a connection that is still open, so
    // the caller's positive check fails either way.
    return -1;
  }
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
  // kill the test.
  if (!sent.empty() && send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) < 0) {
    close(fd);
    return -1;
  }
  auto start = std::chrono::steady_clock::now();
  double seconds = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(limit)) {
    pollfd wait{fd, POLLIN, 0};
    // Waits in 100 ms steps so the limit is checked often. Timeouts and poll errors simply loop.
    if (poll(&wait, 1, 100) <= 0) continue;
    char buffer[4096];
    // Any bytes lighttpd sends are read and dropped. A return of 0 (closed) or an error ends the
    // wait and records the elapsed time.
    if (recv(fd, buffer, sizeof buffer, 0) <= 0) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
  }
  close(fd);
  return seconds;
}

}  // namespace

TEST_P(ZvsiteEndToEnd, EveryClientOperation) {
  SiteClient u1(*server, "u1");
  ASSERT_EQ(u1.result, 0) << u1.message() << server->log();
  ZVclient& c = u1.client;
  // init stores what the site reported: its base URL, format number 1, server name and version,
  // site name, and home pages.
  EXPECT_EQ(std::string(c.siteBaseUrl()), server->baseUrl());
  EXPECT_EQ(c.siteInitLine1(), 1);
  EXPECT_EQ(std::string(c.siteInitLine2()), "zvsite " ZVSITE_VERSION);
  EXPECT_EQ(std::string(c.siteInitLine3()), "demo");
  EXPECT_EQ(std::string(c.siteHomePages()), "/index.html");

  std::string page = u1.write(
      "page.html", "<html><body><img src=\"logo.gif\"><a href=\"x.html\">x</a></body></html>");
  std::string logo = u1.write("logo.gif", "GIF89a");
  ASSERT_EQ(c.put("/logo.gif", logo.c_str(), "logo"), 0) << u1.message();
  ASSERT_EQ(c.put("/page.html", page.c_str(), "first page"), 0) << u1.message();
  EXPECT_EQ(u1.reply(), "1.1\n");
  // A URL with the server's host in front names the same document. Checking in the same bytes
  // again leaves the version at 1.1.
  ASSERT_EQ(c.put((server->host() + "/page.html").c_str(), page.c_str(), "again"), 0);
  EXPECT_EQ(u1.reply(), "1.1\n");

  // Code 310 answers with the page's image as a site path. The link to x.html is not in the reply.
  ASSERT_EQ(c.getMetaData("/page.html", 310), 0);
  EXPECT_EQ(u1.reply(), "/logo.gif");
  ASSERT_EQ(c.getMetaData("/page.html", 301), 0);
  EXPECT_EQ(u1.reply(), "1.1\n");
  // An unknown metadata code fails with 404.
  EXPECT_EQ(c.getMetaData("/page.html", 42), -1);
  EXPECT_EQ(u1.error(), 404);

  // Checks the page out with a lock. The last argument also fetches the page's image, which lands
  // next to it in the work folder.
  ASSERT_EQ(c.get("/page.html", nullptr, nullptr, "edit", 1, 1), 0) << u1.message();
  EXPECT_EQ(readFile(u1.local("/logo.gif")), "GIF89a");
  ASSERT_EQ(c.handlelock("/page.html", 0), 0);
  EXPECT_EQ(u1.reply(), "unlocked\n");
  ASSERT_EQ(c.handlelock("/page.html", 1), 0);
  // Breaking one's own lock succeeds and is reported in the reply.
  ASSERT_EQ(c.breaklock((server->host() + "/page.html").c_str()), 0) << u1.message();
  EXPECT_TRUE(contains(u1.reply(), "broke the lock of u1")) << u1.reply();

  ASSERT_EQ(c.getTreeData(nullptr), 0);
  EXPECT_TRUE(contains(u1.reply(), "/page.html\t1.1\t")) << u1.reply();
  // From the root, the link tree holds only the home page. From /page.html it shows the missing
  // link target indented under the page.
  ASSERT_EQ(c.getHyperTreeData(nullptr), 0);
  EXPECT_EQ(u1.reply(), "/index.html\n");
  ASSERT_EQ(c.getHyperTreeData("/page.html"), 0);
  EXPECT_EQ(u1.reply(), "/page.html\n  /x.html (missing)\n");

  // Validation type 2 reports broken links as line:column. Type 1 with a local file checks the
  // markup, here the unclosed b.
  ASSERT_EQ(c.validate("/page.html", nullptr, 2), 0);
  EXPECT_EQ(u1.reply(), "1:41: broken link: x.html (a href) -> /x.html\n");
  std::string unclosed = u1.write("unclosed.html",
                                  "<!DOCTYPE html>\n<html><head><title>t</title></head>\n"
                                  "<body><p><b>bold</p></body></html>\n");
  ASSERT_EQ(c.validate("/page.html", unclosed.c_str(), 1), 0);
  EXPECT_TRUE(contains(u1.reply(), "3:10: warning: missing </b>")) << u1.reply();

  std::string second = u1.write("page2.html", "<html><body>two</body></html>");
  ASSERT_EQ(c.put("/page.html", second.c_str(), "second"), 0);
  // The log lists the newest version first: 1.2 with its message comes before 1.1.
  ASSERT_EQ(c.getLogData("/page.html"), 0);
  EXPECT_TRUE(contains(u1.reply(), "1.2\t")) << u1.reply();
  EXPECT_TRUE(contains(u1.reply(), "\tu1\tsecond\n1.1\t")) << u1.reply();
  // Diffs 1.1 against the current version. The line added by the second check-in is marked with +.
  ASSERT_EQ(c.getDiffData("/page.html,1.1"), 0) << u1.message();
  EXPECT_TRUE(contains(u1.reply(), "+<html><body>two</body></html>")) << u1.reply();

  ASSERT_EQ(c.rename("/page.html", "/renamed.html"), 0) << u1.message();
  // mv with 0 moves the document. With 1, as in the next call, it copies.
  ASSERT_EQ(c.mv((server->host() + "/renamed.html").c_str(), "/dir/moved.html", 0), 0)
      << u1.message();
  ASSERT_EQ(c.mv("/dir/moved.html", "/copy.html", 1), 0) << u1.message();
  // The log follows the document through the rename and the move and reaches 1.4, past 1.2, the
  // last content change.
  ASSERT_EQ(c.getLogData("/dir/moved.html"), 0);
  EXPECT_TRUE(contains(u1.reply(), "1.4\t")) << u1.reply();
  ASSERT_EQ(c.remove("/copy.html", 0), 0);
  EXPECT_EQ(u1.reply(), "removed /copy.html\n");
  EXPECT_EQ(c.get("/copy.html", nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(u1.error(), 404);

  // Three documents remain: /index.html, /logo.gif and /dir/moved.html, since the copy was
  // removed.
  ASSERT_EQ(c.updateState(0), 0);
  EXPECT_TRUE(contains(u1.reply(), "documents\t3\n")) << u1.reply();
  ASSERT_EQ(c.getState(0), 0);
  EXPECT_TRUE(contains(u1.reply(), "index\tup to date\n")) << u1.reply();

  // initDB rewrites the site's settings, including its name and home-page list. A second init with
  // null arguments succeeds and reloads them.
  ASSERT_EQ(c.initDB("renamed site", server->host().c_str(), "/", 1, "yes", nullptr,
                     "/dir/moved.html;/index.html", "u1", nullptr, 0),
            0)
      << u1.message();
  ASSERT_EQ(c.init("demo", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(c.siteInitLine3()), "renamed site");
  EXPECT_EQ(std::string(c.siteHomePages()), "/dir/moved.html;/index.html");

  // The live site is what lighttpd serves at the base URL.
  std::string liveUrl = server->baseUrl() + "/dir/moved.html";
  // The live page holds the last content checked in, with no marker.
  ASSERT_EQ(fetch(c, liveUrl), 0);
  EXPECT_EQ(u1.reply(), "<html><body>two</body></html>");
}

TEST_P(ZvsiteEndToEnd, CheckOutEditCheckInKeepsTheMarkerOutOfTheSite) {
  SiteClient u1(*server, "u1");
  ASSERT_EQ(u1.result, 0) << u1.message();
  ZVclient& c = u1.client;
  std::string css = u1.write("s.css", "p { color: red }\n");
  std::string gif = u1.write("i.gif", "GIF89a");
  std::string page = u1.write("p.html",
                              "<html><head><link rel=\"stylesheet\" href=\"../s.css\"></head>\n"
                              "<body><img src=\"img/i.gif\"></body></html>\n");
  ASSERT_EQ(c.put("/s.css", css.c_str(), nullptr), 0);
  ASSERT_EQ(c.put("/sub/img/i.gif", gif.c_str(), nullptr), 0);
  ASSERT_EQ(c.put("/sub/p.html", page.c_str(), "start"), 0);

  // The checked-out copy is the stored page behind a marker naming its folder's URL, /sub/. The
  // stylesheet and image it refers to by relative paths are fetched to their site paths in the
  // work folder.
  ASSERT_EQ(c.get("/sub/p.html", nullptr, nullptr, "editing", 1, 1), 0) << u1.message();
  std::string local = readFile(u1.local("/sub/p.html"));
  std::string expectedMarker = marker + server->baseUrl() + "/sub/" + markerEnd;
  ASSERT_EQ(local.substr(0, expectedMarker.size()), expectedMarker);
  EXPECT_EQ(local.substr(expectedMarker.size()), readFile(page));
  EXPECT_EQ(readFile(u1.local("/s.css")), "p { color: red }\n");
  EXPECT_EQ(readFile(u1.local("/sub/img/i.gif")), "GIF89a");

  std::string edited = local;
  edited.replace(edited.find("</body>"), 7, "<p>new</p></body>");
  writeFile(u1.local("/sub/p.html"), edited);
  // The edited copy is checked in with its marker and becomes version 1.2.
  ASSERT_EQ(c.put("/sub/p.html", u1.local("/sub/p.html").c_str(), "edited"), 0) << u1.message();
  EXPECT_EQ(u1.reply(), "1.2\n");
  ASSERT_EQ(c.handlelock("/sub/p.html", 0), 0);

  std::string again = u1.work.file("again.html");
  ASSERT_EQ(c.get("/sub/p.html", again.c_str(), nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(readFile(again), edited);
  // A fresh check-out carries the marker again, but the live page holds only the edited content.
  EXPECT_EQ(live("sub/p.html"), edited.substr(expectedMarker.size()));

  if (GetParam().postgres) {
    // A PostgreSQL site keeps its history in the store. The getvcslog command lists it one
    // tab-separated line per commit.
    std::string siteLog = command(*server, "cmd=getvcslog\r\n", {zelvionType});
    EXPECT_TRUE(contains(siteLog, "\tu1\t/sub/p.html\tedited\n")) << siteLog;
    EXPECT_TRUE(contains(siteLog, "\tzvsite\t/index.html\tCreate the site demo\n")) << siteLog;
    return;
  }
  CommandOutput log =
      runCommand("git -C '" + server->siteDir() + "/.zv/history.git' log --format='%an %s'");
  ASSERT_EQ(log.status, 0);
  // Newest first: the edit, the page's first check-in, the untitled check-ins of the image and the
  // stylesheet, and the site's creation.
  EXPECT_EQ(log.text, "u1 edited\nu1 start\nu1 \nu1 \nzvsite Create the site demo\n");
}

TEST_P(ZvsiteEndToEnd, TwoUsersAndTheirLocks) {
  SiteClient u1(*server, "u1");
  SiteClient u2(*server, "u2");
  ASSERT_EQ(u1.result, 0);
  ASSERT_EQ(u2.result, 0);
  // u1 takes the lock by checking the home page out with lock set.
  ASSERT_EQ(u1.client.get("/index.html", nullptr, nullptr, nullptr, 1, 0), 0) << u1.message();
  // u1's lock refuses u2's locked check-out and u2's check-in with 423, and u2's unlock with 403.
  // A check-out without a lock still works.
  EXPECT_EQ(u2.client.get("/index.html", nullptr, nullptr, nullptr, 1, 0), -1);
  EXPECT_EQ(u2.error(), 423);
  EXPECT_TRUE(contains(u2.message(), "/index.html is locked by u1 since ")) << u2.message();
  std::string mine = u2.write("mine.html", "<p>u2</p>");
  EXPECT_EQ(u2.client.put("/index.html", mine.c_str(), "mine"), -1);
  EXPECT_EQ(u2.error(), 423);
  EXPECT_EQ(u2.client.handlelock("/index.html", 0), -1);
  EXPECT_EQ(u2.error(), 403);
  ASSERT_EQ(u2.client.get("/index.html", nullptr, nullptr, nullptr, 0, 0), 0);
  // The holder may check in and unlock. After that u2 can lock, and u1 is refused with a message
  // naming u2.
  ASSERT_EQ(u1.client.put("/index.html", mine.c_str(), "u1 may"), 0) << u1.message();
  ASSERT_EQ(u1.client.handlelock("/index.html", 0), 0);
  ASSERT_EQ(u2.client.handlelock("/index.html", 1), 0) << u2.message();
  EXPECT_EQ(u1.client.handlelock("/index.html", 1), -1);
  EXPECT_TRUE(contains(u1.message(), "locked by u2 since ")) << u1.message();
}

// alice edits a copy she checked out without a lock while bob locks, checks in
// and unlocks: her check-in, based on what she checked out, must not undo his.
TEST_P(ZvsiteEndToEnd, AStaleCheckInIsRefusedAndTheLiveSiteKeepsTheNewerVersion) {
  SiteClient carol(*server, "carol");
  SiteClient alice(*server, "alice");
  SiteClient bob(*server, "bob");
  ASSERT_EQ(carol.result + alice.result + bob.result, 0);
  // carol makes version 1.1, which both alice and bob start from.
  ASSERT_EQ(carol.client.put("/about.html", carol.write("a", "<h1>About</h1>\n").c_str(), "new"),
            0);

  ASSERT_EQ(alice.client.get("/about.html", nullptr, nullptr, nullptr, 0, 0), 0);
  ASSERT_STREQ(alice.client.checkedOutVersion(), "1.1");
  ASSERT_EQ(bob.client.get("/about.html", nullptr, nullptr, nullptr, 1, 0), 0);
  ASSERT_STREQ(bob.client.checkedOutVersion(), "1.1");
  // bob states his base. With the lock and a current base, his check-in makes 1.2.
  bob.client.setBaseVersion(bob.client.checkedOutVersion());
  ASSERT_EQ(bob.client.put("/about.html", bob.write("b", "<h1>Bob's heading</h1>\n").c_str(), "h"),
            0)
      << bob.message();
  EXPECT_EQ(bob.reply(), "1.2\n");
  ASSERT_EQ(bob.client.handlelock("/about.html", 0), 0);

  std::string mine = alice.write("mine", "<h1>About</h1>\n<p>alice</p>\n");
  alice.client.setBaseVersion("1.1");
  // alice's base 1.1 is behind the head 1.2, so her check-in is refused. The message names the
  // newer version, its author and her base.
  EXPECT_EQ(alice.client.put("/about.html", mine.c_str(), "stale"), -1);
  EXPECT_EQ(alice.error(), ZVwire::errorOutOfDate);
  EXPECT_TRUE(contains(alice.message(), "out of date: the site has 1.2 by bob at "))
      << alice.message();
  EXPECT_TRUE(contains(alice.message(), ", this change is based on 1.1")) << alice.message();
  EXPECT_EQ(live("about.html"), "<h1>Bob's heading</h1>\n");

  // Breaking a lock gives no right to overwrite what came before it.
  ASSERT_EQ(bob.client.handlelock("/about.html", 1), 0);
  // alice breaks bob's new lock, but her base is still 1.1, so her check-in is still refused.
  ASSERT_EQ(alice.client.breaklock((server->host() + "/about.html").c_str()), 0) << alice.message();
  alice.client.setBaseVersion("1.1");
  EXPECT_EQ(alice.client.put("/about.html", mine.c_str(), "stale"), -1);
  EXPECT_EQ(alice.error(), ZVwire::errorOutOfDate);
  EXPECT_EQ(live("about.html"), "<h1>Bob's heading</h1>\n");

  // bob hears of the break: in a status query, and from his next check-in.
  ASSERT_EQ(bob.client.getMetaData("/about.html", 321), 0);
  EXPECT_TRUE(contains(bob.reply(), "bob\talice\t")) << bob.reply();
  EXPECT_TRUE(contains(bob.reply(), "\tbroken\n")) << bob.reply();
  bob.client.setBaseVersion("1.2");
  // bob's base 1.2 is current, yet his check-in is refused because his lock was broken.
  EXPECT_EQ(bob.client.put("/about.html", bob.write("b2", "<h1>Bob again</h1>\n").c_str(), "h"),
            -1);
  EXPECT_EQ(bob.error(), ZVwire::errorLockBroken);
  EXPECT_TRUE(contains(bob.message(), "your lock on /about.html was broken by alice at "))
      << bob.message();
  EXPECT_EQ(live("about.html"), "<h1>Bob's heading</h1>\n");

  struct Case {
    const char* name;
    std::function<int(ZVclient&)> change;
  } stale[] = {
      {"move", [](ZVclient& c) { return c.mv("/about.html", "/moved.html", 0); }},
      {"rename", [](ZVclient& c) { return c.rename("/about.html", "/renamed.html"); }},
      {"remove", [](ZVclient& c) { return c.remove("/about.html", 0); }},
  };
  // Move, rename and remove on a stale base are refused in the same way and leave the live page
  // unchanged.
  for (const Case& c : stale) {
    SCOPED_TRACE(c.name);
    alice.client.setBaseVersion("1.1");
    EXPECT_EQ(c.change(alice.client), -1);
    EXPECT_EQ(alice.error(), ZVwire::errorOutOfDate);
    EXPECT_EQ(live("about.html"), "<h1>Bob's heading</h1>\n");
  }

  ASSERT_EQ(
      alice.client.get("/about.html", alice.local("/fresh.html").c_str(), nullptr, nullptr, 0, 0),
      0);
  // A fresh check-out records 1.2, so a base taken from it is current and her change becomes 1.3.
  alice.client.setBaseVersion(alice.client.checkedOutVersion());
  ASSERT_EQ(alice.client.put("/about.html", mine.c_str(), "merged"), 0) << alice.message();
  EXPECT_EQ(alice.reply(), "1.3\n");
  EXPECT_EQ(live("about.html"), "<h1>About</h1>\n<p>alice</p>\n");
  // A rename also needs a current base, which is now 1.3.
  alice.client.setBaseVersion("1.3");
  ASSERT_EQ(alice.client.rename("/about.html", "/about-us.html"), 0) << alice.message();
}

TEST_P(ZvsiteEndToEnd, ALargestDocumentRoundTrip) {
  SiteClient u1(*server, "u1");
  ASSERT_EQ(u1.result, 0);
  // 10239999 bytes from a linear congruential generator with a fixed seed, so the data is the same
  // binary content on every run. Each byte is bits 16 to 23 of the generator's state.
  std::string big(10239999, '\0');
  unsigned seed = 12345;
  for (char& byte : big) {
    seed = seed * 1103515245 + 12345;
    byte = static_cast<char>(seed >> 16);
  }
  std::string local = u1.write("big.bin", big);
  ASSERT_EQ(u1.client.put("/big.bin", local.c_str(), "big"), 0) << u1.message();
  std::string back = u1.work.file("back.bin");
  ASSERT_EQ(u1.client.get("/big.bin", back.c_str(), nullptr, nullptr, 0, 0), 0) << u1.message();
  // Using == inside EXPECT_TRUE keeps a failure from printing both ten-megabyte strings.
  EXPECT_TRUE(readFile(back) == big);
  EXPECT_TRUE(live("big.bin") == big);
}

// Four runs: FastCgi, Cgi, FastCgiPostgreSQL and CgiPostgreSQL.
INSTANTIATE_TEST_SUITE_P(Scripts, ZvsiteEndToEnd,
                         ::testing::Values(Setup{false, false}, Setup{true, false},
                                           Setup{false, true}, Setup{true, true}),
                         [](const ::testing::TestParamInfo<Setup>& info) {
                           return std::string(info.param.cgi ? "Cgi" : "FastCgi") +
                                  (info.param.postgres ? "PostgreSQL" : "");
                         });

// Tests of a served site that run on both stores.
class ZvsiteOnStores : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Only the PostgreSQL run can be skipped.
    if (GetParam() && !PostgresCluster::shared().available())
      GTEST_SKIP() << "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
  }
  // Options for a site kept in the store of the test's parameter.
  ZvsiteServer::Options storeOptions() const {
    ZvsiteServer::Options options;
    // Leaving store empty keeps the site in the embedded store.
    if (GetParam()) options.store = postgresStore();
    return options;
  }
};

INSTANTIATE_TEST_SUITE_P(Stores, ZvsiteOnStores, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "PostgreSQL" : "Embedded";
                         });

TEST(ZvsiteSites, EachSuffixNamesItsOwnSite) {
  ZvsiteServer::Options options;
  // Two sites on one server, with the suffix choosing between them.
  options.sites = {"default", "marketing"};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  SiteClient main(server, "u1");
  SiteClient marketing(server, "u1", "marketing");
  ASSERT_EQ(main.result, 0) << main.message();
  ASSERT_EQ(marketing.result, 0) << marketing.message();
  EXPECT_EQ(std::string(main.client.siteBaseUrl()), server.baseUrl());
  EXPECT_EQ(std::string(marketing.client.siteBaseUrl()), server.baseUrl("marketing"));
  EXPECT_EQ(std::string(marketing.client.siteInitLine3()), "marketing");
  std::string page = marketing.write("m.html", "<p>campaign</p>");
  ASSERT_EQ(marketing.client.put("/m.html", page.c_str(), "m"), 0) << marketing.message();
  // A document of the marketing site is not in the default site, but its live page is public to
  // any client.
  EXPECT_EQ(main.client.get("/m.html", nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(main.error(), 404);
  std::string liveUrl = server.baseUrl("marketing") + "/m.html";
  ASSERT_EQ(fetch(main.client, liveUrl), 0);
  EXPECT_EQ(main.reply(), "<p>campaign</p>");

  // An unknown suffix fails init with 404, and the message names the site.
  SiteClient nowhere(server, "u1", "nosuchsite");
  EXPECT_EQ(nowhere.result, -1);
  EXPECT_EQ(nowhere.error(), 404);
  EXPECT_EQ(nowhere.message(), "no site nosuchsite on this server");
  server.stop();
  EXPECT_EQ(server.sanitizerReports(), "");
}

TEST_P(ZvsiteOnStores, PasswordsGuardTheScriptsAndNameTheUser) {
  ZvsiteServer::Options options = storeOptions();
  options.users = {{"u1", "first secret"}, {"u2", "second"}};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  std::string hashes = readFile(server.authFile());
  // The auth file holds crypt-style hashes with the $y$ (yescrypt) prefix and never the password
  // itself.
  EXPECT_TRUE(contains(hashes, "u1:$y$")) << hashes;
  EXPECT_FALSE(contains(hashes, "first secret"));

  TempDir work("zv-auth");
  auto signOn = [&](ZVclient& client, const char* user, const char* name, const char* password) {
    client.setTransferPause(0);
    return client.init("demo", server.host().c_str(), "/", user, work.path().c_str(), name,
                       password);
  };
  ZVclient wrong;
  // A wrong password, or no credentials at all, fails with the HTTP status error. For the wrong
  // password the status is 401.
  EXPECT_EQ(signOn(wrong, "u1", "u1", "not it"), -1);
  EXPECT_EQ(wrong.ZVerrno(nullptr), httpStatusError);
  EXPECT_EQ(wrong.statusCode(), 401);
  ZVclient none;
  EXPECT_EQ(signOn(none, "u1", nullptr, nullptr), -1);
  EXPECT_EQ(none.ZVerrno(nullptr), httpStatusError);

  ZVclient u1;
  ASSERT_EQ(signOn(u1, "u1", "u1", "first secret"), 0) << u1.errorMessage() << server.log();
  std::string page = work.file("a.html");
  writeFile(page, "<p>a</p>");
  ASSERT_EQ(u1.put("/a.html", page.c_str(), "by u1"), 0) << u1.errorMessage();

  ZVclient pretender;
  // usr names u1 while the credentials are u2's, so sign-on is refused with 403. A check-in after
  // set() switches the credentials is refused the same way.
  EXPECT_EQ(signOn(pretender, "u1", "u2", "second"), -1);
  EXPECT_EQ(pretender.ZVerrno(nullptr), 403);
  ASSERT_EQ(pretender.set(nullptr, nullptr, nullptr, nullptr, "u2", "second"), 0);
  EXPECT_EQ(pretender.put("/a.html", page.c_str(), "as u1"), -1);
  EXPECT_EQ(pretender.ZVerrno(nullptr), 403);
  EXPECT_EQ(std::string(pretender.errorMessage()), "usr=u1 is not the signed-in user u2");

  ZVclient anonymous;
  // With usr left out, the check-in is recorded under the signed-in user, u2.
  ASSERT_EQ(signOn(anonymous, nullptr, "u2", "second"), 0) << anonymous.errorMessage();
  writeFile(page, "<p>b</p>");
  ASSERT_EQ(anonymous.put("/a.html", page.c_str(), "no usr key"), 0) << anonymous.errorMessage();
  ASSERT_EQ(anonymous.getLogData("/a.html"), 0);
  std::string log = replyOf(anonymous);
  EXPECT_TRUE(contains(log, "\tu2\tno usr key\n1.1\t")) << log;
  EXPECT_TRUE(contains(log, "\tu1\tby u1\n")) << log;

  // The live site stays public.
  std::string liveUrl = server.baseUrl() + "/a.html";
  // none never signed on, yet it fetches the live page without credentials.
  ASSERT_EQ(fetch(none, liveUrl), 0);
  EXPECT_EQ(replyOf(none), "<p>b</p>");
  server.stop();
  // The password must not appear in the server's log.
  EXPECT_FALSE(contains(server.log(), "first secret"));
  EXPECT_EQ(server.sanitizerReports(), "");
}

TEST_P(ZvsiteEndToEnd, ASiteRunsAFewParseChildrenAtOnceWhateverItsProcesses) {
  SiteClient user(*server, "u1");
  ASSERT_EQ(user.result, 0) << user.message();
  std::string page = user.write("page.html", "<p><b>x</p>\n<a href=\"none.html\">n</a>\n");
  // Other processes that parse pages of the site hold every slot.
  std::vector<std::unique_ptr<ParseSlot>> others;
  // Holding all parseSlots slots in the site's .zv/parse folder, as other processes would, leaves
  // none for the server.
  for (unsigned i = 0; i < parseSlots; ++i) {
    others.push_back(std::make_unique<ParseSlot>(server->siteDir() + "/.zv/parse", parseSlots));
    ASSERT_TRUE(others.back()->held());
  }
  for (int vtype : {1, 2}) {
    SCOPED_TRACE(vtype);
    EXPECT_EQ(user.client.validate("/page.html", page.c_str(), vtype), -1);
    // Both validation kinds need a slot, so both fail with 503 while none is free.
    EXPECT_EQ(user.error(), 503);
    EXPECT_TRUE(contains(user.message(), "as many as it may at once; try again in a moment"))
        << user.message();
  }
  // A metadata query needs no slot and still works.
  EXPECT_EQ(user.client.getMetaData("/index.html", 301), 0) << user.message();
  // Releasing one slot lets validation type 3 run, and it reports both the markup warning and the
  // broken link.
  others.pop_back();
  ASSERT_EQ(user.client.validate("/page.html", page.c_str(), 3), 0) << user.message();
  EXPECT_TRUE(contains(user.reply(), "missing </b>")) << user.reply();
  EXPECT_TRUE(contains(user.reply(), "broken link: none.html")) << user.reply();
}

TEST_P(ZvsiteOnStores, OnlyTheSiteAdminsSetTheSiteUpButAnyoneBreaksALock) {
  ZvsiteServer::Options options = storeOptions();
  options.users = {{"u1", "first secret"}, {"u2", "second"}};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  TempDir work("zv-admins");
  auto signOn = [&](ZVclient& client, const char* user, const char* password) {
    client.setTransferPause(0);
    return client.init("demo", server.host().c_str(), "/", user, work.path().c_str(), user,
                       password);
  };
  auto setUp = [&](ZVclient& client, const char* name) {
    return client.initDB(name, server.host().c_str(), "/", 1, "no", nullptr, nullptr, nullptr,
                         nullptr, 0);
  };
  ZVclient u1, u2;
  ASSERT_EQ(signOn(u1, "u1", "first secret"), 0) << u1.errorMessage();
  ASSERT_EQ(signOn(u2, "u2", "second"), 0) << u2.errorMessage();

  // While the admins setting is empty, no one may run initDB, and the message says so.
  EXPECT_EQ(setUp(u1, "by u1"), -1);
  EXPECT_EQ(u1.ZVerrno(nullptr), 403);
  EXPECT_TRUE(contains(u1.errorMessage(), "the site setting admins names no one"))
      << u1.errorMessage();
  // The zvsite settings tool makes u2 the only admin, so u1 is still refused.
  ZvsiteServer::ToolRun set = ZvsiteServer::tool({"settings", server.siteDir(), "admins=u2"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(setUp(u1, "by u1"), -1);
  EXPECT_EQ(std::string(u1.errorMessage()),
            "initdb is refused: u1 is not in the site setting admins");
  ASSERT_EQ(setUp(u2, "by u2"), 0) << u2.errorMessage();
  // u1 signs on again and sees the name u2 gave the site.
  ASSERT_EQ(signOn(u1, "u1", "first secret"), 0) << u1.errorMessage();
  EXPECT_EQ(std::string(u1.siteInitLine3()), "by u2");

  ASSERT_EQ(u2.handlelock("/index.html", 1), 0) << u2.errorMessage();
  // Breaking a lock needs no admin right. Code 320 shows u1's break of u2's lock.
  ASSERT_EQ(u1.breaklock("/index.html"), 0) << u1.errorMessage();
  ASSERT_EQ(u1.getMetaData("/index.html", 320), 0) << u1.errorMessage();
  EXPECT_TRUE(contains(replyOf(u1), "\tu1\tbreak\tbroke the lock of u2")) << replyOf(u1);
  server.stop();
  EXPECT_EQ(server.sanitizerReports(), "");
}

// The exact request a text/plain form on any web page sends to a server run
// without --auth: refused, and the page stays as it was.
TEST(ZvsiteServe, AFormOnAWebPageCannotReplaceAPage) {
  ZvsiteServer server;
  ASSERT_TRUE(server.start()) << server.log();
  std::string page = readFile(server.siteDir() + "/docs/index.html");
  // In text/plain form encoding each field is sent as name=value followed by CR LF. A single field
  // whose name holds the whole command and whose value is empty produces this body, trailing =
  // included.
  std::string form = "cmd=put&url=/index.html&usr=u1&msg=x&content=<p>taken over</p>=\r\n";
  // Each guard answers with its own reason: the Origin header, the text/plain type, and
  // Sec-Fetch-Site even when the type is right.
  EXPECT_EQ(command(server, form,
                    {"Content-Type: text/plain", "Origin: http://evil.example",
                     "Sec-Fetch-Site: cross-site"}),
            "ZV_ERROR:403:a request from a web page (it carries an Origin header) is refused\r\n");
  EXPECT_EQ(command(server, form, {"Content-Type: text/plain"}),
            "ZV_ERROR:403:commands are sent with Content-Type: application/x-zelvion, not "
            "text/plain\r\n");
  EXPECT_EQ(command(server, form, {zelvionType, "Sec-Fetch-Site: same-site"}),
            "ZV_ERROR:403:a request from a web page (Sec-Fetch-Site: same-site) is refused\r\n");
  EXPECT_EQ(readFile(server.siteDir() + "/docs/index.html"), page);
  // The library's form of the same request goes through.
  EXPECT_EQ(command(server, form, {zelvionType}), "1.2\n");
}

// serve --tls-cert: the library and curl reach the site over https only,
// TLS 1.2 or newer with forward-secret ciphers, and init names the https
// base URL; lighttpd's lines go to the --log file, not to zvsite's stderr.
TEST(ZvsiteServe, ServesHttpsWithTheCertificateItWasGiven) {
  TestCertificates* certs = TestCertificates::shared();
  ASSERT_NE(certs, nullptr) << "the openssl program is missing";
  // One PEM file serves as both the certificate and the key.
  std::string pem = certs->server(TestCertificates::Good);
  ASSERT_NE(pem, "");
  ZvsiteServer::Options options;
  options.serveArgs = {"--tls-cert", pem, "--tls-key", pem};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  std::string https = "https://" + server.host();

  TempDir work("zv-tls-work");
  ZVclient client;
  // setSecure and the test CA file make the library use https and trust the test certificate.
  client.setSecure(true);
  client.setCaFile(certs->caFile().c_str());
  ASSERT_EQ(
      client.init("demo", server.host().c_str(), "/", "u1", work.path().c_str(), nullptr, nullptr),
      0)
      << client.errorMessage() << server.log();
  // init reports an https base URL.
  EXPECT_EQ(std::string(client.siteBaseUrl()), https);
  std::string page = readFile(server.siteDir() + "/docs/index.html");
  ASSERT_EQ(fetch(client, https + "/index.html"), 0) << client.errorMessage();
  EXPECT_EQ(replyOf(client), page);

  std::string ca = certs->caFile();
  EXPECT_EQ(curl({"--cacert", ca, https + "/index.html"}), page);
  // The status curl saw, after any message of its own: 000 for no answer.
  auto status = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--cacert", ca, "-o", "/dev/null", "-w", "[%{http_code}]"});
    std::string text = curl(args);
    // rfind finds the status curl appended after any message of its own. If there is no '[', min
    // with the size yields an empty string.
    return text.substr(std::min(text.rfind('['), text.size()));
  };
  // Plain http to the TLS port gets no HTTP answer.
  EXPECT_EQ(status({"http://" + server.host() + "/index.html"}), "[000]");
  // TLS 1.0 and 1.1 are refused, and so is TLS 1.2 with AES128-SHA, a cipher without forward
  // secrecy. TLS 1.2 with curl's default ciphers succeeds.
  EXPECT_EQ(status({"--tlsv1", "--tls-max", "1.1", https + "/index.html"}), "[000]");
  EXPECT_EQ(status({"--tls-max", "1.2", "--ciphers", "AES128-SHA", https + "/index.html"}),
            "[000]");
  EXPECT_EQ(status({"--tls-max", "1.2", https + "/index.html"}), "[200]");

  server.stop();
  // The refused handshakes leave OpenSSL's "SSL routines" lines in lighttpd's log file and nothing
  // in zvsite's stderr.
  EXPECT_TRUE(contains(server.lighttpdLog(), "server started (lighttpd/")) << server.log();
  EXPECT_TRUE(contains(server.lighttpdLog(), "SSL routines")) << server.log();
  EXPECT_FALSE(contains(server.errors(), "lighttpd/")) << server.errors();
  EXPECT_FALSE(contains(server.errors(), "SSL")) << server.errors();
}

// DNS rebinding: a name that resolves to 127.0.0.1 but is not the server's.
TEST(ZvsiteServe, OnlyTheHostNamesServeWasGivenAreAccepted) {
  ZvsiteServer::Options options;
  options.cgi = true;
  options.serveArgs = {"--host-name", "site.example"};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  std::string port = std::to_string(server.port());
  std::string init = "cmd=init&usr=u1\r\n";
  // Host names that reach the loopback address but were not given, localhost among them, are
  // refused with 403.
  EXPECT_EQ(command(server, init, {zelvionType, "Host: evil.example:" + port}),
            "ZV_ERROR:403:the Host evil.example:" + port +
                " is not a name of this server (zvsite serve --name adds one)\r\n");
  EXPECT_EQ(command(server, init, {zelvionType, "Host: localhost:" + port}),
            "ZV_ERROR:403:the Host localhost:" + port +
                " is not a name of this server (zvsite serve --name adds one)\r\n");
  // The first line of init's reply is the base URL, built from the Host the request named.
  auto firstLine = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  EXPECT_EQ(firstLine(command(server, init, {zelvionType, "Host: site.example:" + port})),
            "http://site.example:" + port);
  EXPECT_EQ(firstLine(command(server, init, {zelvionType})), "http://127.0.0.1:" + port);
}

TEST(ZvsiteServe, SymlinksInTheLiveSiteAreNotFollowed) {
  ZvsiteServer server;
  ASSERT_TRUE(server.start()) << server.log();
  std::string docs = server.siteDir() + "/docs/";
  // One link points at the site database and one at the whole .zv folder. Both give 403, and the
  // database's SQLite header never appears in a reply.
  ASSERT_EQ(symlink("../.zv/site.db", (docs + "db.html").c_str()), 0);
  ASSERT_EQ(symlink("../.zv", (docs + "private").c_str()), 0);
  EXPECT_EQ(statusOf(server.baseUrl() + "/db.html"), "403");
  EXPECT_EQ(statusOf(server.baseUrl() + "/private/site.db"), "403");
  EXPECT_FALSE(contains(curl({server.baseUrl() + "/db.html"}), "SQLite format"));
  EXPECT_EQ(statusOf(server.baseUrl() + "/index.html"), "200");
}

// zvsite publishes by rename; lighttpd must not serve the replaced file from
// a cache of what it saw before.
TEST_P(ZvsiteOnStores, ACheckInShowsOnTheVeryNextGet) {
  ZvsiteServer server(storeOptions());
  ASSERT_TRUE(server.start()) << server.log();
  SiteClient u1(server, "u1");
  ASSERT_EQ(u1.result, 0) << u1.message();
  // Each round's page has a single digit, so all six versions are the same size and differ only in
  // content.
  std::string url = server.baseUrl() + "/same-size.html";
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = "<p>version " + std::to_string(round) + "</p>";
    ASSERT_EQ(u1.client.put("/same-size.html", u1.write("p.html", bytes).c_str(), "next"), 0)
        << u1.message();
    // The GET right after the check-in must already return the new bytes.
    ASSERT_EQ(fetch(u1.client, url), 0);
    EXPECT_EQ(u1.reply(), bytes);
  }
}

TEST(ZvsiteServe, IdleAndSlowClientsAreDisconnected) {
  ZvsiteServer::Options options;
  options.serveArgs = {"--idle-timeout", "2"};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  // Two cases: a connection that sends nothing, and one that stops in the middle of a request
  // header.
  for (const std::string& sent : {std::string(), std::string("GET /index.html HTTP/1.1\r\nHo")}) {
    SCOPED_TRACE(sent);
    double seconds = secondsUntilClosed(server.port(), sent, 15);
    // The close must come no sooner than 1 s with the 2 s timeout, and before the 15 s limit. A
    // result of -1 (still open) fails the next check.
    EXPECT_GE(seconds, 1.0);
    EXPECT_GT(seconds, 0) << "still open after 15 s";
  }
}

TEST(ZvsiteSites, TheDefaultSiteNamedInTheSuffixIsServedAtItsBaseUrl) {
  ZvsiteServer::Options options;
  options.sites = {"default", "shop"};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  TempDir work("zv-e2e-work");
  ZVclient named;
  // Naming the default site in the suffix as /default still gives the server's root base URL,
  // where its home page is titled default.
  ASSERT_EQ(named.init("demo", server.host().c_str(), "/default", "u1", work.path().c_str(),
                       nullptr, nullptr),
            0)
      << named.errorMessage();
  std::string base = named.siteBaseUrl();
  EXPECT_EQ(base, server.baseUrl());
  ASSERT_EQ(fetch(named, base + "/index.html"), 0);
  EXPECT_TRUE(contains(replyOf(named), "<title>default</title>")) << replyOf(named);
}

TEST(ZvsiteSites, ASiteMadeWhileServingIsServed) {
  ZvsiteServer::Options options;
  options.sites = {"default"};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  std::string late = server.siteDir("late");
  // The site is created with the zvsite tool after the server has started.
  ASSERT_EQ(ZvsiteServer::tool({"create", late}).status, 0);
  std::string url = server.baseUrl("late") + "/index.html";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 100 ms, for up to 20 s, until the new site's page is served.
  while (statusOf(url) != "200" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(statusOf(url), "200") << server.log();
  SiteClient client(server, "u1", "late");
  ASSERT_EQ(client.result, 0) << client.message();
  std::string page = client.write("new.html", "<p>late but live</p>");
  ASSERT_EQ(client.client.put("/new.html", page.c_str(), "new"), 0) << client.message();
  ASSERT_EQ(fetch(client.client, server.baseUrl("late") + "/new.html"), 0);
  EXPECT_EQ(client.reply(), "<p>late but live</p>");
}

TEST(ZvsiteSites, AReservedSiteNameIsRefusedWithItsReason) {
  ZvsiteServer::Options options;
  options.sites = {"default", "cgi-bin"};
  ZvsiteServer server(options);
  ASSERT_TRUE(server.start()) << server.log();
  // A site named cgi-bin, like the script folder, is not served. The server logs the reason, init
  // gives the same reason with 404, and the default site still works.
  EXPECT_TRUE(contains(server.log(),
                       "zvsite: not serving the site cgi-bin: the name cgi-bin is "
                       "reserved: the scripts are served at /cgi-bin/"))
      << server.log();
  SiteClient reserved(server, "u1", "cgi-bin");
  EXPECT_EQ(reserved.result, -1);
  EXPECT_EQ(reserved.error(), 404);
  EXPECT_EQ(reserved.message(),
            "the name cgi-bin is reserved: the scripts are served at /cgi-bin/");
  SiteClient main(server, "u1");
  EXPECT_EQ(main.result, 0) << main.message();
}
