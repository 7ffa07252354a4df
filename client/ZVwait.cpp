// Waiting between the steps of an exchange, and cancelling it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "client/ZVclient.h"
#include "client/engine/ZVconnection.h"
#include "client/engine/ZVexchange.h"

namespace {

// Without a wake pipe (none could be made) the wait looks at the cancel flag
// this often instead.
const int wakelessSliceMillis = 10;

// The pipe's bytes only say "look at the cancel flag".
void drain(int fd) {
  char bytes[64];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

void ZVclient::openWakePipe() {
  int fds[2];
  // Close-on-exec from the start: a child that another thread of the
  // application execs must not find the pipe open in between.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  wakeRead = fds[0];
  wakeWrite = fds[1];
}

void ZVclient::closeWakePipe() {
  if (wakeRead >= 0) close(wakeRead);
  if (wakeWrite >= 0) close(wakeWrite);
  wakeRead = wakeWrite = -1;
}

// Blocks in poll() on the transport's descriptors and the wake pipe, so an
// idle wait costs no CPU and abort() from any thread ends it at once.
int ZVclient::asynchMode() {
  std::unique_ptr<HytFdEntry[]> list(connection->waitList());
  if (list == nullptr || cancelled) {
    connection->stop();
    return fail(cancelled ? ZVerrCancelled : ZVerrWait);
  }

  std::vector<pollfd> fds;
  for (const HytFdEntry* entry = list.get(); entry->fd != HytFdEnd; ++entry) {
    if (entry->fd < 0) return fail(ZVerrWait);
    if (entry->kind == HytFdNoWait || entry->kind == HytFdReady) return 0;
    if (entry->kind == HytFdFailed) return -1;
    if (entry->kind == HytFdRead || entry->kind == HytFdWrite) {
      fds.push_back(
          {entry->fd, static_cast<short>(entry->kind == HytFdRead ? POLLIN : POLLOUT), 0});
    }
  }
  if (fds.empty() || cancelled) return fail(cancelled ? ZVerrCancelled : ZVerrWait);
  const size_t watched = fds.size();
  if (wakeRead >= 0) fds.push_back({wakeRead, POLLIN, 0});

  for (;;) {
    if (cancelled) return fail(ZVerrCancelled);
    // Outside a request (the wait called on its own) there is no
    // inactivity clock.
    int timeout = running != nullptr && inactivitySeconds != 0
                      ? running->millisUntilInactive(inactivitySeconds)
                      : -1;
    if (timeout == 0) return running->failInactive(inactivitySeconds);
    if (wakeRead < 0 && (timeout < 0 || timeout > wakelessSliceMillis)) {
      timeout = wakelessSliceMillis;
    }
    int ready = poll(fds.data(), fds.size(), timeout);
    // A signal only means that nothing is ready yet.
    if (ready < 0 && errno != EINTR) return fail(cancelled ? ZVerrCancelled : ZVerrWait);
    if (ready <= 0) continue;
    if (cancelled) return fail(ZVerrCancelled);
    bool any = false;
    for (size_t i = 0; i < watched; ++i) {
      // A descriptor that is not open can never become ready.
      if (fds[i].revents & POLLNVAL) return fail(ZVerrWait);
      if (fds[i].revents != 0) any = true;
    }
    if (any) return 0;
    drain(wakeRead);
  }
}

// The exchange belongs to the thread that runs the request: only that thread
// may stop or destroy it. From any other thread abort only raises the flag,
// which the wait and the engine read before every step, and wakes the wait.
int ZVclient::abort() {
  if (runsRequestHere()) {
    errorNumber = 0;
    connection->stop();
  }
  cancelled = 1;
  if (wakeWrite >= 0) {
    // A full pipe already holds a wake-up.
    char byte = 1;
    ssize_t written = write(wakeWrite, &byte, 1);
    (void)written;
  }
  return 0;
}
