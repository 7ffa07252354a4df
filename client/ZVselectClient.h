// ZVselectClient: the client that earlier releases offered for a wait that
// blocks instead of spinning. ZVclient's own wait now blocks in poll() and is
// woken at once by abort(), so this class adds nothing: it stays so that code
// written for it builds and behaves as before. The poll interval it takes is
// only kept for pollInterval(); no wait uses it any more.
#ifndef ZV_CLIENT_ZVSELECTCLIENT_H
#define ZV_CLIENT_ZVSELECTCLIENT_H

#include "client/ZVclient.h"

class ZV_EXPORT ZVselectClient : public ZVclient {
 public:
  explicit ZVselectClient(long pollMicros = 5000);
  ~ZVselectClient() override;

  long pollInterval() const { return pollMicros; }

 private:
  long pollMicros;
};

#endif
