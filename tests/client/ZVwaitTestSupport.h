// Shared pieces of the wait tests: a connection whose descriptor list is
// scripted, a client that waits on it, and a pipe to make a descriptor ready.
#ifndef ZV_TESTS_CLIENT_ZVWAITTESTSUPPORT_H
#define ZV_TESTS_CLIENT_ZVWAITTESTSUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "tests/client/ZVcoreTestSupport.h"

// A connection whose descriptor list is scripted (null when `none` is set)
// and whose exchange never gets anywhere.
class ScriptedConnection : public ZVconnection {
 public:
  std::vector<HytFdEntry> entries;
  bool none = false;
  int calls = 0;

  Opening open(const char*, HytAttrs&, const char*) override { return refused; }
  int writeBody(const char*, int) override { return broken; }
  int readHeaders(HytAttrs&) override { return broken; }
  int readBody(char*, int) override { return broken; }
  void stop() override {}
  void close() override {}
  HytFdEntry* waitList() override {
    ++calls;
    if (none) return nullptr;
    HytFdEntry* list = new HytFdEntry[entries.size() + 1];
    for (size_t i = 0; i < entries.size(); ++i) list[i] = entries[i];
    list[entries.size()] = HytFdEntry{HytFdEnd, 0};
    return list;
  }
};

// A client whose wait looks at a scripted connection, handed to it through
// the engine's test seam.
template <class Client>
struct WaitTestClient : Client {
  using Client::cancelled;
  using Client::errorNumber;

  ScriptedConnection* scripted;
  WaitTestClient() : scripted(new ScriptedConnection) {
    ZVexchange::replaceConnection(*this, std::unique_ptr<ZVconnection>(scripted));
  }
};

// A pipe whose write end is writable and whose read end becomes readable once
// something is written.
struct Pipe {
  int fds[2];
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int readEnd() const { return fds[0]; }
  int writeEnd() const { return fds[1]; }
};

#endif
