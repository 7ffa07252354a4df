// Shared pieces of the client-core tests: a client that exposes its fields and
// can be steered at each phase of an exchange, and a connection that records
// what the engine asks of the transport.
//
// The recorder is handed to the engine through its test seam
// (ZVexchange::replaceConnection) and wraps the client's own connection, so
// the engine drives the real exchange through it.
#ifndef ZV_TESTS_CLIENT_ZVCORETESTSUPPORT_H
#define ZV_TESTS_CLIENT_ZVCORETESTSUPPORT_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/ZVclient.h"
#include "client/engine/ZVconnection.h"
#include "client/engine/ZVexchange.h"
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

class RecordingConnection : public ZVconnection {
 public:
  explicit RecordingConnection(StreamLog& log) : log(log) {}

  // Each request starts a fresh log.
  Opening open(const char* url, HytAttrs& attrs, const char* method) override {
    log = StreamLog{};
    return inner->open(url, attrs, method);
  }
  int readHeaders(HytAttrs& attrs) override {
    log.phase = Phase::Head;
    return inner->readHeaders(attrs);
  }
  int readBody(char* buffer, int room) override {
    log.phase = Phase::Body;
    log.readMaxima.push_back(room);
    int n = inner->readBody(buffer, room);
    if (n > 0) ++log.positiveReads;
    return n;
  }
  int writeBody(const char* bytes, int count) override {
    log.phase = Phase::Send;
    log.writeCounts.push_back(count);
    if (log.failNextWrite) {
      inner->stop();
      return broken;
    }
    return inner->writeBody(bytes, count);
  }
  void stop() override { inner->stop(); }
  void close() override { inner->close(); }
  HytFdEntry* waitList() override { return inner->waitList(); }

  std::unique_ptr<ZVconnection> inner;

 private:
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
  using ZVclient::urlBuffer;
  using ZVclient::userName;
  using ZVclient::workDir;

  CoreTestClient() {
    setTransferPause(0);
    auto recorder = std::make_unique<RecordingConnection>(log);
    RecordingConnection& wrapper = *recorder;
    wrapper.inner = ZVexchange::replaceConnection(*this, std::move(recorder));
  }

  StreamLog log;
  Phase actAt = Phase::Open;
  // Runs once, at the first wait of phase actAt; its result, when not 0,
  // becomes the wait's result instead of the real wait.
  std::function<int(CoreTestClient&)> action;
  int waits = 0;

  int asynchMode() override {
    ++waits;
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
