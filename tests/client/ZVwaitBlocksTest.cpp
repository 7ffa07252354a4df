// The default wait never spins: it blocks in one poll() until a descriptor is
// ready or abort() wakes it. This program interposes poll to count the calls
// the waiting thread makes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "tests/client/ZVwaitTestSupport.h"

namespace {

thread_local bool counting = false;
thread_local int polls = 0;

}  // namespace

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
  if (counting) ++polls;
  if (timeout < 0) return ppoll(fds, count, nullptr, nullptr);
  timespec limit{timeout / 1000, (timeout % 1000) * 1000000L};
  return ppoll(fds, count, &limit, nullptr);
}

namespace {

// Counts the polls of the calling thread while it lives.
struct PollCount {
  PollCount() {
    polls = 0;
    counting = true;
  }
  ~PollCount() { counting = false; }
  int value() const { return polls; }
};

TEST(ZVwaitBlocks, AnIdleWaitPollsOnceUntilTheDescriptorIsReady) {
  Pipe p;
  WaitTestClient<CoreTestClient> c;
  c.scripted->entries = {{p.readEnd(), 1}};
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(write(p.writeEnd(), "x", 1), 1);
  });
  PollCount count;
  EXPECT_EQ(c.asynchMode(), 0);
  EXPECT_EQ(count.value(), 1);
  writer.join();
}

// Without the wake-up, a wait on a descriptor that never becomes ready would
// block until the inactivity timeout; abort() from another thread ends it in
// the one poll it was blocked in.
TEST(ZVwaitBlocks, AbortFromAnotherThreadWakesTheBlockedPoll) {
  Pipe idle;
  WaitTestClient<CoreTestClient> c;
  c.scripted->entries = {{idle.readEnd(), 1}};
  c.setInactivityTimeout(60);
  std::thread aborter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.abort();
  });
  PollCount count;
  EXPECT_EQ(c.asynchMode(), -1);
  EXPECT_EQ(c.errorNumber, 113);
  EXPECT_EQ(count.value(), 1);
  aborter.join();
}

// A wake-up left over from an abort() before the operation does not end a
// later wait: the next operation clears the flag, and the stale byte only
// costs one more poll.
TEST(ZVwaitBlocks, AnEarlierAbortDoesNotEndALaterWait) {
  Pipe p;
  WaitTestClient<CoreTestClient> c;
  c.scripted->entries = {{p.readEnd(), 1}};
  c.abort();
  c.cancelled = 0;
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(write(p.writeEnd(), "x", 1), 1);
  });
  PollCount count;
  EXPECT_EQ(c.asynchMode(), 0);
  EXPECT_LE(count.value(), 2);
  writer.join();
}

}  // namespace
