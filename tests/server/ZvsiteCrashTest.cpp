// A check-in killed at any moment: zvsite runs as the CGI program straight
// from the test (as lighttpd would start it) and gets SIGKILL at moments
// spread over the time a whole check-in takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

constexpr size_t documentSize = 1 << 20;
constexpr int killPoints = 16;

// The zelvion.cgi process for one request body, with its standard input
// written whole and its output discarded.
class CgiRun {
 public:
  CgiRun(const std::string& siteDir, const std::string& body) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    child = fork();
    if (child == 0) {
      dup2(in[0], 0);
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
      dup2(devnull, 2);
      ZvsiteServer::becomeCgi(siteDir, std::to_string(body.size()));
    }
    close(in[0]);
    size_t done = 0;
    while (child > 0 && done < body.size()) {
      ssize_t n = write(in[1], body.data() + done, body.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
    written = std::chrono::steady_clock::now();
  }
  ~CgiRun() { kill(); }

  // Kills the program `after` its input was written (at once if it ended);
  // true when it ended by itself first.
  bool killAfter(std::chrono::microseconds after) {
    std::this_thread::sleep_until(written + after);
    return kill();
  }
  bool finish() {
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0) {
    }
    child = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  bool kill() {
    if (child <= 0) return false;
    int status = 0;
    bool ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) {
      ::kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0) {
      }
    }
    child = -1;
    return ended;
  }

  pid_t child = -1;
  std::chrono::steady_clock::time_point written;
};

std::string document(int round) {
  std::string bytes(documentSize, static_cast<char>('a' + round % 26));
  bytes.replace(0, 20, "<p>round " + std::to_string(round) + "</p>\n");
  return bytes;
}

std::string checkInBody(const std::string& content, int round) {
  return "cmd=put&url=/doc.html&usr=u1&msg=round " + std::to_string(round) +
         "&fmode=33188&content=" + content + std::string(1, '\0') + "\r\n";
}

}  // namespace

TEST(ZvsiteCrash, AKilledCheckInLeavesTheOldOrTheNewDocumentWhole) {
  TempDir root("zv-crash");
  std::string site = root.file("site");
  ASSERT_EQ(ZvsiteServer::tool({"create", site}).status, 0);
  std::string live = site + "/docs/doc.html";

  std::string current = document(0);
  auto started = std::chrono::steady_clock::now();
  {
    CgiRun first(site, checkInBody(current, 0));
    ASSERT_TRUE(first.finish());
  }
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  ASSERT_TRUE(readFile(live) == current);

  int interrupted = 0;
  for (int round = 1; round <= killPoints; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string next = document(round);
    bool ended;
    {
      CgiRun run(site, checkInBody(next, round));
      ended = run.killAfter(whole * (round - 1) / killPoints);
    }
    interrupted += ended ? 0 : 1;
    std::string now = readFile(live);
    bool old = now == current, fresh = now == next;
    ASSERT_TRUE(old || fresh) << "the live document is neither version whole (" << now.size()
                              << " bytes)";
    if (ended) {
      EXPECT_TRUE(fresh);
    }

    ZvsiteServer::ToolRun check = ZvsiteServer::tool({"check", site});
    if (check.status != 0) {
      ZvsiteServer::ToolRun repair = ZvsiteServer::tool({"check", "--repair", site});
      ASSERT_EQ(repair.status, 0) << repair.out << repair.err;
      check = ZvsiteServer::tool({"check", site});
    }
    ASSERT_EQ(check.status, 0) << check.out << check.err;
    // The first line counts the commits the check replayed.
    EXPECT_EQ(check.out.compare(0, 9, "replayed "), 0) << check.out;
    EXPECT_EQ(check.out.substr(check.out.find('\n') + 1), "history, index and live site agree\n");
    // After the check the live document is the head of the history, whichever it is.
    current = readFile(live);
    ASSERT_TRUE(current == next || current == now);
  }
  EXPECT_GT(interrupted, 0);
}
