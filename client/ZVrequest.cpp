// The request engine: one HTTP exchange with the site server, driven step by
// step with a wait between the steps, the reply kept in memory or written into
// a local file.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/ZVclient.h"
#include "client/ZVdownloadFile.h"
#include "transport/Hyt.h"

namespace {

const unsigned sendChunk = 8192;
const int receiveChunk = 8191;
const unsigned largeTransfer = 20480;

// Marks the calling thread as the one running the request while the engine
// runs, so that abort() knows whether it may touch the exchange itself.
class RequestMark {
 public:
  explicit RequestMark(std::atomic<std::thread::id>& slot) : slot(slot) {
    slot.store(std::this_thread::get_id());
  }
  ~RequestMark() { slot.store(std::thread::id()); }
  RequestMark(const RequestMark&) = delete;
  RequestMark& operator=(const RequestMark&) = delete;

 private:
  std::atomic<std::thread::id>& slot;
};

}  // namespace

void ZVclient::pauseAfterChunk() {
  ++pausesTaken;
  long ticksPerSecond = sysconf(_SC_CLK_TCK);
  long ticks = pauseTicks < 0 ? ticksPerSecond / 5 : pauseTicks;
  if (ticks <= 0 || ticksPerSecond <= 0) return;
  long long nanos = static_cast<long long>(ticks) * 1000000000LL / ticksPerSecond;
  timespec rest{static_cast<time_t>(nanos / 1000000000LL), static_cast<long>(nanos % 1000000000LL)};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

int ZVclient::processUrl(const char* url, const char* body, unsigned bodyLen, const char* localPath,
                         int statusOnly, const char* prefix) {
  RequestMark mark(requestThread);
  reply = "";
  cancelled = 0;
  httpStatus = 0;
  pausesTaken = 0;

  HytAttrs attrs(nullptr);
  attrs.Clear();
  attrs.StoreHeader(HytUserAgent, "VEK Zelvion/1.0");
  attrs.StoreHeader(HytAccept, "*/*");
  if (isGiven(authHeader)) attrs.StoreHeader(HytAuthorization, authHeader);
  bool hasBody = isGiven(body);
  if (hasBody) {
    attrs.StoreHeader(HytContentType, "application/x-zelvion");
    attrs.StoreHeader(HytContentLength, static_cast<long>(bodyLen));
  }

  // A failure before the reply head is read reports its number as the status
  // code too.
  auto failExchange = [this](int number) {
    transport->closeExchange();
    errorNumber = httpStatus = number;
    return -1;
  };

  int opened = transport->Open(url, &attrs, hasBody ? "POST" : "GET", 0);
  bool connecting = transport->ioState == HytIoInProgress;
  if ((opened != 0 && !connecting) || cancelled) return failExchange(connecting ? 113 : 109);

  if (asynchMode() != 0 || cancelled) {
    transport->closeExchange();
    if (cancelled) errorNumber = httpStatus = 113;
    return -1;
  }

  if (hasBody && bodyLen != 0) {
    unsigned sent = 0;
    do {
      unsigned remaining = bodyLen - sent;
      unsigned chunk = remaining < sendChunk ? remaining : sendChunk;
      int n = transport->writeBody(body + sent, static_cast<int>(chunk));
      if (n < 0 && transport->ioState != HytIoInProgress) {
        return failExchange(cancelled ? 113 : 112);
      }
      if (cancelled) return failExchange(113);
      if (n > 0) {
        sent += static_cast<unsigned>(n);
        reportProgress(ZVtransfer::sending, sent, bodyLen);
      }
      if (asynchMode() != 0) {
        transport->closeExchange();
        return -1;
      }
      if (n > 0 && bodyLen > largeTransfer) pauseAfterChunk();
    } while (sent < bodyLen);
  }

  attrs.Clear();
  for (;;) {
    int n = transport->readHeaders(&attrs);
    if (n == 0) break;
    if (n < 0 && transport->ioState != HytIoInProgress) return failExchange(111);
    if (asynchMode() != 0) {
      transport->closeExchange();
      return -1;
    }
  }

  char* failure = nullptr;
  if (attrs.FindHeader(HytTransportError, failure) == 0) {
    errorNumber = httpStatus = 114;
    replaceText(errorText, failure);
    free(failure);
    return -1;
  }
  long status = 0;
  if (attrs.FindHeader(HytReplyStatus, status) == 0) {
    httpStatus = static_cast<int>(status);
    long statusClass = status / 100;
    if (statusOnly == 0 && statusClass >= 3 && statusClass <= 5) {
      errorNumber = 108;
      transport->closeExchange();
      return -1;
    }
  }
  if (statusOnly != 0) {
    transport->closeExchange();
    return 0;
  }
  long contentLength = 0;
  if (attrs.FindHeader(HytContentLength, contentLength) != 0) contentLength = 0;

  // While the body arrives the status code stays the reply's, and what has
  // arrived is dropped.
  auto failBody = [this](int number) {
    transport->closeExchange();
    errorNumber = number;
    reply = "";
    return -1;
  };

  bool fileMode = isGiven(localPath);
  ZVdownloadFile file;
  char buffer[sendChunk];
  unsigned long long received = 0;
  unsigned long long announced =
      contentLength > 0 ? static_cast<unsigned long long>(contentLength) : 0;
  for (;;) {
    std::memset(buffer, 0, sizeof buffer);
    int n = transport->readBody(buffer, receiveChunk);
    if (n == 0) break;
    // A reply that cannot be read is reported as such even when a cancel
    // stopped it: only a cancel seen while the stream still works is 113.
    bool unreadable = n < 0 && transport->ioState != HytIoInProgress;
    if (unreadable || cancelled) return failBody(unreadable ? 111 : 113);
    if (n > 0 && !fileMode) {
      reply.append(buffer, static_cast<unsigned>(n));
    } else if (n > 0) {
      if (!file.isOpen()) {
        // An error reply must leave the user's file as it was, so it is
        // recognised before the file is touched.
        reply = OkStr(buffer, static_cast<unsigned>(n));
        if (chkErr() == -1) {
          transport->closeExchange();
          return -1;
        }
        if (file.open(localPath) != 0 ||
            (isGiven(prefix) && file.write(prefix, std::strlen(prefix)) != 0)) {
          return failBody(112);
        }
      }
      if (file.write(buffer, static_cast<size_t>(n)) != 0) return failBody(112);
      if (contentLength > static_cast<long>(largeTransfer)) pauseAfterChunk();
    }
    if (n > 0) {
      received += static_cast<unsigned>(n);
      reportProgress(ZVtransfer::receiving, received, announced);
    }
    if (asynchMode() != 0) {
      transport->closeExchange();
      return -1;
    }
  }
  transport->closeExchange();

  if (file.isOpen()) {
    if (errorNumber != 0) return -1;
    if (file.commit() != 0) {
      errorNumber = 112;
      reply = "";
      return -1;
    }
    return 0;
  }
  if (reply.length() == 0) {
    if (errorNumber == 0) errorNumber = 111;
    return -1;
  }
  return chkErr();
}
