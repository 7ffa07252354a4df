// Waiting between the steps of an exchange, and cancelling it.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <vector>

#include "client/ZVclient.h"
#include "transport/Hyt.h"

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

int ZVclient::failInactive() {
  static const char* const stepNames[] = {"connecting", "sending the request",
                                          "waiting for the reply head", "reading the reply body"};
  char text[128];
  std::snprintf(text, sizeof text, "no answer from the server for %u s while %s", inactivitySeconds,
                stepNames[static_cast<int>(step)]);
  replaceText(errorText, text);
  errorNumber = ZVerrTransport;
  if (step != Step::readingBody) httpStatus = ZVerrTransport;
  return -1;
}

int ZVclient::millisUntilInactive() const {
  if (inactivitySeconds == 0) return -1;
  auto left =
      std::chrono::seconds(inactivitySeconds) - (std::chrono::steady_clock::now() - lastMove);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so the wait never wakes just before the moment. poll() takes
  // an int: a longer timeout (from 25 days on) is waited out in pieces.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return millis < INT_MAX ? static_cast<int>(millis) : INT_MAX;
}

// Blocks in poll() on the transport's descriptors and the wake pipe, so an
// idle wait costs no CPU and abort() from any thread ends it at once.
int ZVclient::asynchMode() {
  std::unique_ptr<HytFdEntry[]> list(transport->getFdSelectOn());
  if (list == nullptr || cancelled) {
    if (transport->ioStream != nullptr) transport->stopTransfer(0);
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
    int timeout = millisUntilInactive();
    if (timeout == 0) return failInactive();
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
    if (transport->ioStream != nullptr) transport->stopTransfer(0);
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
