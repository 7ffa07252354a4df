// One HTTP/1.1 exchange over a non-blocking TCP socket: connects (trying the
// resolved addresses in turn), for https:// shakes hands in TLS (HytTls),
// sends the queued request head and the body, then reads the reply through
// HytReplyParser. Internal to the transport; Hyt::Open makes it.
//
// Owns the socket (closed by the destructor only, so a stopTransfer from
// another thread never races a reuse of the descriptor) and the request head.
// Borrows the receive buffer and the failure text slot from its Hyt, which
// outlive it.
#ifndef ZV_TRANSPORT_HYTHTTPSTREAM_H
#define ZV_TRANSPORT_HYTHTTPSTREAM_H

#include <sys/socket.h>

#include <atomic>
#include <string>

#include "transport/HytReplyParser.h"
#include "transport/HytStream.h"
#include "transport/HytTls.h"

struct addrinfo;

class HytHttpStream : public HytStream {
 public:
  // Receive buffer size Hyt allocates for an exchange: large enough that a
  // long reply takes few reads, small enough to come from the heap rather
  // than from a mapping of its own.
  static const int bufferSize = 65536;

  // With `tlsContext` the connection speaks TLS to `host` (a name, or an IP
  // literal when `literal`), whose certificate must match it.
  HytHttpStream(std::string requestHead, long long bodyLength, bool headRequest, char* buffer,
                char* failureSlot, size_t failureRoom, ssl_ctx_st* tlsContext = nullptr,
                const std::string& host = std::string(), bool literal = false);
  ~HytHttpStream() override;

  // Starts connecting to the addresses of `addresses` in order. Returns false
  // when not even a socket could be made (failure text set); otherwise
  // ioState tells: HytIoReady connected, HytIoInProgress connecting,
  // HytIoFailed every address refused (reported by the next call).
  bool start(const addrinfo* addresses);

  int readHeaders(HytAttrs* attrs) override;
  int readBody(char* buf, int max) override;
  int writeBody(const char* buf, int count) override;
  int stopTransfer(int how) override;
  void selectOn(HytFdEntry& entry) const override;

 private:
  // What the exchange does next. The stream changes it only through enter();
  // the wait (selectOn) and every call's ioState are derived from it, and
  // while the reply arrives the parser's own state says how far it is.
  enum class Stage {
    Connecting,   // connect() under way: wait to write
    Handshaking,  // TLS handshake under way: wait as it asks
    Sending,      // request bytes are left: wait for room in the socket
    Streaming,    // the socket took the whole last piece of body: the next goes at once
    Receiving,    // the request is out (or its body is the caller's): the reply
    SendBroken,   // sending failed; what the server sent before can still be read
    Refused,      // no address took the connection: the next call reports it
    Untrusted,    // the TLS handshake failed (reported): the request never went
    Failed,       // a reported failure ended the exchange
    Stopped       // stopTransfer ended the exchange, reported
  };
  static const int maxAddresses = 8;
  // Result of the steps below when the socket is not ready: the call returns
  // -1 with ioState HytIoInProgress.
  static const int blocked = -2;

  void enter(Stage next) { stage = next; }
  int settle(int result);
  bool ended() const {
    return stage == Stage::Refused || stage == Stage::Untrusted || stage == Stage::Failed ||
           stage == Stage::Stopped;
  }
  bool usable(bool reading);
  void connectNext(int previousError);
  int connected();
  void tcpConnected();
  int shake();
  int failHandshake();
  ssize_t fromPeer(char* buf, size_t length);
  ssize_t toPeer(const char* buf, size_t length);
  const char* ioReason() const;
  int sendSecure(const char* buf, int count);
  int flushHead();
  void afterSending(bool tookAll);
  int sendBody(const char* buf, int count);
  int readHead(HytAttrs* attrs);
  int readSome(char* buf, int max);
  int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int failSend();
  int failReply(HytAttrs* attrs);
  int failClosed();
  const char* peer() const { return peerText; }

  int fd;
  Stage stage;
  // Raised by stopTransfer from any thread; the owner's next call turns it
  // into the Stopped stage.
  std::atomic<bool> stopped;

  sockaddr_storage addresses[maxAddresses];
  socklen_t addressLengths[maxAddresses];
  int addressCount;
  int nextAddress;
  char peerText[64];

  std::string head;
  size_t headSent;
  long long bodyDeclared;
  long long bodySent;

  char* rbuf;
  size_t rpos;
  size_t rend;
  HytReplyParser parser;

  char* failure;
  size_t failureSize;

  // Null for plain HTTP.
  ssl_ctx_st* tlsContext;
  std::string tlsHost;
  bool tlsLiteral;
  HytTls tls;
};

#endif
