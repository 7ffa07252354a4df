#include "bench/EpollServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const size_t maxHead = 64 << 10;
const unsigned long long maxBody = 64ULL << 20;
const size_t readBlock = 65536;
const int listenBacklog = 1024;
const int eventsPerWait = 64;

struct Connection {
  std::string in;
  std::string out;
  size_t sent = 0;
  // Set once a request asked for the connection to end after its reply.
  bool closing = false;
};

bool startsWithNoCase(const char* text, size_t length, const char* prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && strncasecmp(text, prefix, n) == 0;
}

// What the head in in[0, headEnd) asks: the body length (false when it cannot
// be served) and whether the connection ends after the reply.
bool readHead(const std::string& in, size_t headEnd, unsigned long long& bodyLength,
              bool& closing) {
  bodyLength = 0;
  size_t lineEnd = in.find("\r\n");
  closing = lineEnd >= 8 && in.compare(lineEnd - 8, 8, "HTTP/1.0") == 0;
  for (size_t at = lineEnd + 2; at < headEnd;) {
    size_t end = in.find("\r\n", at);
    if (end == std::string::npos || end > headEnd) end = headEnd;
    const char* line = in.data() + at;
    size_t length = end - at;
    if (startsWithNoCase(line, length, "content-length:")) {
      char* stop = nullptr;
      std::string value(line + 15, length - 15);
      bodyLength = std::strtoull(value.c_str(), &stop, 10);
      if (bodyLength > maxBody) return false;
    } else if (startsWithNoCase(line, length, "connection:")) {
      std::string value(line + 11, length - 11);
      if (strcasestr(value.c_str(), "close") != nullptr) closing = true;
    }
    at = end + 2;
  }
  return true;
}

// Answers every complete request in `c.in`; false when the connection must
// end at once (a request it will not serve).
bool answer(Connection& c) {
  while (!c.closing) {
    size_t headEnd = c.in.find("\r\n\r\n");
    if (headEnd == std::string::npos) return c.in.size() <= maxHead;
    unsigned long long bodyLength = 0;
    bool closing = false;
    if (!readHead(c.in, headEnd, bodyLength, closing)) return false;
    size_t total = headEnd + 4 + static_cast<size_t>(bodyLength);
    if (c.in.size() < total) return true;
    char body[64];
    int bodySize = std::snprintf(body, sizeof body, "OK %llu\n", bodyLength);
    char head[160];
    int headSize =
        std::snprintf(head, sizeof head,
                      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n%s\r\n",
                      bodySize, closing ? "Connection: close\r\n" : "");
    c.out.append(head, static_cast<size_t>(headSize));
    c.out.append(body, static_cast<size_t>(bodySize));
    c.in.erase(0, total);
    c.closing = closing;
  }
  return true;
}

// Sends what is pending; false when the connection is done with (all sent
// and closing, or broken).
bool flush(Connection& c, int fd) {
  while (c.sent < c.out.size()) {
    ssize_t n = send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    c.sent += static_cast<size_t>(n);
  }
  c.out.clear();
  c.sent = 0;
  return !c.closing;
}

[[noreturn]] void serve(int listener, int control) {
  int poller = epoll_create1(EPOLL_CLOEXEC);
  if (poller < 0) _exit(1);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
  event.data.fd = control;
  epoll_ctl(poller, EPOLL_CTL_ADD, control, &event);

  std::vector<std::unique_ptr<Connection>> connections;
  auto drop = [&](int fd) {
    epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    connections[static_cast<size_t>(fd)].reset();
  };
  auto watch = [&](int fd, bool writing) {
    epoll_event change{};
    change.events = writing ? EPOLLOUT : EPOLLIN;
    change.data.fd = fd;
    epoll_ctl(poller, EPOLL_CTL_MOD, fd, &change);
  };
  std::vector<char> block(readBlock);
  epoll_event events[eventsPerWait];
  for (;;) {
    int ready = epoll_wait(poller, events, eventsPerWait, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) _exit(1);
    for (int i = 0; i < ready; ++i) {
      int fd = events[i].data.fd;
      if (fd == control) _exit(0);
      if (fd == listener) {
        int accepted;
        while ((accepted = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >=
               0) {
          int on = 1;
          setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          if (connections.size() <= static_cast<size_t>(accepted))
            connections.resize(static_cast<size_t>(accepted) + 1);
          connections[static_cast<size_t>(accepted)] = std::make_unique<Connection>();
          epoll_event added{};
          added.events = EPOLLIN;
          added.data.fd = accepted;
          epoll_ctl(poller, EPOLL_CTL_ADD, accepted, &added);
        }
        continue;
      }
      Connection& c = *connections[static_cast<size_t>(fd)];
      if (events[i].events & EPOLLOUT) {
        if (!flush(c, fd)) {
          drop(fd);
        } else if (c.out.empty()) {
          watch(fd, false);
        }
        continue;
      }
      ssize_t n = recv(fd, block.data(), block.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        drop(fd);
        continue;
      }
      c.in.append(block.data(), static_cast<size_t>(n));
      if (!answer(c)) {
        drop(fd);
        continue;
      }
      if (c.out.empty()) continue;
      if (!flush(c, fd)) {
        drop(fd);
      } else if (!c.out.empty()) {
        watch(fd, true);
      }
    }
  }
}

}  // namespace

EpollServer::~EpollServer() {
  if (child <= 0) return;
  close(control);
  kill(child, SIGTERM);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool EpollServer::start() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int pipes[2] = {-1, -1};
  bool ready = bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
               listen(listener, listenBacklog) == 0 &&
               getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
               pipe2(pipes, O_CLOEXEC) == 0;
  if (!ready) {
    close(listener);
    return false;
  }
  pid_t parent = getpid();
  child = fork();
  if (child == 0) {
    // Ends with the process that started it, however that one ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    close(pipes[1]);
    serve(listener, pipes[0]);
  }
  close(listener);
  close(pipes[0]);
  if (child < 0) {
    close(pipes[1]);
    return false;
  }
  control = pipes[1];
  listenPort = ntohs(address.sin_port);
  return true;
}
