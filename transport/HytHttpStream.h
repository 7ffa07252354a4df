// One HTTP/1.1 exchange over a non-blocking TCP socket: connects (trying the
// resolved addresses in turn), sends the queued request head and the body,
// then reads the reply through HytReplyParser. Internal to the transport;
// Hyt::Open makes it.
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

struct addrinfo;

class HytHttpStream : public HytStream {
 public:
  // Receive buffer size Hyt allocates for an exchange: large enough that a
  // long reply takes few reads, small enough to come from the heap rather
  // than from a mapping of its own.
  static const int bufferSize = 65536;

  HytHttpStream(std::string requestHead, long long bodyLength, bool headRequest, char* buffer,
                char* failureSlot, size_t failureRoom);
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
  // SendFailed: sending broke, but what the server sent before can be read.
  enum Phase { Connecting, Connected, SendFailed, Broken };
  static const int maxAddresses = 8;

  bool usable(bool reading);
  void connectNext(int previousError);
  bool connected();
  bool flushHead();
  int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  int failSend();
  int failReply(HytAttrs* attrs);
  int failClosed();
  int wouldBlock();
  const char* peer() const { return peerText; }

  int fd;
  Phase phase;
  bool failureReported;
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
  // The socket took the whole of the last piece of body offered, so the next
  // piece most likely goes at once too: the caller's wait need not poll.
  bool roomForBody;

  char* rbuf;
  size_t rpos;
  size_t rend;
  HytReplyParser parser;

  char* failure;
  size_t failureSize;
};

#endif
