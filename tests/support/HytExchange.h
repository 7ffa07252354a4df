// Test helpers that drive one Hyt exchange the way the client does: open,
// wait on getFdSelectOn's descriptor, send the body, read head and body.
// Waits are bounded (5 s per step) so a hung exchange fails instead of
// blocking the suite. The outcome is a plain value.
#ifndef ZV_TESTS_SUPPORT_HYTEXCHANGE_H
#define ZV_TESTS_SUPPORT_HYTEXCHANGE_H

#include <string>

#include "transport/Hyt.h"

struct HytOutcome {
  bool ok = false;   // the whole exchange succeeded
  long status = -1;  // tag 1, -1 when absent
  long length = -1;  // reply tag 20, -1 when absent
  std::string body;
  std::string replyError;  // tag 35
  std::string failure;     // failureText() after a failed step
};

// Waits as getFdSelectOn says; false when the transport can go no further or
// nothing happens within five seconds.
bool hytWait(const Hyt& hyt);

// Runs one exchange: a POST of `body` (with Content-Type and Content-Length
// unless `attrs` is given) or a GET when it is empty; the body goes in writes
// of `piece` bytes and the reply comes in reads of `readSize` bytes.
HytOutcome hytExchange(Hyt& hyt, const std::string& url, const std::string& body = "",
                       int piece = 8192, int readSize = 8191, HytAttrs* attrs = nullptr);

// `count` bytes of a pattern that covers every byte value, NUL and CR LF
// included, and does not repeat with a short period.
std::string patternBytes(size_t count);

#endif
