// ZVhytConnection: the engine's stream calls on a Hyt.
#include "client/engine/ZVconnection.h"

#include "transport/Hyt.h"

int ZVhytConnection::sorted(int result) const {
  if (result >= 0) return result;
  return transport->ioState == HytIoInProgress ? later : broken;
}

ZVconnection::Opening ZVhytConnection::open(const char* url, HytAttrs& attrs, const char* method) {
  int opened = transport->Open(url, &attrs, method, 0);
  // A connect under way counts as such whatever Open returned, so that a
  // cancel seen right after it is told from a refusal.
  if (sorted(-1) == later) return connecting;
  return opened == 0 ? started : refused;
}

int ZVhytConnection::writeBody(const char* bytes, int count) {
  return sorted(transport->writeBody(bytes, count));
}

int ZVhytConnection::readHeaders(HytAttrs& attrs) { return sorted(transport->readHeaders(&attrs)); }

int ZVhytConnection::readBody(char* buffer, int room) {
  return sorted(transport->readBody(buffer, room));
}

void ZVhytConnection::stop() { transport->stopTransfer(0); }

void ZVhytConnection::close() { transport->closeExchange(); }

HytFdEntry* ZVhytConnection::waitList() { return transport->getFdSelectOn(); }
