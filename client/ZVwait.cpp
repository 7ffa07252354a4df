// Waiting between the steps of an exchange, and cancelling it.
#include <sys/select.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "client/ZVclient.h"
#include "transport/Hyt.h"

int ZVclient::asynchMode() { return waitOnTransport(0); }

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

bool ZVclient::inactive() const {
  return inactivitySeconds != 0 &&
         std::chrono::steady_clock::now() - lastMove >= std::chrono::seconds(inactivitySeconds);
}

int ZVclient::waitOnTransport(long pollMicros) {
  fd_set readSet;
  fd_set writeSet;
  FD_ZERO(&readSet);
  FD_ZERO(&writeSet);
  std::unique_ptr<HytFdEntry[]> list(transport->getFdSelectOn());
  if (list == nullptr || cancelled) {
    if (transport->ioStream != nullptr) transport->stopTransfer(0);
    errorNumber = cancelled ? ZVerrCancelled : ZVerrWait;
    return -1;
  }

  int count = 0;
  for (const HytFdEntry* entry = list.get(); entry->fd != HytFdEnd; ++entry) {
    bool waits = entry->kind == HytFdRead || entry->kind == HytFdWrite;
    // A descriptor the sets cannot hold is refused like a bad one: FD_SET on
    // it would write past the end of the set.
    if (entry->fd < 0 || (waits && entry->fd >= FD_SETSIZE)) {
      errorNumber = ZVerrWait;
      return -1;
    }
    if (entry->kind == HytFdNoWait || entry->kind == HytFdReady) return 0;
    if (entry->kind == HytFdFailed) return -1;
    if (waits) {
      FD_SET(entry->fd, entry->kind == HytFdRead ? &readSet : &writeSet);
      if (entry->fd + 1 > count) count = entry->fd + 1;
    }
  }
  if (count == 0 || cancelled) {
    errorNumber = cancelled ? ZVerrCancelled : ZVerrWait;
    return -1;
  }

  int ready = 0;
  while (!cancelled) {
    if (inactive()) return failInactive();
    fd_set readReady = readSet;
    fd_set writeReady = writeSet;
    timeval timeout{pollMicros / 1000000, pollMicros % 1000000};
    ready = select(count, &readReady, &writeReady, nullptr, &timeout);
    // A signal only means that nothing is ready yet.
    if (ready < 0 && errno == EINTR) ready = 0;
    if (ready != 0) break;
  }
  if (!cancelled && ready >= 0) return 0;
  errorNumber = cancelled ? ZVerrCancelled : ZVerrWait;
  return -1;
}

// The exchange belongs to the thread that runs the request: only that thread
// may stop or destroy it. From any other thread abort only raises the flag,
// which the wait and the engine read before every step.
int ZVclient::abort() {
  if (requestThread.load() == std::this_thread::get_id()) {
    errorNumber = 0;
    if (transport->ioStream != nullptr) transport->stopTransfer(0);
  }
  cancelled = 1;
  return 0;
}
