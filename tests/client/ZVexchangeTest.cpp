// The request engine against a scripted transport handed in through its test
// seam: results the network gives only by chance ("not yet" from any call, a
// cancel inside Open, a body one byte at a time) are played on purpose here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/client/ZVcoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// A transport that plays a script and records what the engine asks of it.
// Its wait list always says "go on", so the engine's waits return at once.
class ScriptedTransport : public ZVconnection {
 public:
  Opening opening = started;
  std::function<void()> duringOpen;
  // Results of writeBody in order; past the end a write takes all it is offered.
  std::vector<int> writeResults;
  // Results of readHeaders in order; past the end the head is complete.
  std::vector<int> headResults;
  long status = 200;
  long contentLength = -1;  // -1: the head announces none
  const char* transportError = nullptr;
  // The body, delivered in reads of at most `piece` bytes (and what is asked).
  std::string body;
  size_t piece = 1 << 20;
  bool laterBetweenReads = false;
  bool bodyBreaks = false;  // after the body, a broken read instead of its end

  std::vector<int> writeCounts;
  std::string sent;
  int opens = 0;
  int closes = 0;
  int waits = 0;

  Opening open(const char*, HytAttrs&, const char*) override {
    ++opens;
    if (duringOpen) duringOpen();
    return opening;
  }
  int writeBody(const char* bytes, int count) override {
    writeCounts.push_back(count);
    int n = writes < writeResults.size() ? writeResults[writes] : count;
    ++writes;
    if (n > 0) sent.append(bytes, static_cast<size_t>(n));
    return n;
  }
  int readHeaders(HytAttrs& attrs) override {
    if (heads < headResults.size()) return headResults[heads++];
    if (transportError != nullptr) attrs.StoreHeader(HytTransportError, transportError);
    attrs.StoreHeader(HytReplyStatus, status);
    if (contentLength >= 0) attrs.StoreHeader(HytContentLength, contentLength);
    return 0;
  }
  int readBody(char* buffer, int room) override {
    if (laterBetweenReads && (readCalls++ % 2 == 0)) return later;
    if (delivered == body.size()) return bodyBreaks ? broken : 0;
    size_t n = std::min({piece, static_cast<size_t>(room), body.size() - delivered});
    std::memcpy(buffer, body.data() + delivered, n);
    delivered += n;
    return static_cast<int>(n);
  }
  void stop() override {}
  void close() override { ++closes; }
  HytFdEntry* waitList() override {
    ++waits;
    return new HytFdEntry[2]{{3, HytFdNoWait}, {HytFdEnd, 0}};
  }

 private:
  size_t writes = 0;
  size_t heads = 0;
  size_t delivered = 0;
  int readCalls = 0;
};

// A client whose engine drives a scripted transport.
struct ScriptedClient : CoreTestClient {
  ScriptedTransport* transport = new ScriptedTransport;
  ScriptedClient() {
    ZVexchange::replaceConnection(*this, std::unique_ptr<ZVconnection>(transport));
  }
};

// "Not yet" from a stream call sends or reads nothing in that pass: the same
// piece is offered again after the wait, and the request ends as if the
// network had been fast.
TEST(ZVexchange, NotYetFromEveryStreamCallIsWaitedOut) {
  ScriptedClient c;
  ScriptedTransport& t = *c.transport;
  const std::string body(9000, 'b');
  t.writeResults = {ZVconnection::later, 100, ZVconnection::later};
  t.headResults = {ZVconnection::later, 1, ZVconnection::later};
  t.body = "the reply";
  t.piece = 2;
  t.laterBetweenReads = true;
  EXPECT_EQ(c.post(body), 0);
  EXPECT_EQ(t.sent, body);
  EXPECT_EQ(t.writeCounts, (std::vector<int>{8192, 8192, 8192, 8192, 708}));
  EXPECT_EQ(c.replyText(), "the reply");
  EXPECT_EQ(c.errorNumber, 0);
  EXPECT_EQ(c.statusCode(), 200);
}

// A cancel that lands inside Open ends the request there: 113 while the
// connection is still being made, 109 otherwise.
TEST(ZVexchange, ACancelDuringOpenIs113OnlyWhileConnecting) {
  struct Case {
    const char* name;
    ZVconnection::Opening opening;
    bool cancel;
    int result;
    int errorNumber;
  };
  const Case cases[] = {
      {"started", ZVconnection::started, false, 0, 0},
      {"connecting", ZVconnection::connecting, false, 0, 0},
      {"refused", ZVconnection::refused, false, -1, 109},
      {"started, cancelled", ZVconnection::started, true, -1, 109},
      {"connecting, cancelled", ZVconnection::connecting, true, -1, 113},
      {"refused, cancelled", ZVconnection::refused, true, -1, 109},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedClient c;
    ScriptedTransport& t = *c.transport;
    t.opening = k.opening;
    t.body = "ok";
    if (k.cancel) t.duringOpen = [&c] { c.abort(); };
    EXPECT_EQ(c.post("cmd=x"), k.result);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(c.statusCode(), k.result == 0 ? 200 : k.errorNumber);
    EXPECT_EQ(t.sent, k.result == 0 ? "cmd=x" : "");
    EXPECT_EQ(t.waits, k.result == 0 ? 3 : 0);
  }
}

// Every way out of a request closes the transport's exchange exactly once,
// except a reply the transport could not use: that exchange stays as the
// transport left it.
TEST(ZVexchange, EveryWayOutClosesTheExchangeOnceButATransportFailureText) {
  struct Case {
    const char* name;
    std::function<void(ScriptedTransport&)> script;
    int statusOnly;
    int result;
    int errorNumber;
    int closes;
  };
  const Case cases[] = {
      {"success", [](ScriptedTransport& t) { t.body = "ok"; }, 0, 0, 0, 1},
      {"status only", [](ScriptedTransport& t) { t.status = 404; }, 1, 0, 0, 1},
      {"refused", [](ScriptedTransport& t) { t.opening = ZVconnection::refused; }, 0, -1, 109, 1},
      {"send broken",
       [](ScriptedTransport& t) {
         t.writeResults = {ZVconnection::broken};
         t.headResults = {ZVconnection::broken};
       },
       0, -1, 112, 1},
      {"head broken",
       [](ScriptedTransport& t) {
         t.headResults = {1, ZVconnection::broken};
       },
       0, -1, 111, 1},
      {"transport failure text", [](ScriptedTransport& t) { t.transportError = "bad reply"; }, 0,
       -1, 114, 0},
      {"status 404", [](ScriptedTransport& t) { t.status = 404; }, 0, -1, 108, 1},
      {"body broken",
       [](ScriptedTransport& t) {
         t.body = "abc";
         t.bodyBreaks = true;
       },
       0, -1, 111, 1},
      {"empty body", [](ScriptedTransport&) {}, 0, -1, 111, 1},
      {"error reply", [](ScriptedTransport& t) { t.body = "ZV_ERROR:7:no\r\n"; }, 0, -1, 7, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedClient c;
    ScriptedTransport& t = *c.transport;
    k.script(t);
    EXPECT_EQ(c.post("cmd=x", nullptr, k.statusOnly), k.result);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(t.closes, k.closes);
  }
}

// The first chunk of a file-mode reply is judged whole even when it comes one
// byte at a time: an error reply leaves the user's file as it was, any other
// reply reaches it whole after the prefix.
TEST(ZVexchange, FileModeJudgesTheWholeFirstChunkEvenOneByteAtATime) {
  TempDir dir("zvexchange");
  ASSERT_TRUE(dir.made());
  const std::string target = dir.file("doc");
  const std::string document = std::string(9000, 'd') + "ZV_ERROR:3:late\r\n";
  struct Case {
    const char* name;
    std::string body;
    int result;
    std::string file;
    std::string reply;
  };
  const Case cases[] = {
      {"error reply", "ZV_ERROR:12:locked\r\n", -1, "the user's edits", "ZV_ERROR:12:locked\r\n"},
      {"document", document, 0, "P:" + document, document.substr(0, 8191)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(writeFile(target, "the user's edits"));
    ScriptedClient c;
    ScriptedTransport& t = *c.transport;
    t.body = k.body;
    t.piece = 1;
    EXPECT_EQ(c.post("cmd=getver", target.c_str(), 0, "P:"), k.result);
    EXPECT_EQ(readFile(target), k.file);
    EXPECT_EQ(c.replyText(), k.reply);
    EXPECT_EQ(directoryEntries(dir.path()), std::vector<std::string>{"doc"});
  }
}

}  // namespace
