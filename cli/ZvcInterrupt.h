// Ctrl-C handling without work in a signal handler: SIGINT, SIGTERM and SIGHUP
// are blocked in every thread and a watcher thread takes them with sigwait().
// It records the first one, makes wakeFd() readable, and calls abort() on the
// client whose request is running (again every 100 ms until the request has
// ended, since a request that is only starting clears an earlier cancel).
// Make the object before any other thread; it owns the watcher and its pipe.
#ifndef ZV_CLI_ZVCINTERRUPT_H
#define ZV_CLI_ZVCINTERRUPT_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class ZVclient;

class ZvcInterrupt {
 public:
  ZvcInterrupt();
  ~ZvcInterrupt();
  ZvcInterrupt(const ZvcInterrupt&) = delete;
  ZvcInterrupt& operator=(const ZvcInterrupt&) = delete;

  // Call before a request of `client` starts and untrack() after it ended: a
  // signal in between cancels it. false (nothing tracked) when a signal has
  // already come, so the request must not start.
  bool track(ZVclient* client);
  void untrack();

  // The first signal received, 0 while none came.
  int received() const { return signal.load(); }
  // Readable once a signal came, for a wait that must end on Ctrl-C.
  int wakeFd() const { return wake[0]; }
  // What the process should exit with after `received()`: 128 + the signal.
  int exitCode() const { return 128 + received(); }

 private:
  void watch();

  sigset_t watched;
  int wake[2] = {-1, -1};
  std::atomic<int> signal{0};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable requestEnded;
  ZVclient* running = nullptr;
  std::thread watcher;
};

#endif
