// The request engine: one HTTP exchange with the site server, driven step by
// step with the client's wait between the steps.
#include "client/engine/ZVexchange.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "client/ZVclient.h"
#include "client/engine/ZVconnection.h"

namespace {

const unsigned sendChunk = 8192;
const unsigned largeTransfer = 20480;
// How much of a reply that arrived before a failed send is read: enough for
// any error reply, little enough to ignore a document sent instead.
const unsigned refusalReadLimit = 65536;

bool isErrorStatus(long status) {
  long statusClass = status / 100;
  return statusClass >= 3 && statusClass <= 5;
}

}  // namespace

ZVexchangeCloser::~ZVexchangeCloser() {
  if (connection != nullptr) connection->close();
}

ZVexchange::ZVexchange(ZVclient& client)
    : client(client),
      connection(*client.connection),
      current(Stage::idle),
      lastMove(std::chrono::steady_clock::now()) {
  client.requestThread.store(std::this_thread::get_id());
  client.running = this;
}

ZVexchange::~ZVexchange() {
  client.running = nullptr;
  client.requestThread.store(std::thread::id());
}

std::unique_ptr<ZVconnection> ZVexchange::replaceConnection(ZVclient& client,
                                                            std::unique_ptr<ZVconnection> next) {
  std::unique_ptr<ZVconnection> previous(client.connection);
  client.connection = next.release();
  return previous;
}

void ZVexchange::enter(Stage next) {
  if (current == Stage::done || current == Stage::failed) return;
  current = next;
  lastMove = std::chrono::steady_clock::now();
}

int ZVexchange::fail() {
  enter(Stage::failed);
  return -1;
}

int ZVexchange::failWithStatus(int number) {
  client.errorNumber = client.httpStatus = number;
  return fail();
}

int ZVexchange::failInBody(int number) {
  client.errorNumber = number;
  client.reply = "";
  return fail();
}

int ZVexchange::failTooLarge(unsigned long long limit) {
  char text[64];
  std::snprintf(text, sizeof text, "reply larger than the limit of %llu bytes", limit);
  ZVclient::replaceText(client.errorText, text);
  return failInBody(ZVerrReply);
}

int ZVexchange::millisUntilInactive(unsigned seconds) const {
  auto left = std::chrono::seconds(seconds) - (std::chrono::steady_clock::now() - lastMove);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  // Rounded up, so the wait never wakes just before the moment. poll() takes
  // an int: a longer timeout (from 25 days on) is waited out in pieces.
  auto millis = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return millis < INT_MAX ? static_cast<int>(millis) : INT_MAX;
}

int ZVexchange::failInactive(unsigned seconds) {
  const char* step = "connecting";
  switch (current) {
    case Stage::idle:
    case Stage::connecting:
      break;
    case Stage::sending:
      step = "sending the request";
      break;
    case Stage::awaitingHead:
      step = "waiting for the reply head";
      break;
    case Stage::readingBody:
    case Stage::done:
    case Stage::failed:
      step = "reading the reply body";
      break;
  }
  char text[128];
  std::snprintf(text, sizeof text, "no answer from the server for %u s while %s", seconds, step);
  ZVclient::replaceText(client.errorText, text);
  // Once the head is in, the status code is the reply's.
  if (current == Stage::readingBody) {
    client.errorNumber = ZVerrTransport;
    return fail();
  }
  return failWithStatus(ZVerrTransport);
}

void ZVexchange::pause() {
  ++client.pausesTaken;
  long ticksPerSecond = sysconf(_SC_CLK_TCK);
  long ticks = client.pauseTicks < 0 ? ticksPerSecond / 5 : client.pauseTicks;
  if (ticks <= 0 || ticksPerSecond <= 0) return;
  long long nanos = static_cast<long long>(ticks) * 1000000000LL / ticksPerSecond;
  timespec rest{static_cast<time_t>(nanos / 1000000000LL), static_cast<long>(nanos % 1000000000LL)};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

int ZVexchange::run(const Request& request) {
  ZVexchangeCloser closer(connection);
  client.reply = "";
  client.httpStatus = 0;
  client.pausesTaken = 0;
  ZVclient::replaceText(client.replyVersion, nullptr);

  HytAttrs attrs(nullptr);
  bool hasBody = ZVclient::isGiven(request.body);
  describe(request, hasBody, attrs);
  if (open(request.url, hasBody ? "POST" : "GET", attrs) != 0) return -1;
  if (hasBody && request.bodyLength != 0 && send(request, attrs) != 0) return -1;
  if (readHead(attrs) != 0) return -1;

  char* failure = nullptr;
  if (attrs.FindHeader(HytTransportError, failure) == 0) {
    // The transport decides whether such an exchange must be closed.
    closer.keepOpen();
    ZVclient::replaceText(client.errorText, failure);
    free(failure);
    return failWithStatus(ZVerrTransport);
  }
  return takeReply(request, attrs);
}

void ZVexchange::describe(const Request& request, bool hasBody, HytAttrs& attrs) const {
  attrs.Clear();
  attrs.StoreHeader(HytUserAgent, "VEK Zelvion/1.0");
  attrs.StoreHeader(HytAccept, "*/*");
  if (ZVclient::isGiven(client.authHeader)) attrs.StoreHeader(HytAuthorization, client.authHeader);
  if (hasBody) {
    attrs.StoreHeader(HytContentType, "application/x-zelvion");
    attrs.StoreHeader(HytContentLength, static_cast<long>(request.bodyLength));
  }
}

int ZVexchange::open(const char* url, const char* method, HytAttrs& attrs) {
  // Cancelled before the request began: nothing goes to the server.
  if (client.cancelled) return failWithStatus(ZVerrCancelled);
  enter(Stage::connecting);
  ZVconnection::Opening opened = connection.open(url, attrs, method);
  if (opened == ZVconnection::refused || client.cancelled) {
    return failWithStatus(opened == ZVconnection::connecting ? ZVerrCancelled : ZVerrConnect);
  }
  if (client.asynchMode() != 0 || client.cancelled) {
    return client.cancelled ? failWithStatus(ZVerrCancelled) : fail();
  }
  return 0;
}

int ZVexchange::takeReply(const Request& request, HytAttrs& attrs) {
  char* version = nullptr;
  if (attrs.FindHeader(HytContentVersion, version) == 0) {
    ZVclient::replaceText(client.replyVersion, version);
    free(version);
  }
  long status = 0;
  if (attrs.FindHeader(HytReplyStatus, status) == 0) {
    client.httpStatus = static_cast<int>(status);
    if (!request.statusOnly && isErrorStatus(status)) {
      client.errorNumber = ZVerrHttpStatus;
      return fail();
    }
  }
  if (request.statusOnly) {
    enter(Stage::done);
    return result();
  }
  long contentLength = 0;
  if (attrs.FindHeader(HytContentLength, contentLength) != 0) contentLength = 0;
  unsigned long long announced =
      contentLength > 0 ? static_cast<unsigned long long>(contentLength) : 0;

  enter(Stage::readingBody);
  bool fileMode = ZVclient::isGiven(request.localPath);
  unsigned long long limit = fileMode ? client.fileReplyLimit : client.replyLimit;
  if (!fileMode && (limit == 0 || limit > ZVclient::maxReplyLimit)) limit = ZVclient::maxReplyLimit;
  if (limit != 0 && announced > limit) return failTooLarge(limit);
  if (fileMode) {
    ZVfileReply file(request.localPath, request.prefix, chunk);
    ZVfirstChunkCheck checked(client, client.reply, chunk, file);
    return receive(checked, announced, limit, announced > largeTransfer);
  }
  // Memory mode never pauses while receiving.
  ZVmemoryReply memory(client, client.reply, chunk, announced);
  return receive(memory, announced, limit, false);
}

int ZVexchange::send(const Request& request, HytAttrs& attrs) {
  enter(Stage::sending);
  unsigned total = request.bodyLength;
  unsigned sent = 0;
  do {
    unsigned remaining = total - sent;
    unsigned count = remaining < sendChunk ? remaining : sendChunk;
    int n = connection.writeBody(request.body + sent, static_cast<int>(count));
    if (n == ZVconnection::broken) {
      return client.cancelled ? failWithStatus(ZVerrCancelled) : answerToFailedSend(attrs);
    }
    if (client.cancelled) return failWithStatus(ZVerrCancelled);
    if (n > 0) {
      sent += static_cast<unsigned>(n);
      // The wait after the last chunk is already one for the reply.
      enter(sent < total ? Stage::sending : Stage::awaitingHead);
      client.reportProgress(ZVtransfer::sending, sent, total);
    }
    if (client.asynchMode() != 0) return fail();
    if (n > 0 && total > largeTransfer) pause();
  } while (sent < total);
  return 0;
}

int ZVexchange::readHead(HytAttrs& attrs) {
  enter(Stage::awaitingHead);
  attrs.Clear();
  for (;;) {
    int n = connection.readHeaders(attrs);
    if (n == 0) return 0;
    if (n == ZVconnection::broken) return failWithStatus(ZVerrReply);
    if (n > 0) enter(Stage::awaitingHead);
    if (client.asynchMode() != 0) return fail();
  }
}

int ZVexchange::receive(ZVreplyDestination& destination, unsigned long long announced,
                        unsigned long long limit, bool pausePerChunk) {
  unsigned long long received = 0;
  for (;;) {
    unsigned room = 0;
    char* into = destination.space(room);
    int n = connection.readBody(into, static_cast<int>(room));
    if (n == 0) break;
    // A reply that cannot be read is reported as such even when a cancel
    // stopped it: only a cancel seen while the stream still works is 113.
    if (n == ZVconnection::broken) return failInBody(ZVerrReply);
    if (client.cancelled) return failInBody(ZVerrCancelled);
    if (n > 0) {
      received += static_cast<unsigned>(n);
      enter(Stage::readingBody);
      if (limit != 0 && received > limit) return failTooLarge(limit);
      ZVreplyDestination::Outcome outcome = destination.take(static_cast<unsigned>(n));
      if (outcome == ZVreplyDestination::refused) return fail();
      if (outcome == ZVreplyDestination::unwritable) return failInBody(ZVerrSend);
      if (pausePerChunk) pause();
      client.reportProgress(ZVtransfer::receiving, received, announced);
    }
    if (client.asynchMode() != 0) {
      destination.interrupt();
      // A cancelled reply is dropped; after a failed wait the reply keeps
      // what has arrived.
      if (client.cancelled) client.reply = "";
      return fail();
    }
  }
  switch (destination.finish()) {
    case ZVreplyDestination::taken:
      enter(Stage::done);
      return result();
    case ZVreplyDestination::refused:
      return fail();
    case ZVreplyDestination::unwritable:
      return failInBody(ZVerrSend);
    case ZVreplyDestination::empty:
      if (client.errorNumber == 0) client.errorNumber = ZVerrReply;
      return fail();
  }
  return fail();
}

// The server may have answered and closed before taking the whole body (a
// quota or size refusal): its reply, when one has arrived, says why better
// than the broken connection does. Nothing more is waited for.
int ZVexchange::answerToFailedSend(HytAttrs& attrs) {
  attrs.Clear();
  int n;
  while ((n = connection.readHeaders(attrs)) > 0) {
  }
  char* failure = nullptr;
  long status = 0;
  bool answered = n == 0 && attrs.FindHeader(HytTransportError, failure) != 0 &&
                  attrs.FindHeader(HytReplyStatus, status) == 0;
  free(failure);
  if (answered && isErrorStatus(status)) {
    client.httpStatus = static_cast<int>(status);
    client.errorNumber = ZVerrHttpStatus;
    return fail();
  }
  if (answered) {
    while (client.reply.length() < refusalReadLimit &&
           (n = connection.readBody(chunk, static_cast<int>(sizeof chunk))) > 0) {
      client.reply.append(chunk, static_cast<unsigned>(n));
    }
    if (client.reply.length() > 0 && client.chkErr() == -1 && client.errorNumber != 0) {
      client.httpStatus = static_cast<int>(status);
      return fail();
    }
  }
  client.reply = "";
  return failWithStatus(ZVerrSend);
}
