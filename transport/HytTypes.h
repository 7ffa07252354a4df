// Basic types of the HTTP transport: the export marker, the attribute tags,
// the descriptor entries that tell a caller what to wait for, and the values
// an exchange's `ioState` takes.
//
// Plain values only: nothing here owns memory.
#ifndef ZV_TRANSPORT_HYTTYPES_H
#define ZV_TRANSPORT_HYTTYPES_H

#define HYT_EXPORT __attribute__((visibility("default")))

// Tags of the attributes in `HytAttrs`. Request attributes become the request
// head's fields; reply attributes are filled in by `readHeaders`.
enum HytAttrTags {
  HytReplyStatus = 1,      // reply: status code (long)
  HytAccept = 7,           // request: Accept (text)
  HytAuthorization = 11,   // request: Authorization, sent verbatim (text)
  HytUserAgent = 16,       // request: User-Agent (text)
  HytContentLength = 20,   // request and reply: Content-Length (long)
  HytContentType = 22,     // request: Content-Type (text)
  HytContentVersion = 24,  // reply: Content-Version (text)
  HytTransportError = 35   // reply: why the reply could not be used (text)
};

// One descriptor to wait on. Lists end with an entry whose `fd` is HytFdEnd.
struct HytFdEntry {
  int fd;
  int kind;
};

enum {
  HytFdEnd = -9999,
  HytFdNoWait = 0,  // the next stream call returns at once
  HytFdRead = 1,    // wait until `fd` is readable
  HytFdWrite = 2,   // wait until `fd` is writable
  HytFdFailed = 4,  // the exchange can go no further
  HytFdReady = 8    // like HytFdNoWait; this transport never reports it
};

// Values of `ioState`. Only HytIoInProgress carries meaning for a caller: a
// negative result with it means "nothing yet, wait and retry".
enum {
  HytIoReady = 0,
  HytIoInProgress = 1000,
  HytIoFailed = 1001,  // a failure ended the exchange; see Hyt::failureText
  HytIoStopped = 1002  // stopTransfer ended the exchange
};

#endif
