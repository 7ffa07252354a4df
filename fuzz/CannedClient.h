// A client whose requests never leave the process, for the fuzz targets that
// feed a server's reply to an operation: processUrl takes the bytes that
// `data` and `size` name (owned by the caller) as the reply body and checks
// them as the request engine does, 111 for an empty one.
#ifndef ZV_FUZZ_CANNEDCLIENT_H
#define ZV_FUZZ_CANNEDCLIENT_H

#include <cstddef>
#include <cstdint>

#include "client/ZVclient.h"

class CannedClient : public ZVclient {
 public:
  int processUrl(char*, char*, unsigned, char*, int, char*) override {
    reply = OkStr(reinterpret_cast<const char*>(data), static_cast<unsigned>(size));
    if (reply.length() == 0) return fail(ZVerrReply);
    return chkErr();
  }

  const uint8_t* data = nullptr;
  size_t size = 0;
};

#endif
