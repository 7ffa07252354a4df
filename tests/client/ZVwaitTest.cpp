/*
 * Checks the client's wait on the descriptor list its connection hands out, with a scripted
 * connection so that each test chooses the list. A table pins what each entry kind does and which
 * error number it leaves. Further tests cover cancelled and aborted waits, the select client's
 * matching results, and waits that signals keep interrupting.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/ZVselectClient.h"
#include "tests/client/ZVwaitTestSupport.h"

namespace {

// Kinds 1 and 2 wait for reading and writing, kinds 0 and 8 end the walk with 0 at once, and kind
// 4 fails without touching the error number. Other kinds are skipped. An empty list, a negative
// descriptor (even on a kind-0 entry) or one at or past FD_SETSIZE fails with 110.
TEST(ZVwait, DescriptorListCases) {
  Pipe p;
  Pipe idle;
  struct Case {
    const char* name;
    std::vector<HytFdEntry> entries;
    int result;
    int errorNumber;  // 77: left as it was
  };
  const std::vector<Case> cases = {
      {"only the end marker", {}, -1, 110},
      {"kind 0 ends the walk without polling", {{5, 1}, {7, 0}}, 0, 77},
      {"kind 8 is like 0", {{8, 8}}, 0, 77},
      {"kind 3 is skipped", {{5, 3}}, -1, 110},
      {"other kinds are skipped", {{5, 5}, {5, 6}, {5, 7}, {5, 9}, {5, -1}}, -1, 110},
      {"negative descriptor", {{-2, 1}}, -1, 110},
      {"negative descriptor before a no-wait entry", {{-2, 0}}, -1, 110},
      {"kind 4 keeps the error number", {{9, 4}}, -1, 77},
      {"kind 4 after a registered descriptor", {{idle.readEnd(), 1}, {9, 4}}, -1, 77},
      {"writable descriptor", {{p.writeEnd(), 2}}, 0, 77},
      {"one of two ready", {{idle.readEnd(), 1}, {p.writeEnd(), 2}}, 0, 77},
      {"descriptor that is not open", {{FD_SETSIZE, 1}}, -1, 110},
      {"descriptor far beyond any open one", {{FD_SETSIZE + 4000, 2}}, -1, 110},
      {"large descriptor of a skipped kind", {{FD_SETSIZE, 3}, {p.writeEnd(), 2}}, 0, 77},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    WaitTestClient<CoreTestClient> c;
    c.scripted->entries = k.entries;
    // 77 is a marker: if it is still there afterwards, the wait set no error.
    c.errorNumber = 77;
    // The qualified call runs ZVclient's own wait.
    EXPECT_EQ(c.ZVclient::asynchMode(), k.result);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    // The list is fetched exactly once per wait.
    EXPECT_EQ(c.scripted->calls, 1);
  }
}

TEST(ZVwait, NoListFailsWith110) {
  WaitTestClient<CoreTestClient> c;
  c.scripted->none = true;
  EXPECT_EQ(c.ZVclient::asynchMode(), -1);
  EXPECT_EQ(c.errorNumber, 110);
}

TEST(ZVwait, ReadableDescriptorEndsTheWait) {
  Pipe p;
  WaitTestClient<CoreTestClient> c;
  c.scripted->entries = {{p.readEnd(), 1}};
  std::thread writer([&] { EXPECT_EQ(write(p.writeEnd(), "x", 1), 1); });
  EXPECT_EQ(c.ZVclient::asynchMode(), 0);
  writer.join();
}

// abort() before the wait leaves the client cancelled, so even a writable descriptor yields -1 and
// 113.
TEST(ZVwait, CancelledOnEntryFailsWith113) {
  Pipe p;
  WaitTestClient<CoreTestClient> c;
  c.scripted->entries = {{p.writeEnd(), 2}};
  EXPECT_EQ(c.abort(), 0);
  EXPECT_EQ(c.ZVclient::asynchMode(), -1);
  EXPECT_EQ(c.errorNumber, 113);
}

// abort() from another thread while a wait blocks on a descriptor that never
// becomes ready: the wake pipe ends the wait, whichever class made it.
TEST(ZVwait, AbortFromAnotherThreadEndsABlockedWait) {
  // The aborter may run before the wait starts or while it blocks; both orders must give -1 and
  // 113.
  Pipe idle;
  WaitTestClient<CoreTestClient> plain;
  WaitTestClient<ZVselectClient> renamed;
  plain.scripted->entries = {{idle.readEnd(), 1}};
  renamed.scripted->entries = {{idle.readEnd(), 1}};
  for (ZVclient* c : std::vector<ZVclient*>{&plain, &renamed}) {
    SCOPED_TRACE(c == &plain ? "default wait" : "select client");
    std::thread aborter([c] { c->abort(); });
    EXPECT_EQ(c->asynchMode(), -1);
    aborter.join();
    EXPECT_EQ(c->ZVerrno(nullptr), 113);
  }
}

TEST(ZVwait, SelectClientKeepsTheResultConvention) {
  Pipe p;
  WaitTestClient<ZVselectClient> c;
  EXPECT_EQ(c.pollInterval(), 5000);
  c.scripted->entries = {{p.readEnd(), 1}};
  std::thread writer([&] { EXPECT_EQ(write(p.writeEnd(), "x", 1), 1); });
  EXPECT_EQ(c.asynchMode(), 0);
  writer.join();

  // The same client is reused: a negative descriptor fails with 110 and a kind-0 entry returns 0,
  // as with the default wait.
  c.scripted->entries = {{-1, 2}};
  EXPECT_EQ(c.asynchMode(), -1);
  EXPECT_EQ(c.errorNumber, 110);
  c.scripted->entries = {{3, 0}};
  EXPECT_EQ(c.asynchMode(), 0);
}

// Sends SIGUSR1 to one thread, through a handler installed without
// SA_RESTART, every millisecond until destroyed; restores the old handler.
class SignalStorm {
 public:
  // sa_flags stays zero, so there is no SA_RESTART and a blocking call in the target thread can
  // return early with EINTR. The empty handler exists only to cause that.
  explicit SignalStorm(pthread_t target) {
    struct sigaction action = {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, &saved);
    sender = std::thread([this, target] {
      while (!done) {
        pthread_kill(target, SIGUSR1);
        ++sent;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // done is set before the join so the sender stops, and the old handler comes back only once no
  // more signals can be sent.
  ~SignalStorm() {
    done = true;
    sender.join();
    sigaction(SIGUSR1, &saved, nullptr);
  }
  int count() const { return sent; }

 private:
  struct sigaction saved = {};
  std::atomic<bool> done{false};
  std::atomic<int> sent{0};
  std::thread sender;
};

// A signal that interrupts the wait means "not ready yet": the wait goes on
// until the descriptor is ready.
template <class Client>
void waitThroughSignals() {
  WaitTestClient<Client> c;
  Pipe p;
  c.scripted->entries = {{p.readEnd(), 1}};
  SignalStorm storm(pthread_self());
  // The write waits until 50 signals have been sent, so the wait has to sit through them before it
  // can succeed.
  std::thread writer([&] {
    while (storm.count() < 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(write(p.writeEnd(), "x", 1), 1);
  });
  EXPECT_EQ(c.asynchMode(), 0);
  writer.join();
  // The interruptions leave the error number at 0.
  EXPECT_EQ(c.errorNumber, 0);
}

TEST(ZVwait, SignalsDoNotEndAWait) {
  {
    SCOPED_TRACE("default wait");
    waitThroughSignals<CoreTestClient>();
  }
  {
    SCOPED_TRACE("select client");
    waitThroughSignals<ZVselectClient>();
  }
}

}  // namespace
