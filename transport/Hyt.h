// A connection to HTTP servers: opens one HTTP/1.1 exchange at a time over a
// non-blocking socket and drives it through the stream calls below; the caller
// waits between calls on the descriptor that getFdSelectOn names.
//
// Owns the open exchange (`ioStream`) and its receive buffer (`ioBuffer`, a
// malloc block of 64 KiB); closeExchange, a new Open and the destructor
// release both, descriptor included. Failures keep their reason in
// failureText(), e.g. "connect to 127.0.0.1:8080: Connection refused", until
// the next Open. Open resolves host names with getaddrinfo, which may block;
// everything after that never does.
//
// An https:// URL makes the exchange speak TLS: the server's certificate must
// chain to the system store or to the CA file given with setCaFile and match
// the URL's host. The shared TLS state (HytTlsContext) is made at the first
// https:// Open and kept until the CA file changes or the connection goes.
//
// Open(url, attrs, method, 0) returns:
//   0                              the exchange is started;
//   non-zero, ioState 1000         the connect is under way: wait, then go on
//                                  with the stream calls;
//   non-zero, any other ioState    nothing was started: the URL, method,
//                                  attributes or flags cannot be used, or the
//                                  host name does not resolve.
// Once a host name resolves, a failing connect (refused, unreachable) or a
// broken connection is reported by the next stream call instead.
#ifndef ZV_TRANSPORT_HYT_H
#define ZV_TRANSPORT_HYT_H

#include <cstdlib>
#include <string>

#include "transport/HytAttrs.h"
#include "transport/HytStream.h"
#include "transport/HytTypes.h"

class HytTlsContext;

class HYT_EXPORT Hyt {
 public:
  Hyt();
  virtual ~Hyt();
  Hyt(const Hyt&) = delete;
  Hyt& operator=(const Hyt&) = delete;

  // Closes any exchange still open, then starts one: `url` is
  // http://host[:port][/path] or https://... (host a name, an IPv4 literal or
  // a bracketed IPv6 literal; port 80 or 443 by default); `method` an HTTP method token; `attrs`
  // (may be null) gives HytUserAgent, HytAccept, HytAuthorization,
  // HytContentType and HytContentLength; `flags` must be 0. A URL or a value
  // holding a space (URL only) or a control character is refused before
  // anything is sent.
  int Open(const char* url, HytAttrs* attrs, const char* method, int flags);

  // Returns a new[] array ended by an entry whose fd is HytFdEnd; the caller
  // releases it with delete[]. With an exchange open it holds one entry for
  // its socket: HytFdWrite while connecting or while request bytes wait,
  // HytFdRead while waiting for reply bytes, HytFdNoWait when the next call
  // returns at once (buffered reply bytes, end of body, a failure not yet
  // reported, or more body to send after the socket took the whole last
  // piece), HytFdFailed once a failure was reported or the exchange was
  // stopped. Without an exchange, only the end marker. Null when memory runs
  // out.
  virtual HytFdEntry* getFdSelectOn() const;

  // The stream calls: forwarded to the open exchange, whose ioState is then
  // copied here; -1 with ioState unchanged when no exchange is open.
  int readHeaders(HytAttrs* attrs) {
    return ioStream ? withStreamState(ioStream->readHeaders(attrs)) : -1;
  }
  int readBody(char* buf, int max) {
    return ioStream ? withStreamState(ioStream->readBody(buf, max)) : -1;
  }
  int writeBody(const char* buf, int count) {
    return ioStream ? withStreamState(ioStream->writeBody(buf, count)) : -1;
  }
  // Cancels the open exchange; the next stream call fails at once. The
  // connection's ioState says so at once, the stream's at its next call.
  int stopTransfer(int how) {
    if (!ioStream) return -1;
    int result = ioStream->stopTransfer(how);
    ioState = HytIoStopped;
    return result;
  }
  void closeExchange() {
    delete ioStream;
    ioStream = nullptr;
    free(ioBuffer);
    ioBuffer = nullptr;
  }

  // The last stream call ended the exchange (a failure, or stopTransfer):
  // the one thing a caller reads besides the call's count. Otherwise a
  // negative result means "nothing yet": wait, then repeat the call. After
  // Open it tells "refused" from "still connecting" when Open returned
  // non-zero.
  bool ended() const {
    return ioState == HytIoFailed || ioState == HytIoStopped || ioState == HytIoHandshakeFailed;
  }

  // The last stream call failed in the TLS handshake, certificate checks
  // included: the connection was never fit for the request.
  bool handshakeFailed() const { return ioState == HytIoHandshakeFailed; }

  // A PEM file of certificates that https:// servers may chain to besides
  // the system store; null or "" for none. Read at the next https:// Open,
  // which fails when the file cannot be used.
  void setCaFile(const char* path);

  // Why the last exchange or Open failed; "" when nothing failed.
  const char* failureText() const { return failure; }

  int ioState;
  HytStream* ioStream;
  char* ioBuffer;

 private:
  int refuse(const char* what, const char* detail);
  // Called with a stream call's result, after the call has set its ioState.
  int withStreamState(int result) {
    ioState = ioStream->ioState;
    return result;
  }

  char failure[512];
  std::string caFile;
  HytTlsContext* tls;
};

// "Basic " and the base64 of "user:password" (a null text counts as ""), as a
// new[] text the caller releases with delete[], ready for HytAuthorization.
// Null when memory runs out.
HYT_EXPORT char* HytBasicAuth(const char* user, const char* password);

// Options of HytVaInit, given as (option, value) pairs ended by HytInitEnd.
enum {
  HytInitEnd = 0,
  HytInitAgent = 6  // const char*: User-Agent of requests that set none
};

// Registers one user of the transport, e.g. HytVaInit(HytInitAgent,
// "ZVclient", HytInitEnd). Returns 0, or -1 for an unknown option (the options
// before it take effect). Each call is matched by one HytEnd; the options are
// forgotten when the last user ends. Safe to call from several threads.
HYT_EXPORT int HytVaInit(int option, ...);
HYT_EXPORT void HytEnd();

#endif
