#include "server/front/ScriptFronts.h"

#include <fcgiapp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/base/DescriptorIo.h"
#include "server/base/LazyLibrary.h"
#include "server/front/SiteServer.h"

// A FastCGI application's descriptor 0 is a listening socket: it has no peer
// (libfcgi's own test, without opening libfcgi for every CGI request).
bool startedAsFastCgi() {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  errno = 0;
  return getpeername(0, reinterpret_cast<sockaddr*>(&peer), &size) != 0 && errno == ENOTCONN;
}

int runCgi(const std::string& program) {
  SiteServer server(program);
  unsigned long long length = 0;
  std::string text;
  ScriptReply refusal;
  if (!SiteServer::readable(getenv("CONTENT_LENGTH"), length, refusal)) {
    text = SiteServer::cgiText(refusal);
  } else {
    std::string body(static_cast<size_t>(length), '\0');
    bool failed = false;
    body.resize(readFully(0, &body[0], body.size(), failed));
    text = server.respond([](const char* name) { return static_cast<const char*>(getenv(name)); },
                          body.data(), body.size());
  }
  return writeAll(1, text) ? 0 : 1;
}

namespace {

// libfcgi is opened only by a resident worker (base/LazyLibrary.h).
// clang-format off
#define ZV_FCGI_FUNCTIONS(X)                                                         \
  X(FCGX_Init) X(FCGX_InitRequest) X(FCGX_Accept_r) X(FCGX_GetParam) X(FCGX_GetStr) \
  X(FCGX_PutStr) X(FCGX_Finish_r) X(FCGX_Free) X(FCGX_OpenSocket)
// clang-format on

ZV_LAZY_LIBRARY(FastCgi, fastCgi, ZV_FCGI_FUNCTIONS, ZV_FCGI_SONAME, "libfcgi")

// Loads libfcgi and starts it; false with the reason in `why`.
bool startFastCgi(std::string& why) {
  if (!fastCgi().failure.empty()) {
    why = fastCgi().failure;
    return false;
  }
  if (fastCgi().FCGX_Init() != 0) {
    why = "the FastCGI library did not start";
    return false;
  }
  return true;
}

// How many connections the kernel holds for the socket while a request runs.
constexpr int socketBacklog = 64;
// Owner and group (the web server's) read and write the socket; no one else.
constexpr mode_t socketUmask = 0117;
constexpr mode_t socketMode = 0660;

// A stop signal ends the process at once between two requests and after the
// request in hand otherwise, so a check-in is never cut short.
volatile sig_atomic_t answering = 0;
volatile sig_atomic_t stopAsked = 0;
char socketToRemove[sizeof(sockaddr_un::sun_path)];

void onStop(int) {
  stopAsked = 1;
  if (answering == 0) {
    unlink(socketToRemove);
    _exit(0);
  }
}

// Answers the requests that come on `listener` until it fails or a stop.
int answerRequests(const std::string& program, int listener) {
  SiteServer server(program);
  FCGX_Request request;
  if (fastCgi().FCGX_InitRequest(&request, listener, 0) != 0) return 1;
  std::string body;
  while (stopAsked == 0 && fastCgi().FCGX_Accept_r(&request) >= 0) {
    answering = 1;
    unsigned long long length = 0;
    std::string text;
    ScriptReply refusal;
    if (!SiteServer::readable(fastCgi().FCGX_GetParam("CONTENT_LENGTH", request.envp), length,
                              refusal)) {
      text = SiteServer::cgiText(refusal);
    } else {
      body.assign(static_cast<size_t>(length), '\0');
      size_t done = 0;
      while (done < body.size()) {
        int n =
            fastCgi().FCGX_GetStr(&body[done], static_cast<int>(body.size() - done), request.in);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      body.resize(done);
      text = server.respond(
          [&](const char* name) {
            return static_cast<const char*>(fastCgi().FCGX_GetParam(name, request.envp));
          },
          body.data(), body.size());
    }
    fastCgi().FCGX_PutStr(text.data(), static_cast<int>(text.size()), request.out);
    fastCgi().FCGX_Finish_r(&request);
    answering = 0;
    // A 10 MB check-in should not stay resident between requests.
    std::string().swap(body);
  }
  fastCgi().FCGX_Free(&request, 1);
  return 0;
}

// Whether a program answers on the Unix socket `path`.
bool answersOn(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  bool answers = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return answers;
}

}  // namespace

int runFastCgi(const std::string& program) {
  std::string why;
  if (!startFastCgi(why)) {
    fprintf(stderr, "zvsite: %s\n", why.c_str());
    return 1;
  }
  return answerRequests(program, 0);
}

int runFastCgiOn(const std::string& program, const std::string& path, std::string& why) {
  if (path.empty() || path.size() >= sizeof socketToRemove) {
    why = "a socket path has 1 to " + std::to_string(sizeof socketToRemove - 1) + " bytes";
    return 1;
  }
  // libfcgi reads a path with a colon as host:port.
  if (path[0] != '/' || path.find(':') != std::string::npos) {
    why = "a socket path starts with / and holds no ':'";
    return 1;
  }
  struct stat status;
  if (lstat(path.c_str(), &status) == 0) {
    // What a killed predecessor left is taken over; anything else stays.
    if (!S_ISSOCK(status.st_mode)) {
      why = path + " exists and is not a socket";
      return 1;
    }
    if (answersOn(path)) {
      why = "another program answers on " + path;
      return 1;
    }
    unlink(path.c_str());
  }
  if (!startFastCgi(why)) return 1;
  memcpy(socketToRemove, path.c_str(), path.size() + 1);
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigemptyset(&stop.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &stop, nullptr);
  // The socket is made with its final bits: no moment in which others reach it.
  mode_t saved = umask(socketUmask);
  int listener = fastCgi().FCGX_OpenSocket(path.c_str(), socketBacklog);
  umask(saved);
  if (listener < 0 || chmod(path.c_str(), socketMode) != 0) {
    why = "cannot listen on " + path + ": " + strerror(errno);
    if (listener >= 0) unlink(path.c_str());
    return 1;
  }
  int ended = answerRequests(program, listener);
  unlink(path.c_str());
  return ended;
}
