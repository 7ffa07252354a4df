/*
 * Builds the scripts that a LoopbackServer plays. The factories render a full HTTP/1.1 reply into
 * a single Send step, and the chained methods add steps or set how the reply is written. Steps are
 * only recorded here; the server plays them.
 */
#include "tests/support/LoopbackReply.h"

#include <strings.h>

#include <cstdio>

namespace {

// Unknown codes get the reason "Status", so every code still yields a well-formed status line.
const char* reasonFor(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// A case-insensitive prefix match, so a field such as "content-length: 3" counts and status adds
// no second length.
bool framesBody(const std::vector<std::string>& fields) {
  for (const std::string& field : fields) {
    if (strncasecmp(field.c_str(), "Content-Length:", 15) == 0 ||
        strncasecmp(field.c_str(), "Transfer-Encoding:", 18) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string LoopbackReply::head(int code, const std::vector<std::string>& fields) {
  std::string text = "HTTP/1.1 " + std::to_string(code) + " " + reasonFor(code) + "\r\n";
  for (const std::string& field : fields) text += field + "\r\n";
  return text + "\r\n";
}

LoopbackReply LoopbackReply::status(int code, const std::string& body,
                                    const std::vector<std::string>& fields) {
  std::vector<std::string> all = fields;
  // For example, status(404, "gone") gets "Content-Length: 4".
  if (!framesBody(fields)) all.push_back("Content-Length: " + std::to_string(body.size()));
  LoopbackReply reply;
  reply.send(head(code, all) + body);
  return reply;
}

std::string LoopbackReply::chunkedBody(const std::string& body, size_t chunk) {
  std::string text;
  // For a 10-byte body and a chunk of 4, this writes pieces of 4, 4 and 2 bytes, then the zero
  // chunk; an empty body gives only the zero chunk.
  for (size_t at = 0; at < body.size(); at += chunk) {
    std::string piece = body.substr(at, chunk);
    char size[32];
    // Chunk sizes are hexadecimal, so a 26-byte piece is announced as "1a".
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    text += size + piece + "\r\n";
  }
  return text + "0\r\n\r\n";
}

LoopbackReply LoopbackReply::chunked(int code, const std::string& body, size_t chunk,
                                     const std::vector<std::string>& fields) {
  std::vector<std::string> all = fields;
  // Added every time; a caller's field that also frames the body is kept beside it.
  all.push_back("Transfer-Encoding: chunked");
  LoopbackReply reply;
  reply.send(head(code, all) + chunkedBody(body, chunk));
  return reply;
}

LoopbackReply& LoopbackReply::send(const std::string& bytes) {
  script.push_back({Step::Send, bytes, 0});
  return *this;
}

LoopbackReply& LoopbackReply::delay(int millis) {
  script.push_back({Step::Delay, "", millis});
  return *this;
}

LoopbackReply& LoopbackReply::drop() {
  script.push_back({Step::Drop, "", 0});
  return *this;
}

LoopbackReply& LoopbackReply::reset() {
  script.push_back({Step::Reset, "", 0});
  return *this;
}

LoopbackReply& LoopbackReply::hang() {
  script.push_back({Step::Hang, "", 0});
  return *this;
}

LoopbackReply& LoopbackReply::inPieces(size_t size) {
  // Zero, the default, means each Send step goes out in writes as large as the socket accepts.
  piece = size;
  return *this;
}

LoopbackReply& LoopbackReply::atOnce() {
  // The server then parses and records the request only after the script has run, from whatever
  // arrived in the meantime.
  waitForRequest = false;
  return *this;
}
