// zvsite as the CGI program a web server starts: one request's environment
// and body in, the CGI reply out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/store/Site.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

namespace {

// A one-byte NUL string, joined into bodies where a literal "\0" would end the C string.
const std::string zero(1, '\0');

// zelvion.cgi's reply to `body` with CONTENT_LENGTH `length`, without its CGI header.
std::string runCgi(const std::string& siteDir, const std::string& length, const std::string& body) {
  // The reply body follows the first blank line; without one, a message holding the whole output
  // is returned, which matches no expected reply, so the failure shows it.
  std::string reply = ZvsiteServer::cgi(siteDir, length, body).out;
  size_t header = reply.find("\r\n\r\n");
  return header == std::string::npos ? "no CGI header in: " + reply : reply.substr(header + 4);
}

// zvsite resident as a FastCGI application, as a web server starts it: its
// descriptor 0 is a listening socket; each exchange() connects and sends one
// request as FastCGI records.
class FastCgiProcess {
 public:
  // The socket is bound and listening before fork, so the child inherits it; on any failure child
  // stays -1, running() is false and exchange returns "" because connect fails.
  FastCgiProcess(const std::string& siteDir, const std::string& socketPath) : path(socketPath) {
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = unixAddress();
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
      if (listener >= 0) close(listener);
      return;
    }
    // execle gives the child exactly this environment, so nothing from the test process's
    // environment reaches it.
    std::string root = "ZVSITE_ROOT=" + siteDir;
    const char* environment[] = {root.c_str(), nullptr};
    child = fork();
    if (child == 0) {
      // Puts the listening socket at descriptor 0.
      dup2(listener, 0);
      execle(ZvsiteServer::program().c_str(), "zelvion.cgi", static_cast<char*>(nullptr),
             environment);
      // Reached only if execle fails; _exit keeps the child from running the test process's exit
      // handlers.
      _exit(127);
    }
    // The parent drops its copy; the child's descriptor 0 keeps the socket listening.
    close(listener);
  }
  // SIGTERM, then a blocking waitpid so no zombie is left; the socket file is unlinked because the
  // bind created it.
  ~FastCgiProcess() {
    if (child > 0) {
      kill(child, SIGTERM);
      waitpid(child, nullptr, 0);
    }
    unlink(path.c_str());
  }
  FastCgiProcess(const FastCgiProcess&) = delete;
  FastCgiProcess& operator=(const FastCgiProcess&) = delete;

  // waitpid with WNOHANG returns 0 only while the child is still running; once it has exited, this
  // call reaps it and returns its pid.
  bool running() const { return child > 0 && waitpid(child, nullptr, WNOHANG) == 0; }
  pid_t pid() const { return child; }

  // The body zvsite sends back (its CGI header taken off) for `body` with
  // these request variables; "" when the exchange failed.
  std::string exchange(const std::vector<std::pair<std::string, std::string>>& variables,
                       const std::string& body) {
    // A new connection for each exchange, matching the begin-request flags below.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = unixAddress();
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (fd >= 0) close(fd);
      return "";
    }
    std::string params;
    // FastCGI name-value pairs in the one-byte length form, so each name and value here must be
    // shorter than 128 bytes.
    for (const auto& [name, value] : variables)
      params += std::string(1, static_cast<char>(name.size())) +
                std::string(1, static_cast<char>(value.size())) + name + value;
    // Role responder as a big-endian 16-bit value, flags 0: without the keep-connection flag the
    // application closes the connection after replying, which ends the read loop.
    const char beginBody[8] = {0, responder, 0, 0, 0, 0, 0, 0};
    // Begin request, the parameters, an empty params record to end them, the body if any, then an
    // empty stdin record that marks the end of input.
    std::string out = record(beginRequest, std::string(beginBody, sizeof beginBody)) +
                      record(paramsRecord, params) + record(paramsRecord, "") +
                      (body.empty() ? "" : record(stdinRecord, body)) + record(stdinRecord, "");
    // A short write counts as failure: nothing is read and the reply is "".
    bool sent = write(fd, out.data(), out.size()) == static_cast<ssize_t>(out.size());
    std::string in, reply;
    char buffer[4096];
    ssize_t n;
    while (sent && (n = read(fd, buffer, sizeof buffer)) > 0)
      in.append(buffer, static_cast<size_t>(n));
    close(fd);
    // Walks whole records: byte 1 is the type, bytes 4 and 5 a big-endian content length, byte 6
    // the padding; only stdout content is kept, and a trailing fragment under 8 bytes is ignored.
    for (size_t at = 0; at + 8 <= in.size();) {
      unsigned type = static_cast<unsigned char>(in[at + 1]);
      size_t length =
          (static_cast<unsigned char>(in[at + 4]) << 8) | static_cast<unsigned char>(in[at + 5]);
      size_t padding = static_cast<unsigned char>(in[at + 6]);
      if (type == stdoutRecord) reply += in.substr(at + 8, length);
      at += 8 + length + padding;
    }
    // Drops the CGI header; without one the stdout text is returned as it is.
    size_t header = reply.find("\r\n\r\n");
    return header == std::string::npos ? reply : reply.substr(header + 4);
  }

 private:
  static constexpr char responder = 1;
  // FastCGI record types: begin request 1, params 4, stdin 5, stdout 6.
  static constexpr char beginRequest = 1, paramsRecord = 4, stdinRecord = 5, stdoutRecord = 6;

  // Header: version 1, type, request id 1 in bytes 2 and 3, big-endian content length, no padding;
  // content must be under 65536 bytes.
  static std::string record(char type, const std::string& content) {
    char head[8] = {1,
                    type,
                    0,
                    1,
                    static_cast<char>(content.size() >> 8),
                    static_cast<char>(content.size() & 0xff),
                    0,
                    0};
    return std::string(head, sizeof head) + content;
  }
  // Zero-initialised, and strncpy copies at most one byte less than sun_path, so the path stays
  // NUL-terminated; a longer path is cut short.
  sockaddr_un unixAddress() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
  }

  std::string path;
  // -1 until fork succeeds; fork returns -1 on failure too.
  pid_t child = -1;
};

// CONTENT_LENGTH values that are no length, as a broken or hostile web server
// could pass them.
const char* const badLengths[] = {"-1", " -1", "+5", "5x", "0x10", "1e3", "-0"};

// Returns the whole file as bytes, or "" if it cannot be opened.
std::string readProcFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The processes below this one other than `worker` (its children count):
// the scripts and packers a test started that are still running, or dead and
// not yet waited for.
std::vector<std::string> descendants(pid_t worker) {
  // Parent pid to child pids, built from the PPid line of every process's status file.
  std::map<pid_t, std::vector<pid_t>> children;
  DIR* proc = opendir("/proc");
  // A non-empty result, so a caller waiting for an empty list keeps waiting and a comparison fails
  // with this text.
  if (proc == nullptr) return {"cannot read /proc"};
  while (dirent* entry = readdir(proc)) {
    std::string pid = entry->d_name;
    // Only all-digit names in /proc are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string status = readProcFile("/proc/" + pid + "/status");
    // The leading newline stops a match inside another field name; 7 is the length of "\nPPid:\t".
    size_t at = status.find("\nPPid:\t");
    if (at != std::string::npos)
      children[atoi(status.c_str() + at + 7)].push_back(atoi(pid.c_str()));
  }
  closedir(proc);
  std::vector<std::string> found;
  // Depth-first from this process; the worker is left out of the list, but its children are still
  // walked and listed.
  std::vector<pid_t> next = {getpid()};
  while (!next.empty()) {
    pid_t parent = next.back();
    next.pop_back();
    for (pid_t child : children[parent]) {
      if (child != worker)
        found.push_back(std::to_string(child) + " " +
                        readProcFile("/proc/" + std::to_string(child) + "/cmdline"));
      next.push_back(child);
    }
  }
  return found;
}

bool hasPack(const std::string& siteDir) {
  // The history counts as packed once any file ending in ".pack" appears under objects/pack.
  DIR* packs = opendir((Site::historyPath(siteDir) + "/objects/pack").c_str());
  if (packs == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(packs)) {
    std::string name = entry->d_name;
    // A name longer than ".pack" itself that ends in it.
    found = found || (name.size() > 5 && name.compare(name.size() - 5, 5, ".pack") == 0);
  }
  closedir(packs);
  return found;
}

// Generous: a pack on a loaded machine may take long; no time is asserted.
constexpr auto backgroundDeadline = std::chrono::seconds(120);

template <typename Done>
bool waitUntil(Done done) {
  // Polls every 50 ms; returns false once the deadline passes with done() still false.
  auto end = std::chrono::steady_clock::now() + backgroundDeadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

// Each bad CONTENT_LENGTH must still exit 0 and answer with a 400 that quotes the value as sent,
// leading space and sign included.
TEST(ZvsiteCgi, ALengthThatIsNoNumberIsRefusedUnread) {
  TempDir tmp("zv-cgi");
  std::string dir = tmp.file("site"), why;
  ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
  std::string log = "cmd=getvcslog&url=/index.html\r\n";
  for (const char* length : badLengths) {
    SCOPED_TRACE(length);
    ZvsiteServer::ToolRun run = ZvsiteServer::cgi(dir, length, log);
    EXPECT_EQ(run.status, 0) << run.err;
    size_t header = run.out.find("\r\n\r\n");
    ASSERT_NE(header, std::string::npos) << run.out;
    EXPECT_EQ(run.out.substr(header + 4),
              std::string("ZV_ERROR:400:CONTENT_LENGTH ") + length + " is not a length\r\n");
  }
}

// The same refusals through the resident worker, which must keep running after each one; a correct
// length then gets a history reply starting "1.1\t".
TEST(ZvsiteCgi, FastCgiRefusesALengthThatIsNoNumberAndKeepsServing) {
  TempDir tmp("zv-fcgi");
  std::string dir = tmp.file("site"), why;
  ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
  FastCgiProcess process(dir, tmp.file("socket"));
  std::string log = "cmd=getvcslog&url=/index.html\r\n";
  // The request variables a web server would pass, with only CONTENT_LENGTH varying.
  auto variables = [&](const std::string& length) {
    return std::vector<std::pair<std::string, std::string>>{{"REQUEST_METHOD", "POST"},
                                                            {"SCRIPT_NAME", "/cgi-bin/zelvion.cgi"},
                                                            {"PATH_INFO", "/"},
                                                            {"HTTP_HOST", "localhost"},
                                                            {"CONTENT_TYPE", "application/x-zelvion"},
                                                            {"CONTENT_LENGTH", length}};
  };
  for (const char* length : badLengths) {
    SCOPED_TRACE(length);
    EXPECT_EQ(process.exchange(variables(length), log),
              std::string("ZV_ERROR:400:CONTENT_LENGTH ") + length + " is not a length\r\n");
    ASSERT_TRUE(process.running());
  }
  // The true body size, to show the worker still serves normal requests after the refusals.
  EXPECT_EQ(process.exchange(variables(std::to_string(log.size())), log).substr(0, 4), "1.1\t");
}

// The body is cut before "</p>" while CONTENT_LENGTH declares the whole size; the reply gives both
// counts, the log still starts at 1.1, and sending the whole body then makes 1.2, so the cut body
// made no revision.
TEST(ZvsiteCgi, ABodyCutShortIsRefusedNotCheckedIn) {
  TempDir tmp("zv-cgi");
  std::string dir = tmp.file("site"), why;
  ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
  std::string whole =
      "cmd=put&url=/index.html&usr=u1&msg=cut&content=<p>all of it</p>" + zero + "\r\n";
  std::string cut = whole.substr(0, whole.find("</p>"));
  EXPECT_EQ(runCgi(dir, std::to_string(whole.size()), cut),
            "ZV_ERROR:400:the request body ended after " + std::to_string(cut.size()) + " of its " +
                std::to_string(whole.size()) + " bytes\r\n");
  std::string log = "cmd=getvcslog&url=/index.html\r\n";
  EXPECT_EQ(runCgi(dir, std::to_string(log.size()), log).substr(0, 4), "1.1\t");
  EXPECT_EQ(runCgi(dir, std::to_string(whole.size()), whole), "1.2\n");
}

// What a page in a browser can make a request carry, refused before the
// command is read; the library's own requests pass.
TEST(ZvsiteCgi, RequestsABrowserPageCanSendAreRefused) {
  TempDir tmp("zv-cgi");
  std::string dir = tmp.file("site"), why;
  ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
  // One put sent under each environment below; the history check after the loop shows that none
  // was checked in.
  std::string put = "cmd=put&url=/index.html&usr=eve&msg=x&content=<p>replaced</p>";
  std::string length = std::to_string(put.size());
  struct Case {
    std::vector<std::string> environment;
    std::string reply;
  } cases[] = {
      // What a text/plain form on any web page sends.
      {{"CONTENT_TYPE=text/plain", "HTTP_ORIGIN=null"},
       "ZV_ERROR:403:a request from a web page (it carries an Origin header) is refused\r\n"},
      {{"CONTENT_TYPE=text/plain"},
       "ZV_ERROR:403:commands are sent with Content-Type: application/x-zelvion, not "
       "text/plain\r\n"},
      {{"CONTENT_TYPE=application/x-www-form-urlencoded"},
       "ZV_ERROR:403:commands are sent with Content-Type: application/x-zelvion, not "
       "application/x-www-form-urlencoded\r\n"},
      {{"CONTENT_TYPE"},
       "ZV_ERROR:403:commands are sent with Content-Type: application/x-zelvion, not without "
       "one\r\n"},
      {{"HTTP_ORIGIN=http://evil.example"},
       "ZV_ERROR:403:a request from a web page (it carries an Origin header) is refused\r\n"},
      {{"HTTP_ORIGIN=null"},
       "ZV_ERROR:403:a request from a web page (it carries an Origin header) is refused\r\n"},
      {{"HTTP_SEC_FETCH_SITE=cross-site"},
       "ZV_ERROR:403:a request from a web page (Sec-Fetch-Site: cross-site) is refused\r\n"},
      {{"HTTP_SEC_FETCH_SITE=Same-Site"},
       "ZV_ERROR:403:a request from a web page (Sec-Fetch-Site: same-site) is refused\r\n"},
      // DNS rebinding: a name of the attacker's that resolves to 127.0.0.1.
      {{"HTTP_HOST=evil.example:8080", "SERVER_ADDR=127.0.0.1"},
       "ZV_ERROR:403:the Host evil.example:8080 is not a name of this server (zvsite serve "
       "--name adds one)\r\n"},
      {{"HTTP_HOST=127.0.0.1.evil.example", "SERVER_ADDR=127.0.0.1"},
       "ZV_ERROR:403:the Host 127.0.0.1.evil.example is not a name of this server (zvsite serve "
       "--name adds one)\r\n"},
      {{"HTTP_HOST"}, "ZV_ERROR:403:the request names no Host\r\n"},
      {{"HTTP_HOST=localhost:8080", "ZVSITE_HOSTS=127.0.0.1 site.example"},
       "ZV_ERROR:403:the Host localhost:8080 is not a name of this server (zvsite serve "
       "--name adds one)\r\n"},
  };
  for (const Case& c : cases) {
    // An entry with no '=' stands for a variable the request lacks, as the expected "without one"
    // and "no Host" replies show.
    SCOPED_TRACE(c.environment.front());
    std::string reply = ZvsiteServer::cgi(dir, length, put, c.environment).out;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.reply);
  }
  std::string log = "cmd=getvcslog&url=/index.html\r\n";
  // After every refused put the history must have no 1.2 line and still begin with 1.1.
  std::string history = runCgi(dir, std::to_string(log.size()), log);
  EXPECT_EQ(history.find("\n1.2\t"), std::string::npos) << history;
  EXPECT_EQ(history.substr(0, 4), "1.1\t") << history;

  // No trailing CRLF here, which the parser also accepts.
  std::string getlog = "cmd=getvcslog&url=/index.html";
  // Host is compared without case, port or a trailing dot; an address must equal SERVER_ADDR;
  // ZVSITE_HOSTS replaces the default names, since localhost:8080 is refused above when it is set,
  // and "*" allows any. Content-Type is compared without case and may carry parameters.
  std::vector<std::string> passing[] = {
      {"HTTP_HOST=localhost:8080"},
      {"HTTP_HOST=LOCALHOST."},
      {"HTTP_HOST=127.0.0.1:8080", "SERVER_ADDR=127.0.0.1"},
      {"HTTP_HOST=[::1]:8080", "SERVER_ADDR=::1"},
      {"HTTP_HOST=site.example", "ZVSITE_HOSTS=127.0.0.1 site.example"},
      {"HTTP_HOST=Site.Example:80", "ZVSITE_HOSTS=127.0.0.1 site.example"},
      {"HTTP_HOST=anything.example", "ZVSITE_HOSTS=*"},
      {"CONTENT_TYPE=Application/X-Zelvion; charset=binary"},
      {"HTTP_SEC_FETCH_SITE=same-origin"},
      {"HTTP_SEC_FETCH_SITE=none"},
  };
  for (const std::vector<std::string>& environment : passing) {
    // The last entry is the one that varies between rows.
    SCOPED_TRACE(environment.back());
    std::string reply =
        ZvsiteServer::cgi(dir, std::to_string(getlog.size()), getlog, environment).out;
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4, 4), "1.1\t") << reply;
  }
}

// A served site packs in a process of its own: the check-in that makes the
// pack due is answered, and the packer, detached from the script (no zombie
// in a resident FastCGI worker), leaves a sound packed history and exits.
// The test is its processes' subreaper, so the detached packers, orphans,
// become its to reap: a pack made by the script itself leaves none.
TEST(ZvsiteCgi, ACheckInThatMakesAPackDueIsAnsweredWhileAPackerRunsApart) {
  // Site creation makes 1.1, so eight check-ins should leave the log starting at 1.9.
  constexpr int checkIns = 8;
  // As subreaper, orphaned descendants are reparented to this process, so waitpid(-1) below can
  // reap detached packers; it is turned off at the end.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (bool fastCgi : {false, true}) {
    SCOPED_TRACE(fastCgi ? "FastCGI" : "CGI");
    TempDir tmp("zv-cgi");
    std::string dir = tmp.file("site"), why;
    ASSERT_TRUE(Site::create(dir, "demo", "zvsite", why)) << why;
    ZvsiteServer::ToolRun set = ZvsiteServer::tool({"settings", dir, "auto-pack=12"});
    ASSERT_EQ(set.status, 0) << set.err;
    // Made in both modes; in CGI mode it only serves the pid that descendants() leaves out.
    FastCgiProcess worker(dir, tmp.file("socket"));
    auto send = [&](const std::string& body) {
      // In CGI mode each request runs its own process through ZvsiteServer::cgi.
      if (!fastCgi) return runCgi(dir, std::to_string(body.size()), body);
      return worker.exchange({{"REQUEST_METHOD", "POST"},
                              {"SCRIPT_NAME", "/cgi-bin/zelvion.cgi"},
                              {"PATH_INFO", "/"},
                              {"HTTP_HOST", "localhost"},
                              {"CONTENT_TYPE", "application/x-zelvion"},
                              {"CONTENT_LENGTH", std::to_string(body.size())}},
                             body);
    };
    for (int i = 0; i < checkIns; ++i) {
      std::string reply = send("cmd=put&url=/index.html&usr=eve&msg=x&content=<p>" +
                               std::to_string(i) + "</p>");
      // An empty reply means the FastCGI exchange failed.
      ASSERT_FALSE(reply.empty());
      ASSERT_EQ(reply.find("ZV_ERROR"), std::string::npos) << reply;
    }
    EXPECT_TRUE(waitUntil([&] { return hasPack(dir); }));
    // Every other child was waited for by its pid: what comes to be reaped
    // here is packers.
    int packers = 0;
    // Reaps whatever has exited, each of which must exit 0 and not be the worker, until nothing
    // but the worker is left; a timeout here is caught by the next check.
    waitUntil([&] {
      int status = 0;
      for (pid_t orphan; (orphan = waitpid(-1, &status, WNOHANG)) > 0;) {
        EXPECT_NE(orphan, worker.pid());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ++packers;
      }
      return descendants(worker.pid()).empty();
    });
    // Compared with an empty vector so a failure prints the pids and command lines still running.
    EXPECT_EQ(descendants(worker.pid()), std::vector<std::string>{});
    EXPECT_GE(packers, 1);
    std::string log = "cmd=getvcslog&url=/index.html";
    std::string history = send(log);
    // "1.9\t" with eight check-ins: each put was recorded despite packing running alongside.
    EXPECT_EQ(history.substr(0, 4), "1." + std::to_string(checkIns + 1) + "\t") << history;
    // --strict makes git fsck report any history object that fails its checks; system returns 0
    // only when fsck exits 0.
    std::string fsck = "git --git-dir='" + Site::historyPath(dir) + "' fsck --strict 2>&1";
    EXPECT_EQ(system(fsck.c_str()), 0);
    if (fastCgi) {
      // The worker must survive serving all the requests while packers ran apart from it.
      EXPECT_TRUE(worker.running());
    }
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}
