// ZVhytConnection: the engine's stream calls on a Hyt.
#include "client/engine/ZVconnection.h"

#include "transport/Hyt.h"

int ZVhytConnection::sorted(int result) const {
  if (result >= 0) return result;
  if (transport->handshakeFailed()) return untrusted;
  return transport->ended() ? broken : later;
}

ZVconnection::Opening ZVhytConnection::open(const char* url, HytAttrs& attrs, const char* method) {
  int opened = transport->Open(url, &attrs, method, 0);
  if (opened == 0) return started;
  // A connect under way is told from a refusal, so that a cancel seen right
  // after it reads as a cancel.
  return transport->ended() ? refused : connecting;
}

int ZVhytConnection::writeBody(const char* bytes, int count) {
  return sorted(transport->writeBody(bytes, count));
}

int ZVhytConnection::readHeaders(HytAttrs& attrs) { return sorted(transport->readHeaders(&attrs)); }

int ZVhytConnection::readBody(char* buffer, int room) {
  // The handshake is over once a head has arrived.
  int n = sorted(transport->readBody(buffer, room));
  return n == untrusted ? broken : n;
}

void ZVhytConnection::stop() { transport->stopTransfer(0); }

void ZVhytConnection::close() { transport->closeExchange(); }

HytFdEntry* ZVhytConnection::waitList() { return transport->getFdSelectOn(); }
