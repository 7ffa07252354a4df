// ZVselectClient: a ZVclient whose wait blocks in select() instead of polling
// with a zero timeout, so a waiting request leaves the CPU idle. Each select
// waits at most `pollMicros` (5 ms by default) before `cancelled` is read again,
// which bounds how long an abort() from another thread takes to be seen.
// Everything else, results and error numbers included, is ZVclient's.
#ifndef ZV_CLIENT_ZVSELECTCLIENT_H
#define ZV_CLIENT_ZVSELECTCLIENT_H

#include "client/ZVclient.h"

class ZV_EXPORT ZVselectClient : public ZVclient {
 public:
  explicit ZVselectClient(long pollMicros = 5000);
  ~ZVselectClient() override;

  int asynchMode() override;

  long pollInterval() const { return pollMicros; }

 private:
  long pollMicros;
};

#endif
