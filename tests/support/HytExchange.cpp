/*
 * Drives one Hyt exchange step by step for tests: hytExchange opens the request, writes the body,
 * then reads the head and the body, calling hytWait between steps while the transport still has
 * work to do. hytWait polls the single descriptor that getFdSelectOn names, for at most five
 * seconds. A failed step stops the exchange and copies failureText into the outcome. A wait that
 * times out returns the outcome with ok still false.
 */
#include "tests/support/HytExchange.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>

bool hytWait(const Hyt& hyt) {
  HytFdEntry* list = hyt.getFdSelectOn();
  if (!list) return false;
  bool ok = false;
  // Only a list with exactly one entry is handled; an empty or longer list counts as a failed
  // wait.
  if (list[0].fd != HytFdEnd && list[1].fd == HytFdEnd) {
    if (list[0].kind == HytFdNoWait) {
      ok = true;
    } else if (list[0].kind == HytFdRead || list[0].kind == HytFdWrite) {
      pollfd ready = {list[0].fd, static_cast<short>(list[0].kind == HytFdRead ? POLLIN : POLLOUT),
                      0};
      // ok holds only when the descriptor became ready; a timeout (0) or an error (-1) fails the
      // wait.
      ok = poll(&ready, 1, 5000) == 1;
    }
  }
  // The caller owns the list, and it is freed here on each path past the null check.
  delete[] list;
  return ok;
}

HytOutcome hytExchange(Hyt& hyt, const std::string& url, const std::string& body, int piece,
                       int readSize, HytAttrs* given) {
  HytOutcome out;
  auto failed = [&out, &hyt] {
    out.failure = hyt.failureText();
    return out;
  };
  HytAttrs own(nullptr);
  HytAttrs& attrs = given ? *given : own;
  if (!given && !body.empty()) {
    attrs.StoreHeader(HytContentType, "application/x-zelvion");
    attrs.StoreHeader(HytContentLength, static_cast<long>(body.size()));
  }
  const char* method = body.empty() ? "GET" : "POST";
  // An open that is still in progress counts as started; the loop below waits before each write.
  if (hyt.Open(url.c_str(), &attrs, method, 0) != 0 && hyt.ioState != HytIoInProgress) {
    return failed();
  }
  size_t sent = 0;
  while (sent < body.size()) {
    if (!hytWait(hyt)) return out;
    int chunk = static_cast<int>(std::min<size_t>(piece, body.size() - sent));
    int n = hyt.writeBody(body.data() + sent, chunk);
    if (n < 0 && hyt.ioState != HytIoInProgress) {
      return failed();
    }
    if (n > 0) sent += static_cast<size_t>(n);
  }
  // The same attrs object takes the reply, so the request headers are cleared first; readHeaders
  // returns 0 once the head is complete.
  attrs.Clear();
  for (;;) {
    int n = hyt.readHeaders(&attrs);
    if (n == 0) break;
    if (n < 0 && hyt.ioState != HytIoInProgress) {
      return failed();
    }
    if (!hytWait(hyt)) return out;
  }
  char* text = nullptr;
  if (attrs.FindHeader(HytTransportError, text) == 0) {
    out.replyError = text;
    free(text);
    return failed();
  }
  attrs.FindHeader(HytReplyStatus, out.status);
  if (attrs.FindHeader(HytContentLength, out.length) != 0) out.length = -1;
  std::string buffer(static_cast<size_t>(readSize), '\0');
  for (;;) {
    int n = hyt.readBody(&buffer[0], readSize);
    if (n == 0) break;
    if (n > 0) {
      out.body.append(buffer.data(), static_cast<size_t>(n));
    } else if (hyt.ioState != HytIoInProgress) {
      return failed();
    }
    if (!hytWait(hyt)) return out;
  }
  hyt.closeExchange();
  out.ok = true;
  return out;
}

std::string patternBytes(size_t count) {
  std::string text(count, '\0');
  // Each byte is i*7 plus one more for every 251 bytes, modulo 256; byte 251, for example, is
  // (1757 + 1) & 0xff = 222.
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return text;
}
