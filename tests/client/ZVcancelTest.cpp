// Cancelling a request with abort(), from the request's own thread (inside a
// wait) and from another thread, at every phase of the exchange. Built and run
// under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "client/ZVselectClient.h"
#include "tests/client/ZVcoreTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace {

// A script that lets the exchange reach `phase` and then keeps it waiting there.
// A head that arrives whole is read in one call; only a partial one makes the
// engine wait between head reads.
LoopbackReply stallAt(Phase phase) {
  switch (phase) {
    case Phase::Open:
    case Phase::Send:
      return LoopbackReply().hang();
    case Phase::Head:
      return LoopbackReply().send("HTTP/1.1 200 OK\r\n").hang();
    case Phase::Body:
      return LoopbackReply().send(LoopbackReply::head(200, {"Content-Length: 100"}) + "abc").hang();
  }
  return LoopbackReply();
}

const Phase phases[] = {Phase::Open, Phase::Send, Phase::Head, Phase::Body};

class ZVcancel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.made()); }

  // Runs `request` in memory and in file mode at every phase, on a client
  // steered to act at that phase against a server that stalls the exchange
  // there; whatever happens, the user's file comes through untouched.
  template <class Request>
  void atEveryPhase(Request request) {
    for (bool fileMode : {false, true}) {
      for (Phase phase : phases) {
        SCOPED_TRACE(std::string(phaseName(phase)) + (fileMode ? " file" : " memory"));
        ASSERT_TRUE(writeFile(target, "the user's edits"));
        LoopbackServer server;
        server.script(stallAt(phase));
        CoreTestClient c;
        c.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        c.actAt = phase;
        request(c, phase, fileMode ? target.c_str() : nullptr);
        EXPECT_EQ(readFile(target), "the user's edits");
        EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"doc"});
      }
    }
  }

  TempDir tmp{"zvcancel"};
  const std::string dir = tmp.path();
  const std::string target = tmp.file("doc");
};

// abort() called inside the wait (as an asynchMode override would) ends the
// request with 113 at once; the engine notices it itself only right after Open.
TEST_F(ZVcancel, FromTheRequestThreadAtEveryPhase) {
  atEveryPhase([](CoreTestClient& c, Phase phase, const char* localPath) {
    c.action = [](CoreTestClient& self) {
      EXPECT_EQ(self.abort(), 0);
      EXPECT_EQ(self.errorNumber, 0);
      return 0;
    };
    EXPECT_EQ(c.post("cmd=getver", localPath), -1);
    EXPECT_EQ(c.action, nullptr) << "the phase was never reached";
    EXPECT_EQ(c.errorNumber, 113);
    EXPECT_EQ(c.statusCode(), phase == Phase::Open ? 113 : phase == Phase::Body ? 200 : 0);
  });
}

// A wait override that aborts once the wait of `abortAt` is over and lets the
// engine go on: the engine meets the stopped stream at its next step.
class AbortAndGoOnClient : public CoreTestClient {
 public:
  explicit AbortAndGoOnClient(Phase abortAt) : abortAt(abortAt) {}
  int asynchMode() override {
    int result = CoreTestClient::asynchMode();
    if (result == 0 && !aborted && log.phase == abortAt) {
      aborted = true;
      abort();
    }
    return result;
  }
  bool aborted = false;

 private:
  Phase abortAt;
};

// The engine itself answers a stopped stream: 113 while opening or sending,
// but a head or body that can no longer be read is 111 like any other.
TEST_F(ZVcancel, AbortInAWaitThatGoesOnIsSeenByTheEngine) {
  struct Case {
    Phase phase;
    int errorNumber;
    int httpStatus;
  };
  const Case cases[] = {
      {Phase::Open, 113, 113},
      {Phase::Send, 113, 113},
      {Phase::Head, 111, 111},
      {Phase::Body, 111, 200},
  };
  const std::string head = LoopbackReply::head(200, {"Content-Length: 7"});
  for (const Case& k : cases) {
    SCOPED_TRACE(phaseName(k.phase));
    LoopbackServer server;
    server.script(k.phase == Phase::Body
                      ? LoopbackReply().send(head + "abc").delay(100).send("defg")
                      : LoopbackReply()
                            .send("HTTP/1.1 200 OK\r\n")
                            .delay(100)
                            .send("Content-Length: 7\r\n\r\nabcdefg"));
    AbortAndGoOnClient c(k.phase);
    c.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // Two chunks, so that a write follows the wait after the first one.
    EXPECT_EQ(c.post(std::string(9000, 'b')), -1);
    EXPECT_TRUE(c.aborted) << "the phase was never reached";
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(c.statusCode(), k.httpStatus);
    EXPECT_EQ(c.replyText(), "");
  }
}

// abort() from a second thread while the request's thread is inside the
// exchange: only the flag crosses threads, and the request ends with 113.
TEST_F(ZVcancel, FromAnotherThreadAtEveryPhase) {
  atEveryPhase([](CoreTestClient& c, Phase, const char* localPath) {
    std::thread aborter;
    c.action = [&aborter](CoreTestClient& self) {
      aborter = std::thread([&self] { self.abort(); });
      return 0;
    };
    EXPECT_EQ(c.post("cmd=getver", localPath), -1);
    ASSERT_TRUE(aborter.joinable()) << "the phase was never reached";
    aborter.join();
    EXPECT_EQ(c.errorNumber, 113);
  });
}

// Aborts landing at arbitrary moments of the exchange, for the thread checker.
TEST_F(ZVcancel, FromAnotherThreadAtRandomMoments) {
  LoopbackServer server;
  server.replyAlways(
      LoopbackReply().send(LoopbackReply::head(200, {"Content-Length: 100"}) + "abc").hang());
  std::mt19937 random(12345);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    CoreTestClient c;
    c.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    int delayMicros = static_cast<int>(random() % 1500);
    std::thread aborter;
    c.actAt = Phase::Open;
    c.action = [&aborter, delayMicros](CoreTestClient& self) {
      aborter = std::thread([&self, delayMicros] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
        self.abort();
      });
      return 0;
    };
    EXPECT_EQ(c.post(std::string(30000, 'b'), i % 2 ? target.c_str() : nullptr), -1);
    aborter.join();
    EXPECT_EQ(c.errorNumber, 113);
  }
  EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{});
}

// The plain use: the application aborts a request that hangs, from its own
// user-interface thread, with each of the two waits.
TEST_F(ZVcancel, AbortsAHangingRequestWithEitherWait) {
  LoopbackServer server;
  server.replyAlways(LoopbackReply().hang());
  ZVclient plain;
  ZVselectClient renamed;
  for (ZVclient* c : std::vector<ZVclient*>{&plain, &renamed}) {
    SCOPED_TRACE(c == &plain ? "default wait" : "select client");
    size_t before = server.requests().size();
    c->set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    std::thread aborter([&] {
      EXPECT_TRUE(server.waitForRequests(before + 1));
      c->abort();
    });
    EXPECT_EQ(c->getTreeData(nullptr), -1);
    aborter.join();
    EXPECT_EQ(c->ZVerrno(nullptr), 113);
  }
}

// An abort() before an operation is forgotten by it, whether the operation is
// one of the site operations or a request made directly.
TEST_F(ZVcancel, AbortWithoutARequestIsClearedByTheNextOne) {
  LoopbackServer server;
  server.replyAlways(LoopbackReply::ok("fine"));
  CoreTestClient c;
  c.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.abort(), 0);
  EXPECT_EQ(c.cancelled, 1);
  EXPECT_EQ(c.post("cmd=x"), 0);
  EXPECT_EQ(c.cancelled, 0);
  EXPECT_EQ(c.replyText(), "fine");
  EXPECT_EQ(c.abort(), 0);
  EXPECT_EQ(c.getTreeData(nullptr), 0);
  EXPECT_EQ(c.replyText(), "fine");
}

// A client that aborts just before or just after a chosen request (counted
// from 1), as another thread's abort() may land between the steps of an
// operation.
class AbortBetweenRequestsClient : public CoreTestClient {
 public:
  int processUrl(char* url, char* body, unsigned bodyLen, char* localPath, int statusOnly,
                 char* prefix) override {
    ++requests;
    if (requests == abortBefore) abort();
    int result = CoreTestClient::processUrl(url, body, bodyLen, localPath, statusOnly, prefix);
    if (requests == abortAfter) abort();
    return result;
  }
  int requests = 0;
  int abortBefore = 0;
  int abortAfter = 0;
};

// A cancel raised after an operation started ends it, even before its request
// begins: nothing reaches the server.
TEST_F(ZVcancel, ACancelBeforeTheRequestBeginsEndsTheOperation) {
  LoopbackServer server;
  server.replyAlways(LoopbackReply::ok("fine"));
  AbortBetweenRequestsClient c;
  c.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  c.abortBefore = 1;
  EXPECT_EQ(c.getTreeData(nullptr), -1);
  EXPECT_EQ(c.errorNumber, 113);
  EXPECT_EQ(c.statusCode(), 113);
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_EQ(c.getTreeData(nullptr), 0);
  EXPECT_EQ(server.connections(), 1u);
}

// A cancel raised between the requests of one check-out ends the walk through
// the dependents: the documents stored stay, the rest are not fetched, and the
// error number tells that the check-out is incomplete.
TEST_F(ZVcancel, ACancelBetweenDependentsEndsTheWalk) {
  struct Case {
    const char* name;
    int abortAfter;
    std::vector<std::string> stored;
  };
  const Case cases[] = {
      {"after the document", 1, {"a.gif"}},
      {"after the list", 2, {"a.gif"}},
      {"after the first dependent", 3, {"a.gif", "d1.gif"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir work("zvcancelwork");
    LoopbackServer server;
    server.reply(200, "doc");
    server.reply(200, "/d1.gif;/d2.gif;/d3.gif");
    server.replyAlways(LoopbackReply::ok("dependent"));
    AbortBetweenRequestsClient c;
    c.set(server.authority().c_str(), nullptr, nullptr, work.path().c_str(), nullptr, nullptr);
    c.abortAfter = k.abortAfter;
    EXPECT_EQ(c.get("/a.gif", nullptr, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(c.errorNumber, 113);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(k.abortAfter));
    std::vector<std::string> stored = directoryEntries(work.path());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, k.stored);
  }
}

}  // namespace
