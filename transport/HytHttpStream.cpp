#include "transport/HytHttpStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "transport/HytAttrs.h"

HytHttpStream::HytHttpStream(std::string requestHead, long long bodyLength, bool headRequest,
                             char* buffer, char* failureSlot, size_t failureRoom)
    : fd(-1),
      phase(Connecting),
      failureReported(false),
      stopped(false),
      addressCount(0),
      nextAddress(0),
      head(std::move(requestHead)),
      headSent(0),
      bodyDeclared(bodyLength),
      bodySent(0),
      roomForBody(false),
      rbuf(buffer),
      rpos(0),
      rend(0),
      parser(headRequest),
      failure(failureSlot),
      failureSize(failureRoom) {
  peerText[0] = '\0';
}

HytHttpStream::~HytHttpStream() {
  if (fd >= 0) close(fd);
}

bool HytHttpStream::start(const addrinfo* list) {
  for (const addrinfo* at = list; at && addressCount < maxAddresses; at = at->ai_next) {
    if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
    memcpy(&addresses[addressCount], at->ai_addr, at->ai_addrlen);
    addressLengths[addressCount] = at->ai_addrlen;
    ++addressCount;
  }
  connectNext(EADDRNOTAVAIL);
  // A refusal seen while opening belongs to the next stream call.
  failureReported = false;
  return fd >= 0;
}

void HytHttpStream::connectNext(int previousError) {
  int lastError = previousError;
  while (nextAddress < addressCount) {
    const sockaddr_storage& address = addresses[nextAddress];
    socklen_t length = addressLengths[nextAddress];
    ++nextAddress;

    char numeric[INET6_ADDRSTRLEN] = "?";
    int port = 0;
    if (address.ss_family == AF_INET6) {
      const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(address);
      inet_ntop(AF_INET6, &in6.sin6_addr, numeric, sizeof numeric);
      port = ntohs(in6.sin6_port);
      snprintf(peerText, sizeof peerText, "[%s]:%d", numeric, port);
    } else {
      const sockaddr_in& in4 = reinterpret_cast<const sockaddr_in&>(address);
      inet_ntop(AF_INET, &in4.sin_addr, numeric, sizeof numeric);
      port = ntohs(in4.sin_port);
      snprintf(peerText, sizeof peerText, "%s:%d", numeric, port);
    }

    int sock = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) {
      lastError = errno;
      continue;
    }
    // Requests go out in the caller's own slices; holding back the last small
    // segment until the server's delayed ACK would stall every exchange.
    int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Later attempts take over the first descriptor's number, so the number
    // that stopTransfer and the caller's wait see never changes.
    if (fd < 0) {
      fd = sock;
    } else if (dup3(sock, fd, O_CLOEXEC) < 0) {
      lastError = errno;
      close(sock);
      continue;
    } else {
      close(sock);
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      phase = Connected;
      ioState = HytIoReady;
      return;
    }
    if (errno == EINPROGRESS || errno == EINTR) {
      phase = Connecting;
      ioState = HytIoInProgress;
      return;
    }
    lastError = errno;
  }
  if (fd < 0) {
    fail("socket: %s", strerror(lastError));
  } else {
    fail("connect to %s: %s", peer(), strerror(lastError));
  }
}

int HytHttpStream::fail(const char* format, ...) {
  // A stop from another thread shuts the socket down under a call that may
  // be running: what that call then meets is the stop's doing. After a failed
  // send, that failure stays the reason whatever reading finds.
  bool stop = stopped.load();
  if (stop) {
    snprintf(failure, failureSize, "transfer stopped");
  } else if (phase != SendFailed) {
    va_list args;
    va_start(args, format);
    vsnprintf(failure, failureSize, format, args);
    va_end(args);
  }
  phase = Broken;
  failureReported = true;
  ioState = stop ? HytIoStopped : HytIoFailed;
  return -1;
}

int HytHttpStream::failSend() {
  fail("send to %s: %s", peer(), strerror(errno));
  phase = SendFailed;
  return -1;
}

int HytHttpStream::wouldBlock() {
  ioState = HytIoInProgress;
  return -1;
}

bool HytHttpStream::usable(bool reading) {
  if (stopped.load()) {
    if (phase != Broken) fail("transfer stopped");
    failureReported = true;
    ioState = HytIoStopped;
    return false;
  }
  if (phase == Broken || (phase == SendFailed && !reading)) {
    failureReported = true;
    ioState = HytIoFailed;
    return false;
  }
  return true;
}

bool HytHttpStream::connected() {
  if (phase == Connected) return true;
  pollfd ready = {fd, POLLOUT, 0};
  if (poll(&ready, 1, 0) <= 0) {
    wouldBlock();
    return false;
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) {
    phase = Connected;
    return true;
  }
  connectNext(error);
  if (phase == Connected) return true;
  if (phase == Connecting) wouldBlock();
  return false;
}

bool HytHttpStream::flushHead() {
  while (headSent < head.size()) {
    ssize_t n = send(fd, head.data() + headSent, head.size() - headSent, MSG_NOSIGNAL);
    if (n >= 0) {
      headSent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wouldBlock();
      return false;
    } else if (errno != EINTR) {
      failSend();
      return false;
    }
  }
  return true;
}

int HytHttpStream::writeBody(const char* buf, int count) {
  if (!usable(false)) return -1;
  if (count < 0 || (count > 0 && !buf)) return fail("request body: bad buffer");
  if (!connected()) return -1;
  if (count == 0) {
    if (!flushHead()) return -1;
    ioState = HytIoReady;
    return 0;
  }
  // Bytes beyond the announced length would reach the server as the start
  // of another request.
  if (bodyDeclared < 0) return fail("request body without Content-Length");
  if (bodySent + count > bodyDeclared) {
    return fail("request body longer than its Content-Length of %lld bytes", bodyDeclared);
  }
  // What is left of the head leaves together with the body: one call, and
  // for a small command one segment, instead of two.
  for (;;) {
    size_t headLeft = head.size() - headSent;
    iovec parts[2] = {{const_cast<char*>(head.data()) + headSent, headLeft},
                      {const_cast<char*>(buf), static_cast<size_t>(count)}};
    msghdr message = {};
    message.msg_iov = headLeft > 0 ? parts : parts + 1;
    message.msg_iovlen = headLeft > 0 ? 2 : 1;
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) {
      size_t sent = static_cast<size_t>(n);
      size_t ofHead = sent < headLeft ? sent : headLeft;
      headSent += ofHead;
      if (sent == 0) return wouldBlock();
      // Only part of the head went: the rest goes with the body next time.
      if (sent == ofHead) continue;
      bodySent += static_cast<long long>(sent - ofHead);
      roomForBody = sent - ofHead == static_cast<size_t>(count);
      ioState = HytIoReady;
      return static_cast<int>(sent - ofHead);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      roomForBody = false;
      return wouldBlock();
    }
    if (errno != EINTR) return failSend();
  }
}

int HytHttpStream::failReply(HytAttrs* attrs) {
  fail("bad reply from %s: %s", peer(), parser.error());
  if (attrs) attrs->StoreHeader(HytTransportError, failure);
  return 0;
}

int HytHttpStream::failClosed() {
  if (parser.state() == HytReplyParser::InHead || parser.contentLength() < 0) {
    return fail("%s: %s", peer(), parser.error());
  }
  return fail("%s: %s (%lld of %lld bytes)", peer(), parser.error(), parser.delivered(),
              parser.contentLength());
}

int HytHttpStream::readHeaders(HytAttrs* attrs) {
  if (!usable(true)) return -1;
  if (parser.state() == HytReplyParser::InHead) {
    if (phase != SendFailed && (!connected() || !flushHead())) return -1;
    bool progressed = false;
    for (;;) {
      rpos += parser.parseHead(rbuf + rpos, rend - rpos);
      if (parser.state() == HytReplyParser::Failed) return failReply(attrs);
      if (parser.state() != HytReplyParser::InHead) break;
      rpos = rend = 0;
      ssize_t n = recv(fd, rbuf, bufferSize, 0);
      if (n > 0) {
        rend = static_cast<size_t>(n);
        progressed = true;
      } else if (n == 0) {
        parser.endOfInput();
        return failClosed();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!progressed) return wouldBlock();
        ioState = HytIoReady;
        return 1;
      } else if (errno != EINTR) {
        return fail("receive from %s: %s", peer(), strerror(errno));
      }
    }
  }
  if (attrs) {
    attrs->StoreHeader(HytReplyStatus, static_cast<long>(parser.status()));
    if (parser.contentLength() >= 0) {
      attrs->StoreHeader(HytContentLength, static_cast<long>(parser.contentLength()));
    }
    if (parser.contentVersion()[0] != '\0') {
      attrs->StoreHeader(HytContentVersion, parser.contentVersion());
    }
  }
  ioState = HytIoReady;
  return 0;
}

int HytHttpStream::readBody(char* buf, int max) {
  if (!usable(true)) return -1;
  if (!buf || max <= 0) return fail("reply body: no room to read into");
  if (parser.state() == HytReplyParser::InHead) return fail("reply body read before its head");
  size_t room = static_cast<size_t>(max);
  for (;;) {
    size_t produced = 0;
    if (rpos < rend) {
      rpos += parser.parseBody(rbuf + rpos, rend - rpos, buf, room, produced);
      if (produced > 0) {
        ioState = HytIoReady;
        return static_cast<int>(produced);
      }
    }
    if (parser.state() == HytReplyParser::Done) {
      ioState = HytIoReady;
      return 0;
    }
    if (parser.state() == HytReplyParser::Failed) {
      return fail("bad reply from %s: %s", peer(), parser.error());
    }
    // Nothing buffered is left: fill the receive buffer in one large read, so
    // a long body costs few system calls however small the caller's pieces
    // are. Bytes past the body's end are dropped; the connection is not
    // reused.
    ssize_t n = recv(fd, rbuf, bufferSize, 0);
    if (n > 0) {
      rpos = 0;
      rend = static_cast<size_t>(n);
    } else if (n == 0) {
      parser.endOfInput();
      if (parser.state() == HytReplyParser::Done) {
        ioState = HytIoReady;
        return 0;
      }
      return failClosed();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return wouldBlock();
    } else if (errno != EINTR) {
      return fail("receive from %s: %s", peer(), strerror(errno));
    }
  }
}

int HytHttpStream::stopTransfer(int) {
  stopped.store(true);
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  return 0;
}

void HytHttpStream::selectOn(HytFdEntry& entry) const {
  entry.fd = fd;
  if (stopped.load() || (phase == Broken && failureReported)) {
    entry.kind = HytFdFailed;
  } else if (phase == Broken) {
    entry.kind = HytFdNoWait;
  } else if (phase == Connecting || (phase == Connected && headSent < head.size())) {
    entry.kind = HytFdWrite;
  } else if (parser.state() == HytReplyParser::InHead) {
    // While the socket takes whole pieces, asking the kernel first only costs
    // a call per piece; a piece it refuses clears roomForBody, so the wait
    // after it blocks.
    if (phase == Connected && bodySent < bodyDeclared) {
      entry.kind = roomForBody ? HytFdNoWait : HytFdWrite;
    } else {
      entry.kind = HytFdRead;
    }
  } else if (parser.state() != HytReplyParser::InBody || rpos < rend) {
    entry.kind = HytFdNoWait;
  } else {
    entry.kind = HytFdRead;
  }
}
