/*
 * Parses an HTTP/1.x reply fed in pieces split anywhere. parseHead copies bytes into the object's
 * head buffer until a blank line, then finishHead checks the status line and fields and either
 * restarts for an interim 1xx head or settles the body framing. parseBody then returns the body's
 * own bytes, counting down a Content-Length, decoding chunks byte by byte through a small state
 * machine, or passing everything through until endOfInput. Every failure goes through fail, which
 * sets the sticky Failed state. parseBody does nothing outside InBody, so the head must be
 * finished first.
 */
#include "transport/HytReplyParser.h"

#include <strings.h>

#include <climits>
#include <cstring>

namespace {

// The longest chunk-size line (size and extensions) taken before giving up.
const size_t maxChunkLine = 4096;

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The NUL test is needed because strchr finds the terminator of its set, so '\0' would otherwise
  // count as a token character.
  return c != '\0' && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only spaces and tabs are trimmed, by moving the start pointer and shrinking the length; nothing
// is written.
void trim(const char*& text, size_t& length) {
  while (length > 0 && isBlank(*text)) {
    ++text;
    --length;
  }
  while (length > 0 && isBlank(text[length - 1])) --length;
}

// Comparing lengths first keeps a prefix or a longer name from matching; case is ignored.
bool sameName(const char* name, size_t length, const char* expected) {
  return strlen(expected) == length && strncasecmp(name, expected, length) == 0;
}

// Hands each item of a comma-separated field value, blanks trimmed, to
// `take`; stops at the first item it refuses.
template <typename Take>
bool eachListItem(const char* value, size_t length, Take take) {
  // Running up to at == length makes an empty value yield one empty item and a trailing comma an
  // empty last item, so each taker decides about empty items; "5, 5" yields "5" and "5".
  for (size_t at = 0; at <= length;) {
    size_t end = at;
    while (end < length && value[end] != ',') ++end;
    const char* item = value + at;
    size_t itemLength = end - at;
    trim(item, itemLength);
    if (!take(item, itemLength)) return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

HytReplyParser::HytReplyParser(bool noBody)
    : current(InHead),
      headOnly(noBody),
      headLength(0),
      lineStart(0),
      headTotal(0),
      statusCode(0),
      version{},
      announced(-1),
      chunked(false),
      remaining(0),
      bodyBytes(0),
      chunkState(Size),
      sizeDigits(0),
      lineBytes(0),
      trailerBytes(0),
      lastWasCR(false),
      why("") {}

// Every caller passes a string literal, so keeping the pointer is enough.
void HytReplyParser::fail(const char* text) {
  current = Failed;
  why = text;
}

size_t HytReplyParser::parseHead(const char* data, size_t length) {
  size_t used = 0;
  while (current == InHead && used < length) {
    // The limit is checked before storing and headTotal survives interim heads, so headLength,
    // never above headTotal, stays inside head[].
    if (headTotal >= maxHead) {
      fail("reply head larger than 65536 bytes");
      break;
    }
    char c = data[used++];
    head[headLength++] = c;
    ++headTotal;
    if (c == '\0') {
      fail("NUL byte in reply head");
      break;
    }
    if (c != '\n') continue;
    size_t lineLength = headLength - 1 - lineStart;
    // A line holding nothing or a lone CR ends the head; its newline stays in head[], so
    // finishHead finds a newline after every line.
    if (lineLength == 0 || (lineLength == 1 && head[lineStart] == '\r')) {
      finishHead();
    } else {
      lineStart = headLength;
    }
  }
  return used;
}

bool HytReplyParser::parseStatusLine(const char* line, size_t length) {
  // HTTP/1.x SP 3DIGIT [SP reason]; a missing space before an empty reason
  // is common enough to accept.
  if (length < 12 || strncmp(line, "HTTP/1.", 7) != 0 || line[7] < '0' || line[7] > '9' ||
      line[8] != ' ') {
    return false;
  }
  // "HTTP/1.1 404 Not Found" gives 404; "HTTP/1.1 200" of exactly 12 bytes is taken; "HTTP/2 200"
  // fails at the prefix.
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    code = code * 10 + (line[i] - '0');
  }
  if (code < 100 || code > 599 || (length > 12 && line[12] != ' ')) return false;
  statusCode = code;
  return true;
}

bool HytReplyParser::takeContentLength(const char* value, size_t length) {
  // A list of equal values ("5, 5") is what some proxies make of repeated
  // fields; anything else is ambiguous framing.
  return eachListItem(value, length, [this](const char* item, size_t itemLength) {
    // At most 18 digits keep the number below LLONG_MAX, so the loop cannot overflow; an empty
    // item, as from "5,", is refused.
    if (itemLength == 0 || itemLength > 18) {
      fail("bad Content-Length in reply");
      return false;
    }
    long long number = 0;
    for (size_t i = 0; i < itemLength; ++i) {
      if (item[i] < '0' || item[i] > '9') {
        fail("bad Content-Length in reply");
        return false;
      }
      number = number * 10 + (item[i] - '0');
    }
    // announced is reset per head, so this compares earlier items and earlier Content-Length
    // fields of the same head: "5, 5" keeps 5, "5, 6" fails.
    if (announced >= 0 && announced != number) {
      fail("conflicting Content-Length values in reply");
      return false;
    }
    announced = number;
    return true;
  });
}

bool HytReplyParser::takeTransferEncoding(const char* value, size_t length) {
  return eachListItem(value, length, [this](const char* item, size_t itemLength) {
    // Empty items are skipped, so an empty value leaves the reply unchunked; a second "chunked",
    // in this field or another, fails on the chunked check.
    if (itemLength == 0) return true;
    // Only chunked is asked for (no TE field is sent); another coding would
    // hand the caller bytes it cannot read.
    if (chunked || !sameName(item, itemLength, "chunked")) {
      fail("unsupported Transfer-Encoding in reply");
      return false;
    }
    chunked = true;
    return true;
  });
}

bool HytReplyParser::takeField(const char* name, size_t nameLength, const char* value,
                               size_t valueLength) {
  // Unknown fields are ignored and never fail the head.
  if (sameName(name, nameLength, "Content-Length")) return takeContentLength(value, valueLength);
  if (sameName(name, nameLength, "Transfer-Encoding")) {
    return takeTransferEncoding(value, valueLength);
  }
  if (sameName(name, nameLength, "Content-Version")) takeContentVersion(value, valueLength);
  return true;
}

void HytReplyParser::takeContentVersion(const char* value, size_t length) {
  // Informational only: a value that does not fit is dropped, not a failure.
  if (length >= maxVersion) return;
  memcpy(version, value, length);
  version[length] = '\0';
}

void HytReplyParser::finishHead() {
  // The head always ends in a newline, so the scans for '\n' stop inside head[].
  size_t statusEnd = 0;
  while (head[statusEnd] != '\n') ++statusEnd;
  // A folded field line continues the previous value; the fold reads as a
  // space. The status line cannot be folded.
  for (size_t i = statusEnd; i + 1 < headLength; ++i) {
    // "X: a\r\n b" becomes "X: a   b" in place, so the line loop below reads one field.
    if (head[i] != '\n' || !isBlank(head[i + 1])) continue;
    // A blank right after the status line's newline would fold into the status line, which is
    // refused.
    if (i == statusEnd) {
      fail("bad header line in reply");
      return;
    }
    head[i] = ' ';
    if (head[i - 1] == '\r') head[i - 1] = ' ';
  }

  size_t statusLength = statusEnd;
  if (statusLength > 0 && head[statusLength - 1] == '\r') --statusLength;
  // Reset per head so that nothing an interim 1xx head said carries into the final one.
  announced = -1;
  chunked = false;
  version[0] = '\0';
  if (!parseStatusLine(head, statusLength)) {
    fail("bad status line in reply (not HTTP/1.x)");
    return;
  }

  size_t at = statusEnd + 1;
  while (at < headLength) {
    size_t end = at;
    while (head[end] != '\n') ++end;
    size_t lineLength = end - at;
    if (lineLength > 0 && head[end - 1] == '\r') --lineLength;
    if (lineLength == 0) break;
    const char* line = head + at;
    size_t colon = 0;
    while (colon < lineLength && isTokenChar(line[colon])) ++colon;
    if (colon == 0 || colon == lineLength || line[colon] != ':') {
      fail("bad header line in reply");
      return;
    }
    const char* value = line + colon + 1;
    size_t valueLength = lineLength - colon - 1;
    trim(value, valueLength);
    if (!takeField(line, colon, value, valueLength)) return;
    at = end + 1;
  }

  if (statusCode / 100 == 1) {
    if (statusCode == 101) {
      fail("reply switches protocols (101) without being asked");
      return;
    }
    // The interim head is dropped and parsing goes on in InHead with the following bytes;
    // headTotal keeps counting, so all heads share one size limit.
    headLength = 0;
    lineStart = 0;
    return;
  }
  // With chunked framing a Content-Length is ignored and contentLength() reports -1.
  if (chunked) announced = -1;
  // A HEAD request, a 204 and a 304 carry no body whatever length they announce.
  if (headOnly || statusCode == 204 || statusCode == 304) {
    current = Done;
  } else if (announced >= 0) {
    remaining = announced;
    current = announced == 0 ? Done : InBody;
  } else {
    current = InBody;
  }
}

size_t HytReplyParser::parseBody(const char* data, size_t length, char* out, size_t room,
                                 size_t& produced) {
  produced = 0;
  if (current != InBody) return 0;
  if (chunked) return parseChunked(data, length, out, room, produced);
  size_t n = length < room ? length : room;
  // remaining 10, 100 bytes given, room 4096: n is 10, the state becomes Done and 90 bytes stay
  // unconsumed for the caller.
  if (!closeDelimited() && static_cast<long long>(n) > remaining) {
    n = static_cast<size_t>(remaining);
  }
  // memmove, because out may be data itself.
  memmove(out, data, n);
  produced = n;
  bodyBytes += static_cast<long long>(n);
  if (!closeDelimited()) {
    remaining -= static_cast<long long>(n);
    if (remaining == 0) current = Done;
  }
  return n;
}

size_t HytReplyParser::parseChunked(const char* data, size_t length, char* out, size_t room,
                                    size_t& produced) {
  size_t used = 0;
  while (current == InBody && used < length) {
    char c = data[used];
    if (chunkState == Data) {
      // A data run is capped by the input left, the room left in out and the chunk's remaining
      // bytes; n is 0 only when out is full, ending this call.
      size_t n = length - used;
      if (n > room - produced) n = room - produced;
      if (static_cast<long long>(n) > remaining) n = static_cast<size_t>(remaining);
      if (n == 0) break;
      memmove(out + produced, data + used, n);
      produced += n;
      used += n;
      bodyBytes += static_cast<long long>(n);
      remaining -= static_cast<long long>(n);
      // The chunk's data must be followed by CRLF or a bare LF, checked in DataCR and DataLF.
      if (remaining == 0) chunkState = DataCR;
      continue;
    }
    ++used;
    bool sizeLineEnds = false;
    switch (chunkState) {
      case Size: {
        int digit = hexValue(c);
        // lineBytes counts digits and extension bytes of one size line together, so either running
        // past 4096 fails.
        if (++lineBytes > maxChunkLine) {
          fail("chunk size line too long in reply body");
        } else if (digit >= 0) {
          // Checking before multiplying keeps remaining * 16 + digit within a long long; "1A"
          // gives 26.
          if (remaining > (LLONG_MAX >> 4)) {
            fail("chunk size too large in reply body");
          } else {
            remaining = remaining * 16 + digit;
            ++sizeDigits;
          }
        } else if (sizeDigits == 0) {
          fail("bad chunk size in reply body");
        } else if (c == ';' || isBlank(c)) {
          chunkState = Extension;
        } else if (c == '\r') {
          chunkState = SizeLF;
        } else if (c == '\n') {
          sizeLineEnds = true;
        } else {
          fail("bad chunk size in reply body");
        }
        break;
      }
      case Extension:
        if (c == '\r') {
          chunkState = SizeLF;
        } else if (c == '\n') {
          sizeLineEnds = true;
        } else if (++lineBytes > maxChunkLine) {
          fail("chunk size line too long in reply body");
        }
        break;
      case SizeLF:
        if (c == '\n') {
          sizeLineEnds = true;
        } else {
          fail("bad chunk size in reply body");
        }
        break;
      case DataCR:
        if (c == '\r') {
          chunkState = DataLF;
        } else if (c == '\n') {
          chunkState = Size;
        } else {
          fail("bad chunk end in reply body");
        }
        break;
      case DataLF:
        if (c == '\n') {
          chunkState = Size;
        } else {
          fail("bad chunk end in reply body");
        }
        break;
      case Trailer:
        if (++trailerBytes > maxHead) {
          fail("chunked trailer larger than 65536 bytes");
        } else if (c == '\n') {
          // A trailer line holding nothing or a lone CR ends the reply; other trailer lines are
          // skipped unread.
          if (lineBytes == 0 || (lineBytes == 1 && lastWasCR)) current = Done;
          lineBytes = 0;
          lastWasCR = false;
        } else {
          ++lineBytes;
          lastWasCR = c == '\r';
        }
        break;
      case Data:
        break;
    }
    if (sizeLineEnds) {
      // A zero size ends the chunks and leads to the trailer; otherwise remaining holds the chunk
      // length for Data.
      chunkState = remaining == 0 ? Trailer : Data;
      sizeDigits = 0;
      lineBytes = 0;
      lastWasCR = false;
    }
  }
  return used;
}

void HytReplyParser::endOfInput() {
  // Done and Failed are left as they are; headTotal tells a server that sent nothing from one that
  // stopped midway.
  if (current == InHead) {
    fail(headTotal == 0 ? "connection closed without a reply"
                        : "connection closed before the reply head was complete");
  } else if (current == InBody) {
    // A body with neither length nor chunking ends exactly when the connection closes, so the
    // close completes it.
    if (closeDelimited()) {
      current = Done;
    } else {
      fail(chunked ? "connection closed inside the chunked reply body"
                   : "connection closed before the end of the reply body");
    }
  }
}
