// Two stateless front-ends of one site kept in PostgreSQL: two `zvsite serve`
// on their own ports serve the same site folder (which only names the
// database), and requests race through both. One private cluster and one
// pair of front-ends serve the whole suite; each test works on documents of
// its own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CommandOutput.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

const std::string zero(1, '\0');
const char* const documentScript = "zelvion.cgi";
const char* const databaseScript = "zvdbf.cgi";

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// The reply to `body` posted to `script` of the front-end at `host`, as the
// library sends a command.
std::string post(const std::string& host, const std::string& body,
                 const char* script = documentScript) {
  // The body goes through a file because curl's --data-binary @file sends it byte for byte,
  // including the NUL that put appends, which a command-line argument could not carry.
  TempDir tmp("zv-fronts");
  writeFile(tmp.file("body"), body);
  // Stderr is merged into the reply with 2>&1, so a failed connection shows up as text the tests
  // compare or print, never as an empty string.
  return runCommand("curl -s -S --data-binary @'" + tmp.file("body") +
                    "' -H 'Content-Type: application/x-zelvion' 'http://" + host + "/cgi-bin/" +
                    script + "/' 2>&1")
      .text;
}

std::string put(const std::string& host, const std::string& url, const std::string& user,
                const std::string& content) {
  // The bytes go both as the message and as the content; the content is ended by the single NUL
  // byte of `zero` and then CRLF.
  return post(host, "cmd=put&url=" + url + "&usr=" + user + "&msg=" + content +
                        "&content=" + content + zero + "\r\n");
}

// Whether a put's reply acknowledges a version ("1.N\n"); its number.
bool acknowledged(const std::string& reply, unsigned& number) {
  // An empty reply fails the startsWith test before back() is reached. For "1.12\n", stoul reads
  // "12\n" as 12; "1.0\n" is not an acknowledgement.
  if (!startsWith(reply, "1.") || reply.back() != '\n') return false;
  number = static_cast<unsigned>(std::stoul(reply.substr(2)));
  return number > 0;
}

// The parent of process `pid`, -1 when it is gone.
pid_t parentOf(pid_t pid) {
  // The command name in /proc/<pid>/stat sits in parentheses and may hold spaces or ')', so the
  // text is read after the last ')'. For "123 (a b) S 45 ...", the state is 'S' and the parent is
  // 45.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  long parent = -1;
  if (sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return -1;
  return static_cast<pid_t>(parent);
}

// The processes below `root` whose program name ends with `name`.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& name) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    // Entries of /proc that are not numbers give 0 from atol and are skipped.
    pid_t pid = static_cast<pid_t>(atol(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    // The first NUL-separated field of cmdline is the program path. Matching on its ending lets a
    // full path such as ".../zelvion.cgi" count. An empty cmdline is shorter than a non-empty name
    // and is skipped.
    std::getline(cmdline, first, '\0');
    if (first.size() < name.size() || first.compare(first.size() - name.size(), name.size(), name))
      continue;
    // The walk climbs parents until it reaches pid 1 or a process that is gone (-1), so children
    // of children of `root` count too.
    for (pid_t up = parentOf(pid); up > 1; up = parentOf(up)) {
      if (up == root) {
        found.push_back(pid);
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

class ZvsiteFrontEnds : public ::testing::Test {
 protected:
  // When PostgreSQL's programs are missing, the suite returns with both servers null and SetUp
  // skips every test. Other failures are kept in `problem`, so each test fails with that reason.
  static void SetUpTestSuite() {
    PostgresCluster& cluster = PostgresCluster::shared();
    if (!cluster.available()) return;
    static int suites = 0;
    // The static counter gives each setup of the suite a database of its own: "fronts1", then
    // "fronts2".
    std::string database = "fronts" + std::to_string(++suites);
    std::string why;
    if (!cluster.start(why) || !cluster.createDatabase(database, why)) {
      problem = why;
      return;
    }
    ZvsiteServer::Options options;
    options.store = cluster.connectionString(database);
    first = new ZvsiteServer(options);
    if (!first->start()) {
      problem = first->log();
      return;
    }
    ZvsiteServer::Options again;
    // The second server reuses the first one's site folder, so both front-ends reach the same
    // database.
    again.existingSite = first->siteDir();
    second = new ZvsiteServer(again);
    if (!second->start()) problem = second->log();
  }
  static void TearDownTestSuite() {
    // Second is deleted before first, the reverse of creation. Deleting null is harmless when
    // setup stopped early, and nulling both keeps a later teardown from deleting them again.
    delete second;
    delete first;
    second = first = nullptr;
  }
  void SetUp() override {
    if (!PostgresCluster::shared().available())
      GTEST_SKIP() << "PostgreSQL's server programs (initdb, pg_ctl) are not installed";
    // A recorded setup problem fails each test here, before any request is sent.
    ASSERT_EQ(problem, "");
  }

  // The front-end the `i`th of several clients goes through: alternately.
  static std::string host(size_t i) { return (i % 2 == 0 ? first : second)->host(); }

  // Every acknowledged (number, bytes) of `url` is the version the site
  // keeps under that number, read through `through` (both front-ends in
  // turn when it is "").
  static void expectKept(const std::string& url, const std::map<unsigned, std::string>& acked,
                         const std::string& through = "") {
    // Each version is fetched with getver and lock=0, and the exact bytes are compared. With no
    // `through`, the parity of the number picks the front-end: version 3 is read through the
    // second.
    for (const auto& [number, bytes] : acked) {
      SCOPED_TRACE(number);
      EXPECT_EQ(
          post(through.empty() ? host(number) : through,
               "cmd=getver&url=" + url + "&lock=0&version=1." + std::to_string(number) + "\r\n"),
          bytes);
    }
  }

  static void expectCheckClean() {
    // The check tool runs on the shared site folder, and its output is shown only when it exits
    // non-zero.
    ZvsiteServer::ToolRun checked = ZvsiteServer::tool({"check", first->siteDir()});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
  }

  static inline ZvsiteServer* first = nullptr;
  static inline ZvsiteServer* second = nullptr;
  static inline std::string problem;
};

constexpr size_t clients = 8;

TEST_F(ZvsiteFrontEnds, ACheckInThroughOneIsTheNextGetThroughTheOther) {
  // A fresh url's first check-in is version 1.1.
  ASSERT_EQ(put(first->host(), "/shared.html", "u1", "<p>one</p>"), "1.1\n");
  CommandOutput page = runCommand("curl -s -S -i '" + second->baseUrl() + "/shared.html'");
  EXPECT_TRUE(page.text.find("Content-Type: text/html; charset=utf-8\r\n") != std::string::npos)
      << page.text;
  // "<p>one</p>" is 10 bytes, so the body is the last 10 bytes of the headers-plus-body output.
  // The HEAD reply later checks the same length in Content-Length.
  EXPECT_EQ(page.text.substr(page.text.size() - 10), "<p>one</p>");
  size_t tag = page.text.find("ETag: ");
  ASSERT_NE(tag, std::string::npos) << page.text;
  // The tag value runs from just after "ETag: " (6 characters) up to the '\r' ending that header.
  std::string etag = page.text.substr(tag + 6, page.text.find('\r', tag) - tag - 6);
  // The tag is the blob id of the bytes, the same on every front-end.
  std::string cached = "curl -s -o /dev/null -w '%{http_code}' -H 'If-None-Match: " + etag + "' '";
  // The tag was taken from the second front-end, yet the first answers 304 to it.
  EXPECT_EQ(runCommand(cached + first->baseUrl() + "/shared.html'").text, "304");
  ASSERT_EQ(put(second->host(), "/shared.html", "u2", "<p>two</p>"), "1.2\n");
  // Once a new version is checked in, the old tag no longer matches and the full page comes back.
  EXPECT_EQ(runCommand(cached + first->baseUrl() + "/shared.html'").text, "200");
  EXPECT_EQ(runCommand("curl -s -S '" + first->baseUrl() + "/shared.html'").text, "<p>two</p>");
  EXPECT_EQ(
      runCommand("curl -s -o /dev/null -w '%{http_code}' '" + first->baseUrl() + "/none.html'")
          .text,
      "404");
  CommandOutput head = runCommand("curl -s -S -I '" + second->baseUrl() + "/shared.html'");
  EXPECT_TRUE(head.text.find("HTTP/1.1 200 OK\r\n") == 0) << head.text;
  EXPECT_TRUE(head.text.find("Content-Length: 10\r\n") != std::string::npos) << head.text;
  // The browser view reads the embedded store's files; it says so.
  CommandOutput view =
      runCommand("curl -s -S -w '%{http_code}' 'http://" + first->host() + "/cgi-bin/zvview.cgi/'");
  EXPECT_TRUE(view.text.find("the browser view serves sites of the embedded store only") !=
              std::string::npos)
      << view.text;
  // The -w option appends the status code, so the last 3 characters are that code.
  EXPECT_EQ(view.text.substr(view.text.size() - 3), "404");
}

TEST_F(ZvsiteFrontEnds, OneLockHasExactlyOneWinnerAcrossFrontEnds) {
  ASSERT_EQ(put(first->host(), "/locked.html", "u0", "<p>lock me</p>"), "1.1\n");
  // In each of 50 rounds, all clients race for one lock through both front-ends. Exactly one may
  // get "locked by u…" and every other reply must be a 423 error.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> replies(clients);
    std::vector<std::thread> racers;
    for (size_t i = 0; i < clients; ++i)
      racers.emplace_back([&, i] {
        replies[i] = post(
            host(i), "cmd=handlelock&url=/locked.html&lock=1&usr=u" + std::to_string(i) + "\r\n");
      });
    for (std::thread& racer : racers) racer.join();
    size_t winners = 0;
    for (const std::string& reply : replies) {
      if (startsWith(reply, "locked by u"))
        ++winners;
      else
        EXPECT_TRUE(startsWith(reply, "ZV_ERROR:423:")) << reply;
    }
    EXPECT_EQ(winners, 1u);
    // The lock is broken through the database script, through a front-end that alternates by
    // round, so the next round starts unlocked.
    std::string broken =
        post(host(static_cast<size_t>(round)),
             "cmd=updatedb&breaklock=1&url=/locked.html&usr=admin\r\n", databaseScript);
    ASSERT_TRUE(startsWith(broken, "broke the lock of u")) << broken;
  }
}

TEST_F(ZvsiteFrontEnds, RacingWritersKeepEveryAcknowledgedVersionInOrder) {
  // 8 writers × 10 check-ins make 80 puts on one fresh url.
  constexpr int checkIns = 10;
  std::vector<std::map<unsigned, std::string>> acked(clients);
  std::vector<std::thread> writers;
  for (size_t i = 0; i < clients; ++i)
    writers.emplace_back([&, i] {
      for (int n = 0; n < checkIns; ++n) {
        std::string bytes = "w" + std::to_string(i) + "-" + std::to_string(n);
        std::string reply = put(host(i), "/raced.txt", "w" + std::to_string(i), bytes);
        unsigned number = 0;
        if (acknowledged(reply, number))
          acked[i][number] = bytes;
        else
          ADD_FAILURE() << reply;
      }
    });
  for (std::thread& writer : writers) writer.join();
  std::map<unsigned, std::string> all;
  // Each writer's map is ordered by version number. Rising `n` along it shows that a later put by
  // that writer got a higher number, and a failed insert into `all` means two writers got the same
  // number.
  for (const auto& mine : acked) {
    // One writer's versions come in the order it wrote them.
    int last = -1;
    for (const auto& [number, bytes] : mine) {
      int n = std::stoi(bytes.substr(bytes.find('-') + 1));
      EXPECT_GT(n, last) << number;
      last = n;
    }
    for (const auto& entry : mine) EXPECT_TRUE(all.insert(entry).second) << entry.first;
  }
  // 80 distinct positive numbers whose largest is 80 must be exactly 1..80, so no number was
  // skipped.
  EXPECT_EQ(all.size(), clients * checkIns);
  EXPECT_EQ(all.rbegin()->first, clients * checkIns);
  expectKept("/raced.txt", all);
  expectCheckClean();
}

TEST_F(ZvsiteFrontEnds, KilledWorkersOfOneFrontEndLoseNothingAcknowledged) {
  std::atomic<bool> writing{true};
  std::vector<std::map<unsigned, std::string>> acked(clients);
  std::vector<std::string> secondFailures(clients);
  std::vector<std::thread> writers;
  for (size_t i = 0; i < clients; ++i)
    writers.emplace_back([&, i] {
      // Writers keep going until `writing` is cleared, and each makes at least 3 puts either way.
      for (int n = 0; writing || n < 3; ++n) {
        std::string bytes = "k" + std::to_string(i) + "-" + std::to_string(n);
        std::string reply = put(host(i), "/killed.txt", "k" + std::to_string(i), bytes);
        unsigned number = 0;
        if (acknowledged(reply, number))
          acked[i][number] = bytes;
        else if (host(i) == second->host())
          secondFailures[i] += reply + "\n";
      }
    });
  size_t killed = 0;
  // For about 1.5 s, every 300 ms, each zelvion.cgi under the first server's process is killed
  // with SIGKILL.
  for (int round = 0; round < 5; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (pid_t worker : descendantsNamed(first->servePid(), documentScript)) {
      if (kill(worker, SIGKILL) == 0) ++killed;
    }
  }
  writing = false;
  for (std::thread& writer : writers) writer.join();
  EXPECT_GT(killed, 0u);
  for (const std::string& failures : secondFailures) EXPECT_EQ(failures, "");
  std::map<unsigned, std::string> all;
  for (const auto& mine : acked) all.insert(mine.begin(), mine.end());
  EXPECT_FALSE(all.empty());
  // Every acknowledged version is read back through the second front-end, whose workers were never
  // killed.
  expectKept("/killed.txt", all, second->host());
  // Nothing a dead worker held stops the next writer, through either
  // front-end, once lighttpd has started the killed workers again.
  std::string locked;
  // A lock request is retried up to 60 times, 500 ms apart, until k0 holds the lock.
  for (int attempt = 0; attempt < 60 && !startsWith(locked, "locked by k"); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    locked = post(first->host(), "cmd=handlelock&url=/killed.txt&lock=1&usr=k0\r\n");
  }
  ASSERT_TRUE(startsWith(locked, "locked by k0")) << locked;
  // While k0 holds the lock, a put by k1 through the other front-end is refused with 423.
  EXPECT_TRUE(startsWith(put(second->host(), "/killed.txt", "k1", "after"), "ZV_ERROR:423:"));
  std::string released = post(second->host(), "cmd=handlelock&url=/killed.txt&lock=0&usr=k0\r\n");
  EXPECT_EQ(released, "unlocked\n");
  expectCheckClean();
}

TEST_F(ZvsiteFrontEnds, ALostDatabaseFailsRequestsCleanlyUntilItIsBack) {
  PostgresCluster& cluster = PostgresCluster::shared();
  ASSERT_EQ(put(first->host(), "/outage.txt", "u1", "before"), "1.1\n");
  // While the cluster is stopped, a put through the first front-end must return the 502 text and a
  // page read through the second must return 503.
  cluster.stop();
  std::string refused = put(first->host(), "/outage.txt", "u1", "during");
  EXPECT_TRUE(startsWith(refused, "ZV_ERROR:502:the site's database cannot be reached")) << refused;
  EXPECT_EQ(
      runCommand("curl -s -o /dev/null -w '%{http_code}' '" + second->baseUrl() + "/outage.txt'")
          .text,
      "503");
  std::string why;
  ASSERT_TRUE(cluster.start(why)) << why;
  // After the restart, the next put is 1.2, so the refused "during" put left no version.
  EXPECT_EQ(put(first->host(), "/outage.txt", "u1", "after"), "1.2\n");
  EXPECT_EQ(runCommand("curl -s -S '" + second->baseUrl() + "/outage.txt'").text, "after");
}

TEST_F(ZvsiteFrontEnds, ARestartDuringWritesTearsNoVersion) {
  std::atomic<bool> writing{true};
  std::vector<std::map<unsigned, std::string>> acked(clients);
  std::vector<std::string> odd(clients);
  std::vector<std::thread> writers;
  for (size_t i = 0; i < clients; ++i)
    writers.emplace_back([&, i] {
      // Puts keep going for about 500 ms before the restart and 500 ms after it.
      for (int n = 0; writing || n < 3; ++n) {
        std::string bytes = "r" + std::to_string(i) + "-" + std::to_string(n);
        std::string reply = put(host(i), "/restarted.txt", "r" + std::to_string(i), bytes);
        unsigned number = 0;
        // 502 replies are expected while the database is down. Any other reply that is not an
        // acknowledgement is collected and must not occur.
        if (acknowledged(reply, number))
          acked[i][number] = bytes;
        else if (!startsWith(reply, "ZV_ERROR:502:"))
          odd[i] += reply + "\n";
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string why;
  EXPECT_TRUE(PostgresCluster::shared().restart(why)) << why;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  writing = false;
  for (std::thread& writer : writers) writer.join();
  for (const std::string& failures : odd) EXPECT_EQ(failures, "");
  std::map<unsigned, std::string> all;
  for (const auto& mine : acked) all.insert(mine.begin(), mine.end());
  expectKept("/restarted.txt", all);
  unsigned number = 0;
  // A put after the restart must get a number above every acknowledged one (above 0 when none were
  // acknowledged), so numbering carries on past the restart.
  EXPECT_TRUE(acknowledged(put(second->host(), "/restarted.txt", "r0", "last"), number));
  EXPECT_GT(number, all.empty() ? 0u : all.rbegin()->first);
  expectCheckClean();
}

}  // namespace
