// Ctrl-C handling without work in a signal handler: SIGINT, SIGQUIT, SIGTERM
// and SIGHUP are blocked in every thread and a watcher thread takes them with
// sigtimedwait(). It records the first one, makes wakeFd() readable, and calls
// abort() on the client whose request is running (again every 100 ms until the
// request has ended, since a request that is only starting clears an earlier
// cancel). The same thread cancels a request that has stalled: one that moves
// less than zvcStallBytes in a window, which the library's inactivity timeout
// misses when a server sends a byte now and then. Make the object before any
// other thread; it owns the watcher and its pipe.
#ifndef ZV_CLI_ZVCINTERRUPT_H
#define ZV_CLI_ZVCINTERRUPT_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class ZVclient;

// A request must move at least this many bytes in each stall window.
inline constexpr unsigned long long zvcStallBytes = 1024;
// A window is the inactivity timeout and this much more, so that a request
// on which nothing at all moves is still left to the library's own timeout,
// which names the step more precisely.
inline constexpr unsigned zvcStallGraceSeconds = 2;

class ZvcInterrupt {
 public:
  ZvcInterrupt();
  ~ZvcInterrupt();
  ZvcInterrupt(const ZvcInterrupt&) = delete;
  ZvcInterrupt& operator=(const ZvcInterrupt&) = delete;

  // Call before a request of `client` starts and untrack() after it ended: a
  // signal in between cancels it, and so does a stall when `timeoutSeconds`
  // is not 0 (windows of timeoutSeconds + zvcStallGraceSeconds). false
  // (nothing tracked) when a signal has already come, so the request must not
  // start.
  bool track(ZVclient* client, unsigned timeoutSeconds = 0);
  void untrack();
  // Counts bytes of the tracked request that went to or came from the server.
  void moved(unsigned long long bytes) { windowBytes += bytes; }
  // Whether the last tracked request was cancelled for stalling.
  bool stalled() const { return stall.load(); }
  // The stall window's length in seconds for `timeoutSeconds`.
  static unsigned stallWindow(unsigned timeoutSeconds) {
    return timeoutSeconds + zvcStallGraceSeconds;
  }

  // The first signal received, 0 while none came.
  int received() const { return signal.load(); }
  // Readable once a signal came, for a wait that must end on Ctrl-C.
  int wakeFd() const { return wake[0]; }
  // What the process should exit with after `received()`: 128 + the signal.
  int exitCode() const { return 128 + received(); }

 private:
  using Clock = std::chrono::steady_clock;

  void watch();
  // Cancels the tracked request when its window has ended with too few bytes;
  // starts a new window when it has ended with enough. Called with `lock` held.
  void checkStall();

  sigset_t watched;
  int wake[2] = {-1, -1};
  std::atomic<int> signal{0};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable requestEnded;
  ZVclient* running = nullptr;
  Clock::duration window{};  // zero: the tracked request is not watched for stalls
  Clock::time_point windowStart;
  std::atomic<unsigned long long> windowBytes{0};
  std::atomic<bool> stall{false};
  std::thread watcher;
};

#endif
