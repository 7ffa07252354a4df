/*
 * Serves scripted HTTP replies on a loopback port from one worker thread, one connection at a
 * time. The constructor opens a stop pipe and a non-blocking listener, then starts run; the
 * destructor writes to the pipe, which ends every wait, and joins the worker. Each accepted
 * connection takes the next queued script, or else the replyAlways one, or else a plain drop.
 * serve reads and logs the request, plays the steps and closes. The mutex guards the queue, the
 * log and the counters, and the condition variable wakes tests that wait on them.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "tests/support/LoopbackSocket.h"

namespace {

sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for `events` on `fd` or for the stop pipe; -1 waits without limit.
// Returns 1 when `fd` is ready, 0 on timeout, -1 when stopping.
int waitFor(int fd, short events, int stopFd, int millis) {
  // The stop pipe is polled beside the socket, so a write from the destructor interrupts any wait,
  // even one without a limit.
  pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  for (;;) {
    int n = poll(fds, 2, millis);
    if (n < 0 && errno == EINTR) continue;
    // The stop pipe is checked first, so stopping wins even when the socket is ready at the same
    // moment.
    if (n < 0 || fds[1].revents) return -1;
    return n == 0 ? 0 : 1;
  }
}

}  // namespace

LoopbackServer::LoopbackServer() {
  // A failure is reported but no worker is started, so the destructor skips the join.
  if (pipe2(stopPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "LoopbackServer: pipe failed";
    return;
  }
  listenFd = listenOnLoopback(64, listenPort, SOCK_NONBLOCK);
  if (listenFd < 0) {
    ADD_FAILURE() << "LoopbackServer: cannot listen on 127.0.0.1";
    return;
  }
  // The worker starts last, once the listener it polls exists.
  worker = std::thread(&LoopbackServer::run, this);
}

LoopbackServer::~LoopbackServer() {
  if (stopPipe[1] >= 0) {
    char stop = 's';
    ssize_t ignored = write(stopPipe[1], &stop, 1);
    (void)ignored;
  }
  // The join comes before the closes, so the worker never polls a closed descriptor.
  if (worker.joinable()) worker.join();
  if (listenFd >= 0) close(listenFd);
  if (stopPipe[0] >= 0) close(stopPipe[0]);
  if (stopPipe[1] >= 0) close(stopPipe[1]);
}

void LoopbackServer::script(const LoopbackReply& reply) {
  std::lock_guard<std::mutex> guard(lock);
  queue.push_back(reply);
}

void LoopbackServer::replyAlways(const LoopbackReply& reply) {
  std::lock_guard<std::mutex> guard(lock);
  always = reply;
}

std::string LoopbackServer::authority() const { return "127.0.0.1:" + std::to_string(listenPort); }

std::string LoopbackServer::url(const std::string& path) const {
  return "http://" + authority() + path;
}

std::vector<LoopbackRequest> LoopbackServer::requests() const {
  std::lock_guard<std::mutex> guard(lock);
  return log;
}

bool LoopbackServer::waitForRequests(size_t count) const {
  std::unique_lock<std::mutex> guard(lock);
  // Waits ten seconds at most and returns false on timeout.
  return changed.wait_for(guard, std::chrono::seconds(10), [&] { return log.size() >= count; });
}

bool LoopbackServer::waitForIdle() const {
  std::unique_lock<std::mutex> guard(lock);
  // True once every accepted connection has been served and closed.
  return changed.wait_for(guard, std::chrono::seconds(10), [&] { return finished == accepted; });
}

size_t LoopbackServer::connections() const {
  std::lock_guard<std::mutex> guard(lock);
  return accepted;
}

int LoopbackServer::unusedPort() {
  // Binding port 0 lets the kernel pick a free port, which is read back and then released; another
  // process can take it before the caller binds it.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

void LoopbackServer::run() {
  for (;;) {
    if (waitFor(listenFd, POLLIN, stopPipe[0], -1) < 0) return;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // A failed accept just returns to waiting for the next connection.
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> guard(lock);
      ++accepted;
    }
    // Connections are served one after another on this thread, so a hanging script holds up later
    // clients.
    serve(fd);
    close(fd);
    std::lock_guard<std::mutex> guard(lock);
    ++finished;
    changed.notify_all();
  }
}

LoopbackReply LoopbackServer::nextScript() {
  std::lock_guard<std::mutex> guard(lock);
  if (!queue.empty()) {
    LoopbackReply next = queue.front();
    queue.pop_front();
    return next;
  }
  // With neither a queued script nor replyAlways, the connection is closed without an answer.
  if (always) return *always;
  return LoopbackReply().drop();
}

void LoopbackServer::record(const LoopbackRequest& request) {
  std::lock_guard<std::mutex> guard(lock);
  log.push_back(request);
  changed.notify_all();
}

void LoopbackServer::serve(int fd) {
  LoopbackReply reply = nextScript();
  LoopbackRequest request;
  if (reply.waitsForRequest()) {
    // The request is logged even when it arrived incomplete, so tests can see requests that were
    // broken off.
    bool arrived = readRequest(fd, request);
    record(request);
    if (!arrived) return;
  }
  if (reply.pieceSize() > 0) {
    int on = 1;
    // With Nagle's delay turned off, each piece leaves as its own segment.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  bool ended = false;
  for (const LoopbackReply::Step& step : reply.steps()) {
    if (step.kind == LoopbackReply::Step::Send) {
      if (!sendAll(fd, step.bytes, reply.pieceSize())) break;
    } else if (step.kind == LoopbackReply::Step::Delay) {
      if (!pause(step.millis)) break;
    } else if (step.kind == LoopbackReply::Step::Hang) {
      // drain with no limit returns only when the client closes, the read fails or the server
      // stops.
      drain(fd, request, -1);
      ended = true;
      break;
    } else if (step.kind == LoopbackReply::Step::Reset) {
      linger abortive = {1, 0};
      // Linger on with a zero timeout makes the coming close send a reset instead of a normal
      // close.
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
      ended = true;
      break;
    } else {
      // Drop leaves the loop, and the connection then closes through the usual half-close below.
      break;
    }
  }
  // Closing with unread request bytes would reset the connection and could
  // destroy the reply before the client reads it, so the server half-closes
  // and lets the client finish first.
  if (!ended) {
    shutdown(fd, SHUT_WR);
    drain(fd, request, 5000);
  }
  if (!reply.waitsForRequest()) {
    // With atOnce the request is parsed only now, from every byte received while the script ran;
    // body stays empty and complete stays false.
    request.parse(request.raw);
    record(request);
  }
}

bool LoopbackServer::readRequest(int fd, LoopbackRequest& request) {
  char buffer[65536];
  size_t headLength = 0;
  size_t bodyLength = 0;
  for (;;) {
    if (headLength == 0) {
      headLength = request.parse(request.raw);
      if (headLength > 0) {
        // A missing or non-numeric Content-Length parses as 0, so such a request ends with its
        // head.
        bodyLength = strtoul(request.header("Content-Length").c_str(), nullptr, 10);
      }
    }
    // With a 40-byte head and a Content-Length of 10, the request is complete once 50 bytes are
    // in; any later bytes stay in raw but not in body.
    if (headLength > 0 && request.raw.size() >= headLength + bodyLength) {
      request.body = request.raw.substr(headLength, bodyLength);
      request.complete = true;
      return true;
    }
    if (waitFor(fd, POLLIN, stopPipe[0], -1) < 0) return false;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // On close or error, the partial body is whatever followed the head.
      if (headLength > 0) request.body = request.raw.substr(headLength);
      return false;
    }
    request.raw.append(buffer, static_cast<size_t>(n));
  }
}

bool LoopbackServer::sendAll(int fd, const std::string& bytes, size_t piece) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t want = bytes.size() - at;
    // A piece of 0 means no splitting.
    if (piece > 0 && want > piece) want = piece;
    if (waitFor(fd, POLLOUT, stopPipe[0], -1) < 0) return false;
    ssize_t n = send(fd, bytes.data() + at, want, MSG_NOSIGNAL);
    // EAGAIN after POLLOUT only retries the send.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

bool LoopbackServer::pause(int millis) {
  pollfd stop = {stopPipe[0], POLLIN, 0};
  // True after the full delay; false when the stop pipe wakes it early, which ends the script.
  return poll(&stop, 1, millis) == 0;
}

void LoopbackServer::drain(int fd, LoopbackRequest& request, int millis) {
  char buffer[65536];
  for (;;) {
    // A timeout, a stop or an error ends draining; with millis of -1 only a stop, a close or an
    // error does.
    if (waitFor(fd, POLLIN, stopPipe[0], millis) <= 0) return;
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return;
    request.raw.append(buffer, static_cast<size_t>(n));
  }
}
