// The default wait never spins: it blocks in one poll() until a descriptor is
// ready or abort() wakes it. This program interposes poll to count the calls
// the waiting thread makes, and the other thread acts only once the waiting
// one sleeps in a poll, so a wait that spins shows as more than one call
// however the two threads are scheduled.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/client/ZVwaitTestSupport.h"

namespace {

thread_local bool counting = false;
std::atomic<int> polls{0};
std::atomic<pid_t> countedThread{0};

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
    countedThread = gettid();
    counting = true;
  }
  ~PollCount() { counting = false; }
  int value() const { return polls; }
};

// The scheduler state of a thread of this process ('R' running, 'S' asleep).
char threadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// Waits (at most 10 s) until the counted thread has polled and sleeps: the
// only place it can sleep once it has polled is inside a poll.
void awaitSleepingPoll() {
  for (int i = 0; i < 10000; ++i) {
    if (polls > 0 && threadState(countedThread) == 'S') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the waiting thread never slept in a poll";
}

TEST(ZVwaitBlocks, AnIdleWaitPollsOnceUntilTheDescriptorIsReady) {
  Pipe p;
  WaitTestClient<CoreTestClient> c;
  c.scripted->entries = {{p.readEnd(), 1}};
  PollCount count;
  std::thread writer([&] {
    awaitSleepingPoll();
    EXPECT_EQ(write(p.writeEnd(), "x", 1), 1);
  });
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
  PollCount count;
  std::thread aborter([&] {
    awaitSleepingPoll();
    c.abort();
  });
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
  PollCount count;
  std::thread writer([&] {
    awaitSleepingPoll();
    EXPECT_EQ(write(p.writeEnd(), "x", 1), 1);
  });
  EXPECT_EQ(c.asynchMode(), 0);
  EXPECT_LE(count.value(), 2);
  writer.join();
}

}  // namespace
