// ZVreplyDestination: where the body of a reply goes, chunk by chunk. The
// engine reads each chunk into the place space() names and hands it over with
// take(); finish() comes at the end of the body, interrupt() when the request
// ends before it. Three kinds: the client's reply in memory, the first-chunk
// check that keeps an error reply out of a local file, and the local file.
// All of them borrow the chunk buffer of the exchange (chunkSize bytes) and
// the texts they are given; none allocates per chunk.
#ifndef ZV_CLIENT_ENGINE_ZVREPLYDESTINATION_H
#define ZV_CLIENT_ENGINE_ZVREPLYDESTINATION_H

#include "client/engine/ZVdownloadFile.h"
#include "datastruct/OkStr.h"

class ZVclient;

class ZVreplyDestination {
 public:
  // The most one read of the body brings.
  static const unsigned chunkSize = 8191;

  enum Outcome {
    taken,       // go on
    refused,     // chkErr found an error reply (or an error number is set)
    unwritable,  // the local file cannot be opened or written
    empty        // the body was empty
  };

  ZVreplyDestination() = default;
  virtual ~ZVreplyDestination() = default;
  ZVreplyDestination(const ZVreplyDestination&) = delete;
  ZVreplyDestination& operator=(const ZVreplyDestination&) = delete;

  // Where the next read puts its bytes, and at most how many (`room`).
  virtual char* space(unsigned& room) = 0;
  // `count` bytes have arrived where space() said.
  virtual Outcome take(unsigned count) = 0;
  // The body is complete: taken when the reply is good.
  virtual Outcome finish() = 0;
  // The request ends before the body does (a wait failed or was cancelled);
  // `reply` keeps what has arrived.
  virtual void interrupt() = 0;
};

// The body into the client's reply. An announced length is reserved once
// instead of growing the reply at every chunk.
class ZVmemoryReply : public ZVreplyDestination {
 public:
  ZVmemoryReply(ZVclient& client, OkStr& reply, char* chunk, unsigned long long announced);
  char* space(unsigned& room) override;
  Outcome take(unsigned count) override;
  Outcome finish() override;
  void interrupt() override;

 private:
  // Drops the room reserved beyond what arrived.
  void trim();

  ZVclient& client;
  OkStr& reply;
  char* chunk;
  unsigned received;
};

// The body into a local file, the prefix first. The file is made in a
// temporary beside the target and replaces it only when finish() succeeds
// (ZVdownloadFile), so a failure leaves the user's file as it was.
class ZVfileReply : public ZVreplyDestination {
 public:
  ZVfileReply(const char* path, const char* prefix, char* chunk)
      : path(path), prefix(prefix), chunk(chunk) {}
  char* space(unsigned& room) override;
  Outcome take(unsigned count) override;
  Outcome finish() override;
  void interrupt() override {}

 private:
  const char* path;
  const char* prefix;
  char* chunk;
  ZVdownloadFile file;
};

// Holds a file-mode body back until its first chunk is whole (or the body
// ends), sets the reply to that chunk and lets chkErr judge it: an error reply
// never reaches `next`, whose file therefore stays untouched. A read may
// deliver any piece of the chunk, and "ZV_" alone would pass the check. Once
// the chunk passes, everything goes to `next`.
class ZVfirstChunkCheck : public ZVreplyDestination {
 public:
  ZVfirstChunkCheck(ZVclient& client, OkStr& reply, char* chunk, ZVreplyDestination& next)
      : client(client), reply(reply), chunk(chunk), next(next), collected(0), passed(false) {}
  char* space(unsigned& room) override;
  Outcome take(unsigned count) override;
  Outcome finish() override;
  void interrupt() override;

 private:
  Outcome check();

  ZVclient& client;
  OkStr& reply;
  char* chunk;
  ZVreplyDestination& next;
  unsigned collected;
  bool passed;
};

#endif
