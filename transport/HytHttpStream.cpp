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
                             char* buffer, char* failureSlot, size_t failureRoom,
                             ssl_ctx_st* tlsContext, const std::string& host, bool literal)
    : fd(-1),
      stage(Stage::Connecting),
      stopped(false),
      addressCount(0),
      nextAddress(0),
      head(std::move(requestHead)),
      headSent(0),
      bodyDeclared(bodyLength),
      bodySent(0),
      rbuf(buffer),
      rpos(0),
      rend(0),
      parser(headRequest),
      failure(failureSlot),
      failureSize(failureRoom),
      tlsContext(tlsContext),
      tlsHost(host),
      tlsLiteral(literal) {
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
  if (stage == Stage::Failed) enter(Stage::Refused);
  settle(stage == Stage::Connecting ? blocked : 0);
  return fd >= 0;
}

// Every stream call ends here, so ioState has one source: the stage the call
// leaves behind, and whether it found the socket not ready.
int HytHttpStream::settle(int result) {
  if (result == blocked) {
    ioState = HytIoInProgress;
    return -1;
  }
  if (stage == Stage::Stopped) {
    ioState = HytIoStopped;
  } else if (stage == Stage::Untrusted) {
    ioState = HytIoHandshakeFailed;
  } else if (result < 0 || ended()) {
    ioState = HytIoFailed;
  } else {
    ioState = HytIoReady;
  }
  return result;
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
      tcpConnected();
      return;
    }
    if (errno == EINPROGRESS || errno == EINTR) {
      enter(Stage::Connecting);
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
  } else if (stage != Stage::SendBroken) {
    va_list args;
    va_start(args, format);
    vsnprintf(failure, failureSize, format, args);
    va_end(args);
  }
  enter(stop ? Stage::Stopped : Stage::Failed);
  return -1;
}

int HytHttpStream::failSend() {
  fail("send to %s: %s", peer(), ioReason());
  if (stage == Stage::Failed) enter(Stage::SendBroken);
  return -1;
}

bool HytHttpStream::usable(bool reading) {
  if (stopped.load()) {
    if (!ended()) fail("transfer stopped");
    enter(Stage::Stopped);
    return false;
  }
  if (stage == Stage::Refused) enter(Stage::Failed);
  return !ended() && (reading || stage != Stage::SendBroken);
}

// 0 once the request may go: connected and, for TLS, through the handshake.
int HytHttpStream::connected() {
  if (stage == Stage::Connecting) {
    pollfd ready = {fd, POLLOUT, 0};
    if (poll(&ready, 1, 0) <= 0) return blocked;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) {
      tcpConnected();
    } else {
      connectNext(error);
    }
    if (stage == Stage::Connecting) return blocked;
  }
  if (stage == Stage::Handshaking) return shake();
  return ended() ? -1 : 0;
}

void HytHttpStream::tcpConnected() { enter(tlsContext ? Stage::Handshaking : Stage::Sending); }

int HytHttpStream::shake() {
  if (!tls.started() && !tls.start(tlsContext, fd, tlsHost, tlsLiteral)) return failHandshake();
  if (tls.handshake() == 0) {
    enter(Stage::Sending);
    return 0;
  }
  if (errno == EAGAIN) return blocked;
  return failHandshake();
}

int HytHttpStream::failHandshake() {
  fail("%s: %s", peer(), tls.reason());
  if (stage == Stage::Failed) enter(Stage::Untrusted);
  return -1;
}

ssize_t HytHttpStream::fromPeer(char* buf, size_t length) {
  return tlsContext ? tls.read(buf, length) : recv(fd, buf, length, 0);
}

ssize_t HytHttpStream::toPeer(const char* buf, size_t length) {
  return tlsContext ? tls.write(buf, length) : send(fd, buf, length, MSG_NOSIGNAL);
}

const char* HytHttpStream::ioReason() const { return tlsContext ? tls.reason() : strerror(errno); }

// Where sent bytes leave the exchange. Once the reply head is in, the reply
// decides the wait, however much body is still to go.
void HytHttpStream::afterSending(bool tookAll) {
  if (parser.state() != HytReplyParser::InHead) return;
  if (bodySent < bodyDeclared) {
    // While the socket takes whole pieces, asking the kernel first only costs
    // a call per piece; a piece it refuses makes the wait block again.
    enter(tookAll ? Stage::Streaming : Stage::Sending);
  } else {
    enter(Stage::Receiving);
  }
}

int HytHttpStream::flushHead() {
  if (headSent == head.size()) return 0;
  while (headSent < head.size()) {
    ssize_t n = toPeer(head.data() + headSent, head.size() - headSent);
    if (n >= 0) {
      headSent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return blocked;
    } else if (errno != EINTR) {
      return failSend();
    }
  }
  afterSending(false);
  return 0;
}

int HytHttpStream::writeBody(const char* buf, int count) { return settle(sendBody(buf, count)); }

int HytHttpStream::sendBody(const char* buf, int count) {
  if (!usable(false)) return -1;
  if (count < 0 || (count > 0 && !buf)) return fail("request body: bad buffer");
  if (int notYet = connected()) return notYet;
  if (count == 0) return flushHead();
  // Bytes beyond the announced length would reach the server as the start
  // of another request.
  if (bodyDeclared < 0) return fail("request body without Content-Length");
  if (bodySent + count > bodyDeclared) {
    return fail("request body longer than its Content-Length of %lld bytes", bodyDeclared);
  }
  if (tlsContext) return sendSecure(buf, count);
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
      if (sent == 0) return blocked;
      // Only part of the head went: the rest goes with the body next time.
      if (sent == ofHead) continue;
      bodySent += static_cast<long long>(sent - ofHead);
      afterSending(sent - ofHead == static_cast<size_t>(count));
      return static_cast<int>(sent - ofHead);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      afterSending(false);
      return blocked;
    }
    if (errno != EINTR) return failSend();
  }
}

// TLS records take no scatter list: the head goes first, then the body.
int HytHttpStream::sendSecure(const char* buf, int count) {
  if (int notYet = flushHead()) return notYet;
  for (;;) {
    ssize_t n = tls.write(buf, static_cast<size_t>(count));
    if (n > 0) {
      bodySent += n;
      afterSending(n == count);
      return static_cast<int>(n);
    }
    if (n < 0 && errno == EAGAIN) {
      afterSending(false);
      return blocked;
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

int HytHttpStream::readHeaders(HytAttrs* attrs) { return settle(readHead(attrs)); }

int HytHttpStream::readHead(HytAttrs* attrs) {
  if (!usable(true)) return -1;
  if (parser.state() == HytReplyParser::InHead) {
    // The request goes out first; after a failed send, whatever the server
    // managed to answer is read as it is.
    if (stage == Stage::Connecting || stage == Stage::Handshaking || stage == Stage::Sending ||
        stage == Stage::Streaming) {
      int notYet = connected();
      if (notYet == 0) notYet = flushHead();
      if (notYet != 0) return notYet;
    }
    bool progressed = false;
    for (;;) {
      rpos += parser.parseHead(rbuf + rpos, rend - rpos);
      if (parser.state() == HytReplyParser::Failed) return failReply(attrs);
      if (parser.state() != HytReplyParser::InHead) break;
      rpos = rend = 0;
      ssize_t n = fromPeer(rbuf, bufferSize);
      if (n > 0) {
        rend = static_cast<size_t>(n);
        progressed = true;
      } else if (n == 0) {
        parser.endOfInput();
        return failClosed();
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return progressed ? 1 : blocked;
      } else if (errno != EINTR) {
        return fail("receive from %s: %s", peer(), ioReason());
      }
    }
    if (stage != Stage::SendBroken) enter(Stage::Receiving);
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
  return 0;
}

int HytHttpStream::readBody(char* buf, int max) { return settle(readSome(buf, max)); }

int HytHttpStream::readSome(char* buf, int max) {
  if (!usable(true)) return -1;
  if (!buf || max <= 0) return fail("reply body: no room to read into");
  if (parser.state() == HytReplyParser::InHead) return fail("reply body read before its head");
  size_t room = static_cast<size_t>(max);
  for (;;) {
    size_t produced = 0;
    if (rpos < rend) {
      rpos += parser.parseBody(rbuf + rpos, rend - rpos, buf, room, produced);
      if (produced > 0) return static_cast<int>(produced);
    }
    if (parser.state() == HytReplyParser::Done) return 0;
    if (parser.state() == HytReplyParser::Failed) {
      return fail("bad reply from %s: %s", peer(), parser.error());
    }
    // Nothing buffered is left: fill the receive buffer in one large read, so
    // a long body costs few system calls however small the caller's pieces
    // are. Bytes past the body's end are dropped; the connection is not
    // reused.
    ssize_t n = fromPeer(rbuf, bufferSize);
    if (n > 0) {
      rpos = 0;
      rend = static_cast<size_t>(n);
    } else if (n == 0) {
      parser.endOfInput();
      if (parser.state() == HytReplyParser::Done) return 0;
      return failClosed();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return blocked;
    } else if (errno != EINTR) {
      return fail("receive from %s: %s", peer(), ioReason());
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
  if (stopped.load()) {
    entry.kind = HytFdFailed;
    return;
  }
  switch (stage) {
    case Stage::Connecting:
    case Stage::Sending:
      entry.kind = HytFdWrite;
      break;
    case Stage::Handshaking:
      entry.kind = tls.wantsWrite() ? HytFdWrite : HytFdRead;
      return;
    case Stage::Streaming:
    case Stage::Refused:
      entry.kind = HytFdNoWait;
      return;
    case Stage::Receiving:
    case Stage::SendBroken:
      // Reply bytes already buffered, here or decrypted inside the TLS
      // layer, or the end of the body need no wait.
      entry.kind = parser.state() == HytReplyParser::InHead ||
                           (parser.state() == HytReplyParser::InBody && rpos == rend &&
                            !(tlsContext && tls.pending()))
                       ? HytFdRead
                       : HytFdNoWait;
      break;
    case Stage::Untrusted:
    case Stage::Failed:
    case Stage::Stopped:
      entry.kind = HytFdFailed;
      return;
  }
  // TLS may need the other direction now and then (a record to finish
  // sending, one to read before writing): the last refused step tells.
  if (tlsContext && entry.kind != HytFdNoWait && ioState == HytIoInProgress) {
    entry.kind = tls.wantsWrite() ? HytFdWrite : HytFdRead;
  }
}
