// ZVconnection: the transport as the request engine and the wait see it, one
// stream call at a time, each result already sorted into "done", "not yet"
// and "broken". ZVhytConnection puts it over the client's Hyt; a test hands
// the engine a fake or a recorder instead (ZVexchange::replaceConnection).
// Internal to the client; nothing here allocates except waitList().
#ifndef ZV_CLIENT_ENGINE_ZVCONNECTION_H
#define ZV_CLIENT_ENGINE_ZVCONNECTION_H

#include "transport/HytAttrs.h"
#include "transport/HytTypes.h"

class Hyt;

class ZVconnection {
 public:
  // How open() left the exchange: under way (connecting), refused before
  // anything started, or started.
  enum Opening { started, connecting, refused };
  // Stream results below 0: nothing could be done yet (wait and retry), the
  // exchange failed for good (the transport keeps the reason), or the TLS
  // handshake failed, so no connection to the server was made at all.
  static constexpr int later = -1;
  static constexpr int broken = -2;
  static constexpr int untrusted = -3;

  ZVconnection() = default;
  virtual ~ZVconnection() = default;
  ZVconnection(const ZVconnection&) = delete;
  ZVconnection& operator=(const ZVconnection&) = delete;

  // Starts an exchange, closing any earlier one.
  virtual Opening open(const char* url, HytAttrs& attrs, const char* method) = 0;
  // Bytes of the body taken, later, broken or untrusted.
  virtual int writeBody(const char* bytes, int count) = 0;
  // 0 the head is complete (the reply's facts are in `attrs`), > 0 more of it
  // is to come, later, broken or untrusted.
  virtual int readHeaders(HytAttrs& attrs) = 0;
  // Body bytes placed in `buffer` (at most `room`), 0 at the end of the body,
  // later or broken.
  virtual int readBody(char* buffer, int room) = 0;
  // Stops the open exchange (its next call fails); nothing without one. Only
  // on the thread that drives the exchange.
  virtual void stop() = 0;
  // Closes the open exchange and releases what it holds; nothing without one.
  virtual void close() = 0;
  // What to wait on before the next call: a new[] list ended by HytFdEnd
  // that the caller releases with delete[], or null when none can be made.
  virtual HytFdEntry* waitList() = 0;
};

// The connection over a client's Hyt. It holds the client's transport field
// rather than the Hyt itself, so a derived client that replaces its transport
// is followed.
class ZVhytConnection : public ZVconnection {
 public:
  explicit ZVhytConnection(Hyt*& transport) : transport(transport) {}

  Opening open(const char* url, HytAttrs& attrs, const char* method) override;
  int writeBody(const char* bytes, int count) override;
  int readHeaders(HytAttrs& attrs) override;
  int readBody(char* buffer, int room) override;
  void stop() override;
  void close() override;
  HytFdEntry* waitList() override;

 private:
  // A stream result in the terms above; the one place that reads how the
  // transport tells "not yet" from "failed".
  int sorted(int result) const;

  Hyt*& transport;
};

#endif
