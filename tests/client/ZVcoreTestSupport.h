// Shared pieces of the client-core tests: a client that exposes its fields and
// can be steered at each phase of an exchange, and a stream wrapper that
// records what the engine asks of the transport.
//
// The wrapper is slipped in at the first wait of a request (just after Open),
// so the engine drives the real exchange through it; closeExchange destroys it
// together with the real stream it owns.
#ifndef ZV_TESTS_CLIENT_ZVCORETESTSUPPORT_H
#define ZV_TESTS_CLIENT_ZVCORETESTSUPPORT_H

#include <functional>
#include <string>
#include <vector>

#include "client/ZVclient.h"
#include "transport/Hyt.h"

// The stream call that an exchange made last: the phase a wait belongs to.
enum class Phase { Open, Send, Head, Body };

inline const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Open:
      return "open";
    case Phase::Send:
      return "send";
    case Phase::Head:
      return "head";
    case Phase::Body:
      return "body";
  }
  return "?";
}

struct StreamLog {
  Phase phase = Phase::Open;
  std::vector<int> writeCounts;  // count asked of every writeBody call
  std::vector<int> readMaxima;   // maximum asked of every readBody call
  int positiveReads = 0;         // readBody calls that delivered bytes
  bool failNextWrite = false;    // the next writeBody fails for good
};

class RecordingStream : public HytStream {
 public:
  RecordingStream(HytStream* inner, StreamLog& log) : inner(inner), log(log) {
    ioState = inner->ioState;
  }
  ~RecordingStream() override { delete inner; }

  int readHeaders(HytAttrs* attrs) override {
    log.phase = Phase::Head;
    return settle(inner->readHeaders(attrs));
  }
  int readBody(char* buf, int max) override {
    log.phase = Phase::Body;
    log.readMaxima.push_back(max);
    int n = settle(inner->readBody(buf, max));
    if (n > 0) ++log.positiveReads;
    return n;
  }
  int writeBody(const char* buf, int count) override {
    log.phase = Phase::Send;
    log.writeCounts.push_back(count);
    if (log.failNextWrite) {
      inner->stopTransfer(0);
      ioState = HytIoFailed;
      return -1;
    }
    return settle(inner->writeBody(buf, count));
  }
  int stopTransfer(int how) override { return settle(inner->stopTransfer(how)); }
  void selectOn(HytFdEntry& entry) const override { inner->selectOn(entry); }

 private:
  int settle(int result) {
    ioState = inner->ioState;
    return result;
  }
  HytStream* inner;
  StreamLog& log;
};

// A client whose every field is reachable and whose wait can run an action
// (abort, a failure) at the first wait of a chosen phase.
class CoreTestClient : public ZVclient {
 public:
  using ZVclient::appendUserKey;
  using ZVclient::authHeader;
  using ZVclient::cancelled;
  using ZVclient::cgiSuffix;
  using ZVclient::errorNumber;
  using ZVclient::errorText;
  using ZVclient::formatDatabaseUrl;
  using ZVclient::formatSiteUrl;
  using ZVclient::homePages;
  using ZVclient::reply;
  using ZVclient::serverHost;
  using ZVclient::siteName;
  using ZVclient::transport;
  using ZVclient::urlBuffer;
  using ZVclient::userName;
  using ZVclient::workDir;

  CoreTestClient() { setTransferPause(0); }

  StreamLog log;
  Phase actAt = Phase::Open;
  // Runs once, at the first wait of phase actAt; its result, when not 0,
  // becomes the wait's result instead of the real wait.
  std::function<int(CoreTestClient&)> action;
  int waits = 0;

  int asynchMode() override {
    ++waits;
    if (transport->ioStream != nullptr &&
        dynamic_cast<RecordingStream*>(transport->ioStream) == nullptr) {
      log = StreamLog{};
      transport->ioStream = new RecordingStream(transport->ioStream, log);
    }
    if (action && log.phase == actAt) {
      auto act = action;
      action = nullptr;
      int result = act(*this);
      if (result != 0) return result;
    }
    return ZVclient::asynchMode();
  }

  // processUrl with constant texts, which it only reads.
  int process(const char* url, const char* body, unsigned bodyLen, const char* localPath,
              int statusOnly, const char* prefix) {
    return processUrl(const_cast<char*>(url), const_cast<char*>(body), bodyLen,
                      const_cast<char*>(localPath), statusOnly, const_cast<char*>(prefix));
  }
  // processUrl on the document script of the configured host.
  int post(const std::string& body, const char* localPath = nullptr, int statusOnly = 0,
           const char* prefix = nullptr) {
    formatSiteUrl();
    return process(urlBuffer, body.c_str(), static_cast<unsigned>(body.size()), localPath,
                   statusOnly, prefix);
  }
  std::string replyText() const { return std::string(reply, reply.length()); }
};

inline std::string textOf(const char* text) { return text != nullptr ? text : "<none>"; }

#endif
