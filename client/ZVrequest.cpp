// The request engine: one HTTP exchange with the site server, driven step by
// step with a wait between the steps, the reply kept in memory or written into
// a local file.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/ZVclient.h"
#include "client/ZVdownloadFile.h"
#include "transport/Hyt.h"

namespace {

const unsigned sendChunk = 8192;
// The engine's receive buffer: the most one step of the body hands over.
const unsigned receiveBufferSize = 8191;
const unsigned largeTransfer = 20480;
// How much of a reply that arrived before a failed send is read: enough for
// any error reply, little enough to ignore a document sent instead.
const unsigned refusalReadLimit = 65536;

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

bool isErrorStatus(long status) {
  long statusClass = status / 100;
  return statusClass >= 3 && statusClass <= 5;
}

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

void ZVclient::enterStep(Step next) {
  step = next;
  lastMove = std::chrono::steady_clock::now();
}

int ZVclient::processUrl(char* url, char* body, unsigned bodyLen, char* localPath, int statusOnly,
                         char* prefix) {
  // Called again from inside one of its own steps (the progress callback), a
  // second exchange would close the first one under it.
  if (runsRequestHere()) return -1;
  RequestMark mark(requestThread);
  reply = "";
  // Within an operation its frame has cleared the flag already: a cancel
  // raised since then belongs to this request.
  if (operationDepth == 0) cancelled = 0;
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

  // Cancelled before the request began: nothing goes to the server.
  if (cancelled) return failExchange(ZVerrCancelled);
  enterStep(Step::connecting);
  int opened = transport->Open(url, &attrs, hasBody ? "POST" : "GET", 0);
  bool connecting = opened != 0 && !transport->ended();
  if ((opened != 0 && !connecting) || cancelled) {
    return failExchange(connecting ? ZVerrCancelled : ZVerrConnect);
  }

  if (asynchMode() != 0 || cancelled) {
    transport->closeExchange();
    if (cancelled) errorNumber = httpStatus = ZVerrCancelled;
    return -1;
  }

  if (hasBody && bodyLen != 0) {
    enterStep(Step::sending);
    unsigned sent = 0;
    do {
      unsigned remaining = bodyLen - sent;
      unsigned chunk = remaining < sendChunk ? remaining : sendChunk;
      int n = transport->writeBody(body + sent, static_cast<int>(chunk));
      if (transport->ended()) {
        if (cancelled) return failExchange(ZVerrCancelled);
        if (transport->handshakeFailed()) return failExchange(ZVerrConnect);
        return replyToFailedSend(attrs);
      }
      if (cancelled) return failExchange(ZVerrCancelled);
      if (n > 0) {
        sent += static_cast<unsigned>(n);
        // The wait after the last chunk is already one for the reply.
        enterStep(sent < bodyLen ? Step::sending : Step::awaitingHead);
        reportProgress(ZVtransfer::sending, sent, bodyLen);
      }
      if (asynchMode() != 0) {
        transport->closeExchange();
        return -1;
      }
      if (n > 0 && bodyLen > largeTransfer) pauseAfterChunk();
    } while (sent < bodyLen);
  }

  enterStep(Step::awaitingHead);
  attrs.Clear();
  for (;;) {
    int n = transport->readHeaders(&attrs);
    if (n == 0) break;
    if (transport->ended()) {
      return failExchange(transport->handshakeFailed() ? ZVerrConnect : ZVerrReply);
    }
    if (n > 0) enterStep(Step::awaitingHead);
    if (asynchMode() != 0) {
      transport->closeExchange();
      return -1;
    }
  }

  char* failure = nullptr;
  if (attrs.FindHeader(HytTransportError, failure) == 0) {
    errorNumber = httpStatus = ZVerrTransport;
    replaceText(errorText, failure);
    free(failure);
    return -1;
  }
  long status = 0;
  if (attrs.FindHeader(HytReplyStatus, status) == 0) {
    httpStatus = static_cast<int>(status);
    if (statusOnly == 0 && isErrorStatus(status)) {
      errorNumber = ZVerrHttpStatus;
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
  return receiveBody(localPath, prefix, contentLength);
}

int ZVclient::receiveBody(const char* localPath, const char* prefix, long contentLength) {
  enterStep(Step::readingBody);
  // While the body arrives the status code stays the reply's, and what has
  // arrived is dropped.
  auto failBody = [this](int number) {
    transport->closeExchange();
    errorNumber = number;
    reply = "";
    return -1;
  };

  bool fileMode = isGiven(localPath);
  unsigned long long limit = fileReplyLimit;
  if (!fileMode) limit = replyLimit == 0 || replyLimit > maxReplyLimit ? maxReplyLimit : replyLimit;
  unsigned long long announced =
      contentLength > 0 ? static_cast<unsigned long long>(contentLength) : 0;
  auto failTooLarge = [&] {
    char text[64];
    std::snprintf(text, sizeof text, "reply larger than the limit of %llu bytes", limit);
    replaceText(errorText, text);
    return failBody(ZVerrReply);
  };
  if (limit != 0 && announced > limit) return failTooLarge();
  // Memory mode takes the room of an announced length once instead of
  // growing the reply at every chunk; `received` counts what is in it.
  if (!fileMode && announced > 0) reply = OkStr(static_cast<unsigned>(announced));
  unsigned long long received = 0;
  auto keepReceived = [&] {
    if (!fileMode && reply.length() > received) reply.resize(static_cast<unsigned>(received));
  };

  ZVdownloadFile file;
  char buffer[receiveBufferSize];
  // File mode collects the first chunk whole before the error check: a read
  // may deliver any piece of it, and "ZV_" alone would pass the check and let
  // the rest of the error text overwrite the user's file.
  unsigned collected = 0;
  // An error reply must leave the user's file as it was, so it is recognised
  // before the file is touched.
  auto openFile = [&] {
    reply = OkStr(buffer, collected);
    if (chkErr() == -1) {
      transport->closeExchange();
      return -1;
    }
    if (file.open(localPath) != 0 ||
        (isGiven(prefix) && file.write(prefix, std::strlen(prefix)) != 0) ||
        file.write(buffer, collected) != 0) {
      return failBody(ZVerrSend);
    }
    return 0;
  };

  for (;;) {
    bool collecting = fileMode && !file.isOpen();
    char* into = collecting ? buffer + collected : buffer;
    int n = transport->readBody(
        into, static_cast<int>(collecting ? receiveBufferSize - collected : receiveBufferSize));
    if (n == 0) break;
    // A reply that cannot be read is reported as such even when a cancel
    // stopped it: only a cancel seen while the stream still works is 113.
    bool unreadable = transport->ended();
    if (unreadable || cancelled) return failBody(unreadable ? ZVerrReply : ZVerrCancelled);
    if (n > 0) {
      received += static_cast<unsigned>(n);
      enterStep(Step::readingBody);
      if (limit != 0 && received > limit) return failTooLarge();
      if (!fileMode) {
        unsigned place = static_cast<unsigned>(received) - static_cast<unsigned>(n);
        if (place + static_cast<unsigned>(n) <= reply.length()) {
          std::memcpy(&reply[place], buffer, static_cast<size_t>(n));
        } else {
          reply.resize(place);
          reply.append(buffer, static_cast<unsigned>(n));
        }
      } else if (collecting) {
        collected += static_cast<unsigned>(n);
        if (collected == receiveBufferSize && openFile() != 0) return -1;
      } else if (file.write(buffer, static_cast<size_t>(n)) != 0) {
        return failBody(ZVerrSend);
      }
      if (fileMode && contentLength > static_cast<long>(largeTransfer)) pauseAfterChunk();
      reportProgress(ZVtransfer::receiving, received, announced);
    }
    if (asynchMode() != 0) {
      transport->closeExchange();
      // A cancelled reply is dropped; after a failed wait the reply keeps what
      // has arrived.
      if (cancelled) {
        reply = "";
      } else if (fileMode && !file.isOpen()) {
        reply = OkStr(buffer, collected);
      }
      keepReceived();
      return -1;
    }
  }
  transport->closeExchange();
  keepReceived();

  if (fileMode && !file.isOpen() && collected > 0 && openFile() != 0) return -1;
  if (file.isOpen()) {
    if (errorNumber != 0) return -1;
    if (file.commit() != 0) {
      errorNumber = ZVerrSend;
      reply = "";
      return -1;
    }
    return 0;
  }
  if (reply.length() == 0) {
    if (errorNumber == 0) errorNumber = ZVerrReply;
    return -1;
  }
  return chkErr();
}

// The server may have answered and closed before taking the whole body (a
// quota or size refusal): its reply, when one has arrived, says why better
// than the broken connection does. Nothing more is waited for.
int ZVclient::replyToFailedSend(HytAttrs& attrs) {
  attrs.Clear();
  int n;
  while ((n = transport->readHeaders(&attrs)) > 0) {
  }
  char* failure = nullptr;
  long status = 0;
  bool answered = n == 0 && attrs.FindHeader(HytTransportError, failure) != 0 &&
                  attrs.FindHeader(HytReplyStatus, status) == 0;
  free(failure);
  if (answered && !isErrorStatus(status)) {
    char buffer[receiveBufferSize];
    while (reply.length() < refusalReadLimit &&
           (n = transport->readBody(buffer, static_cast<int>(receiveBufferSize))) > 0) {
      reply.append(buffer, static_cast<unsigned>(n));
    }
  }
  transport->closeExchange();
  if (answered && isErrorStatus(status)) {
    httpStatus = static_cast<int>(status);
    return fail(ZVerrHttpStatus);
  }
  if (answered && reply.length() > 0 && chkErr() == -1 && errorNumber != 0) {
    httpStatus = static_cast<int>(status);
    return -1;
  }
  reply = "";
  errorNumber = httpStatus = ZVerrSend;
  return -1;
}
