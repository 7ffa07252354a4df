// One HTTP exchange in progress: the calls that move it forward step by step
// without ever blocking. Hyt::Open makes the stream and owns it (ioStream).
//
// Results: readHeaders > 0 more of the head is to come, 0 the head is complete
// (the reply facts are stored in the attributes); readBody > 0 bytes placed in
// the buffer, 0 end of body; writeBody the count of bytes sent (0 for count 0).
// Every call leaves `ioState` saying how it went: HytIoReady, the result is
// one of the above; HytIoInProgress (1000), the result is negative and nothing
// could be done yet: wait as selectOn says and retry; HytIoFailed or
// HytIoStopped, the exchange has ended, a failure that sticks: every later
// call fails at once, and the reason is kept as text (Hyt::failureText).
// One exception: after a failed send, readHeaders and readBody still deliver
// what the server sent before the connection broke (a server that refuses a
// body often answers and closes before taking it). A reply that is not usable
// HTTP (garbage status line, oversized head, bad Content-Length) ends
// readHeaders with 0, ioState HytIoFailed and the reason as the text
// attribute HytTransportError (35).
#ifndef ZV_TRANSPORT_HYTSTREAM_H
#define ZV_TRANSPORT_HYTSTREAM_H

#include "transport/HytTypes.h"

class HytAttrs;

class HYT_EXPORT HytStream {
 public:
  HytStream() : ioState(HytIoReady) {}
  virtual ~HytStream();
  HytStream(const HytStream&) = delete;
  HytStream& operator=(const HytStream&) = delete;

  // Sends any queued request head, then reads the reply head; interim 1xx
  // replies are skipped. On completion stores HytReplyStatus and, when the
  // reply announces one, HytContentLength in `attrs` (which may be null).
  virtual int readHeaders(HytAttrs* attrs) = 0;
  // Delivers at most `max` body bytes, framing (Content-Length, chunked or
  // close-delimited) removed. A body cut short is a failure.
  virtual int readBody(char* buf, int max) = 0;
  // Sends what the socket takes now of the request body, after the queued
  // head. The body may not exceed the announced Content-Length.
  virtual int writeBody(const char* buf, int count) = 0;
  // Ends the exchange: every later call fails at once. `how` is always 0.
  // Safe to call from another thread while the owner waits on the descriptor
  // or is inside a call: it only raises an atomic flag and shuts the socket
  // down, and leaves ioState and the failure text to the owner's next call.
  virtual int stopTransfer(int how) = 0;
  // Fills `entry` with the descriptor and kind (HytFdRead, HytFdWrite,
  // HytFdNoWait, HytFdFailed) that the next call waits for.
  virtual void selectOn(HytFdEntry& entry) const = 0;

  int ioState;
};

#endif
