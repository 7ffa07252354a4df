// How often a write waits for the disk: zvsite runs as the CGI program under
// strace, which counts every call that syncs (SQLite's included), for
// check-ins of a new document, a new version and a document in a folder, and
// for a lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/ZVwire.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

const char* const strace = "/usr/bin/strace";
const char* const syncCalls = "trace=fsync,fdatasync,syncfs,sync_file_range,sync,msync";
// Objects and the branch's text (one syncfs), the branch's folder, the live
// file and its folder.
constexpr int mostSyncs = 4;

std::string checkInBody(const std::string& url, const std::string& content) {
  return "cmd=put&url=" + url + "&usr=u1&msg=sync&fmode=33188&content=" + content +
         std::string(1, '\0') + "\r\n";
}

// Runs zelvion.cgi for `body` under strace; the number of sync calls it
// made, or -1 when the run failed.
int syncsOf(const std::string& siteDir, const std::string& body, const std::string& trace) {
  std::string input = trace + ".in";
  if (!writeFile(input, body)) return -1;
  pid_t child = fork();
  if (child == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int devnull = open("/dev/null", O_WRONLY);
    if (in < 0 || devnull < 0) _exit(127);
    dup2(in, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<std::string> variables{
        "REQUEST_METHOD=POST",     "GATEWAY_INTERFACE=CGI/1.1",
        std::string("SCRIPT_NAME=/cgi-bin/") + ZVwire::documentScript,
        "PATH_INFO=/",             "HTTP_HOST=localhost",
        "CONTENT_TYPE=application/x-zelvion",
        "CONTENT_LENGTH=" + std::to_string(body.size()),
        "ZVSITE_ROOT=" + siteDir,
        // LeakSanitizer stops the world with ptrace, which strace holds:
        // under a sanitizer build it would fail the traced program.
        "ASAN_OPTIONS=detect_leaks=0"};
    std::vector<std::string> args{strace, "-f", "-qq", "-y", "-e", syncCalls, "-o", trace,
                                  ZvsiteServer::program()};
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    for (std::string& variable : variables) envp.push_back(&variable[0]);
    envp.push_back(nullptr);
    execve(strace, argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0) {
  }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  std::istringstream lines(readFile(trace));
  int syncs = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("sync") != std::string::npos && line.find(" = ") != std::string::npos) ++syncs;
  }
  return syncs;
}

}  // namespace

TEST(ZvsiteSync, ACheckInSyncsAtMostFourTimes) {
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps.sh)";
  TempDir root("zv-sync");
  std::string site = root.file("site");
  ASSERT_EQ(ZvsiteServer::tool({"create", site}).status, 0);
  std::string page(5000, 'x');
  // The folder is made by a check-in of its own: a folder new to the live
  // site costs one more sync, to keep its name.
  std::string prepare = "<p>first</p>";
  ASSERT_EQ(ZvsiteServer::cgi(site, std::to_string(checkInBody("/sub/a.html", prepare).size()),
                              checkInBody("/sub/a.html", prepare))
                .status,
            0);
  struct Case {
    const char* what;
    const char* url;
    const char* path;
  } cases[] = {
      {"a new document", "/doc.html", "doc.html"},
      {"a new version", "/doc.html", "doc.html"},
      {"a document in a folder", "/sub/a.html", "sub/a.html"},
  };
  int round = 0;
  for (const Case& check : cases) {
    SCOPED_TRACE(check.what);
    std::string content = std::to_string(++round) + page;
    int syncs = syncsOf(site, checkInBody(check.url, content), root.file("trace"));
    ASSERT_GE(syncs, 0) << "the check-in under strace failed";
    EXPECT_EQ(readFile(site + "/docs/" + check.path), content);
    EXPECT_LE(syncs, mostSyncs) << readFile(root.file("trace"));
  }
}

// A lock changes the database alone, which the history cannot replay after
// the machine stops: its commit syncs the database's log.
TEST(ZvsiteSync, ALockReachesTheDisk) {
  if (access(strace, X_OK) != 0) GTEST_SKIP() << "needs strace (scripts/install-deps.sh)";
  TempDir root("zv-sync");
  std::string site = root.file("site");
  ASSERT_EQ(ZvsiteServer::tool({"create", site}).status, 0);
  std::string lock = "cmd=handlelock&url=/index.html&lock=1&usr=u1\r\n";
  ASSERT_GE(syncsOf(site, lock, root.file("trace")), 0);
  std::string trace = readFile(root.file("trace"));
  EXPECT_NE(trace.find("site.db-wal>) = 0"), std::string::npos) << trace;
  std::string holder = "cmd=getmeta&fieldid=303&url=/index.html\r\n";
  ZvsiteServer::ToolRun held = ZvsiteServer::cgi(site, std::to_string(holder.size()), holder);
  EXPECT_NE(held.out.find("\nu1\t"), std::string::npos) << held.out;
}
