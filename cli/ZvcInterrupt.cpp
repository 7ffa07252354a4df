#include "cli/ZvcInterrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "client/ZVclient.h"

namespace {

// Stops the watcher; from outside the process it is ignored.
constexpr int stopSignal = SIGUSR1;
// A request that is only starting clears a cancel that came before it, so the
// cancel is repeated until the request has ended.
constexpr auto abortRepeat = std::chrono::milliseconds(100);
// How often the watcher looks at a tracked request for a stall.
constexpr timespec stallLook = {0, 250 * 1000 * 1000};

}  // namespace

ZvcInterrupt::ZvcInterrupt() {
  sigemptyset(&watched);
  // Ctrl-\ (SIGQUIT) too: its default action would leave a password prompt's
  // terminal without echo.
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, stopSignal}) sigaddset(&watched, s);
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  if (pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
  watcher = std::thread([this] { watch(); });
}

ZvcInterrupt::~ZvcInterrupt() {
  stopping = true;
  requestEnded.notify_all();
  pthread_kill(watcher.native_handle(), stopSignal);
  watcher.join();
  for (int fd : wake) {
    if (fd >= 0) close(fd);
  }
}

bool ZvcInterrupt::track(ZVclient* client, unsigned timeoutSeconds) {
  std::lock_guard<std::mutex> hold(lock);
  if (received() != 0) return false;
  running = client;
  window =
      timeoutSeconds == 0 ? Clock::duration{} : std::chrono::seconds(stallWindow(timeoutSeconds));
  windowStart = Clock::now();
  windowBytes = 0;
  stall = false;
  return true;
}

void ZvcInterrupt::untrack() {
  std::lock_guard<std::mutex> hold(lock);
  running = nullptr;
  requestEnded.notify_all();
}

void ZvcInterrupt::watch() {
  for (;;) {
    int got = sigtimedwait(&watched, nullptr, &stallLook);
    if (got < 0) {
      std::lock_guard<std::mutex> hold(lock);
      checkStall();
      continue;
    }
    if (got == stopSignal) {
      if (stopping) return;
      continue;
    }
    int none = 0;
    signal.compare_exchange_strong(none, got);
    if (wake[1] >= 0) {
      char byte = 1;
      while (write(wake[1], &byte, 1) < 0 && errno == EINTR) {
      }
    }
    // received() is set before the lock is taken and track() reads it under
    // the lock: either track() refuses the request, or this loop sees it.
    std::unique_lock<std::mutex> hold(lock);
    while (running != nullptr && !stopping) {
      running->abort();
      requestEnded.wait_for(hold, abortRepeat);
    }
  }
}

void ZvcInterrupt::checkStall() {
  if (running == nullptr || window == Clock::duration{}) return;
  if (stall) {
    running->abort();
    return;
  }
  Clock::time_point now = Clock::now();
  if (now - windowStart < window) return;
  if (windowBytes >= zvcStallBytes) {
    windowStart = now;
    windowBytes = 0;
    return;
  }
  stall = true;
  running->abort();
}
