// Writers racing on one document through lighttpd: each racer is its own
// process with its own client, released at once by closing a pipe.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/ZVclient.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

// Eight children race in each test, so the check-in race expects exactly the versions 1.1 through
// 1.8 of one file.
constexpr int racers = 8;
// HTTP 423 Locked is the ZVerrno that a lock attempt reports when another user already holds the
// lock.
constexpr int lockedError = 423;

std::string replyOf(const ZVclient& client) {
  // Passing the length copies the whole reply, even if it contains NUL bytes.
  return std::string(client.replyBody(), client.replyBody().length());
}

// Runs `race(i)` in `racers` child processes that start together; returns
// each one's exit status (its race result, 0 for success).
std::vector<int> raceProcesses(const std::function<int(int)>& race) {
  // Every child blocks reading this pipe. read returns end-of-file only once all write ends are
  // closed, so all children are released at the same moment when the parent closes its end after
  // the last fork.
  int gate[2];
  if (pipe(gate) != 0) return {};
  std::vector<pid_t> children;
  for (int i = 0; i < racers; ++i) {
    pid_t child = fork();
    if (child == 0) {
      // The child drops its inherited write end. Otherwise its own copy would keep the pipe open,
      // and it would never see end-of-file.
      close(gate[1]);
      char byte;
      // Retries a read that fails, such as one interrupted by a signal. A result of 0
      // (end-of-file) ends the wait.
      while (read(gate[0], &byte, 1) < 0) {
      }
      // _exit leaves the copied test process without running its exit handlers or destructors.
      // Only the low 8 bits of the race result survive as the exit status.
      _exit(race(i));
    }
    children.push_back(child);
  }
  // Closing the last write end here is the signal that starts the race.
  close(gate[0]);
  close(gate[1]);
  std::vector<int> results;
  for (pid_t child : children) {
    int status = 0;
    // Retries until the child is reaped, so every racer is waited for, in fork order.
    while (waitpid(child, &status, 0) < 0) {
    }
    // A child ended by a signal counts as -1, which no exit status can equal.
    results.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return results;
}

class ZvsiteRace : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter chooses CGI (true) or FastCGI (false) for the server's scripts.
  void SetUp() override {
    ZvsiteServer::Options options;
    options.cgi = GetParam();
    server = std::make_unique<ZvsiteServer>(options);
    ASSERT_TRUE(work.made());
    ASSERT_TRUE(server->start()) << server->log();
  }
  void TearDown() override {
    server->stop();
    // The server must have logged no sanitizer report during the test.
    EXPECT_EQ(server->sanitizerReports(), "");
  }

  // Signs on to the site "demo" at suffix "/" with no HTTP credentials. Returns init's result,
  // which is 0 on success.
  int signOn(ZVclient& client, const std::string& user) {
    client.setTransferPause(0);
    return client.init("demo", server->host().c_str(), "/", user.c_str(), work.path().c_str(),
                       nullptr, nullptr);
  }

  // All racers share this folder, so each one writes under its own file name.
  TempDir work{"zv-race"};
  std::unique_ptr<ZvsiteServer> server;
};

}  // namespace

TEST_P(ZvsiteRace, EveryConcurrentCheckInBecomesAVersion) {
  std::vector<int> results = raceProcesses([&](int i) {
    ZVclient client;
    std::string user = "u" + std::to_string(i);
    std::string local = work.file("racer" + std::to_string(i) + ".html");
    writeFile(local, "<p>from " + user + "</p>\n");
    // Exit code 100 separates a failed sign-on from a failed check-in. A failed check-in exits
    // with its error number reduced to fit an exit status.
    if (signOn(client, user) != 0) return 100;
    return client.put("/race.txt", local.c_str(), ("check-in by " + user).c_str()) == 0
               ? 0
               : client.ZVerrno(nullptr) % 256;
  });
  ASSERT_EQ(results, std::vector<int>(racers, 0));

  ZVclient reader;
  ASSERT_EQ(signOn(reader, "reader"), 0);
  ASSERT_EQ(reader.getLogData("/race.txt"), 0);
  std::string log = replyOf(reader);
  std::set<std::string> contents, messages;
  // Each of 1.1 to 1.8 must appear in the log and be fetchable as "path,version". Their contents
  // are collected to show that no racer's check-in was lost or stored twice.
  for (int n = 1; n <= racers; ++n) {
    std::string version = "1." + std::to_string(n);
    SCOPED_TRACE(version);
    EXPECT_NE(log.find(version + "\t"), std::string::npos) << log;
    std::string local = work.file("back.txt");
    ASSERT_EQ(reader.get(("/race.txt," + version).c_str(), local.c_str(), nullptr, nullptr, 0, 0),
              0);
    contents.insert(readFile(local));
  }
  // There is no 1.9, so the eight check-ins made exactly eight versions.
  EXPECT_EQ(log.find("1." + std::to_string(racers + 1) + "\t"), std::string::npos);
  EXPECT_EQ(contents.size(), static_cast<size_t>(racers));
  for (int i = 0; i < racers; ++i) {
    std::string user = "u" + std::to_string(i);
    EXPECT_EQ(contents.count("<p>from " + user + "</p>\n"), 1u) << user;
    // Each user's log line carries that user's own message, so authors and versions were not mixed
    // up.
    EXPECT_NE(log.find("\t" + user + "\tcheck-in by " + user + "\n"), std::string::npos) << log;
  }
  // The zvsite check tool must find the site's stored state consistent after the race.
  ZvsiteServer::ToolRun check = ZvsiteServer::tool({"check", server->siteDir()});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

TEST_P(ZvsiteRace, ExactlyOneRacerWinsALock) {
  std::vector<int> results = raceProcesses([&](int i) {
    ZVclient client;
    if (signOn(client, "u" + std::to_string(i)) != 0) return 100;
    // 0 means this racer got the lock and 1 means it was refused with 423. 2 marks any other
    // error, which makes the test fail.
    if (client.handlelock("/index.html", 1) == 0) return 0;
    return client.ZVerrno(nullptr) == lockedError ? 1 : 2;
  });
  ASSERT_EQ(results.size(), static_cast<size_t>(racers));
  int winners = 0;
  for (int result : results) {
    EXPECT_TRUE(result == 0 || result == 1) << result;
    winners += result == 0;
  }
  EXPECT_EQ(winners, 1);

  ZVclient reader;
  ASSERT_EQ(signOn(reader, "reader"), 0);
  // Code 303 answers with the lock holder's name first, followed by a tab.
  ASSERT_EQ(reader.getMetaData("/index.html", 303), 0);
  std::string holder = replyOf(reader);
  // The first index whose result is 0 names the racer that must hold the lock.
  int winner = 0;
  while (results[static_cast<size_t>(winner)] != 0) ++winner;
  EXPECT_EQ(holder.substr(0, holder.find('\t')), "u" + std::to_string(winner)) << holder;
}

// Every racer checked out 1.1; the base check and the write share the write
// lock, so only the first of them may build on it.
TEST_P(ZvsiteRace, OfCheckInsOnOneBaseExactlyOneIsTaken) {
  ZVclient setup;
  ASSERT_EQ(signOn(setup, "setup"), 0);
  std::string first = work.file("first.txt");
  writeFile(first, "first\n");
  ASSERT_EQ(setup.put("/based.txt", first.c_str(), nullptr), 0);
  std::vector<int> results = raceProcesses([&](int i) {
    ZVclient client;
    std::string user = "u" + std::to_string(i);
    std::string local = work.file("based" + std::to_string(i) + ".txt");
    writeFile(local, "from " + user + "\n");
    if (signOn(client, user) != 0) return 100;
    // Every racer claims 1.1 as its base, but at most one check-in can be built on it.
    client.setBaseVersion("1.1");
    if (client.put("/based.txt", local.c_str(), nullptr) == 0) return 0;
    return client.ZVerrno(nullptr) == ZVwire::errorOutOfDate ? 1 : 2;
  });
  ASSERT_EQ(results.size(), static_cast<size_t>(racers));
  int winners = 0;
  for (int result : results) {
    EXPECT_TRUE(result == 0 || result == 1) << result;
    winners += result == 0;
  }
  // ASSERT rather than EXPECT, because the scan for the winner's index below needs a result of 0
  // to exist.
  ASSERT_EQ(winners, 1);
  int winner = 0;
  while (results[static_cast<size_t>(winner)] != 0) ++winner;

  ZVclient reader;
  ASSERT_EQ(signOn(reader, "reader"), 0);
  ASSERT_EQ(reader.getMetaData("/based.txt", 301), 0);
  // Code 301 reports the head version. One winning check-in on top of the setup's 1.1 gives 1.2.
  EXPECT_EQ(replyOf(reader), "1.2\n");
  std::string back = work.file("back.txt");
  ASSERT_EQ(reader.get("/based.txt", back.c_str(), nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(readFile(back), "from u" + std::to_string(winner) + "\n");
  EXPECT_STREQ(reader.checkedOutVersion(), "1.2");
}

// Each test runs twice, once per script kind, named Cgi or FastCgi.
INSTANTIATE_TEST_SUITE_P(Scripts, ZvsiteRace, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Cgi" : "FastCgi";
                         });
