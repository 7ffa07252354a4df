// Incremental parser of one HTTP/1.x reply read off the network: the head
// (status line and fields, interim 1xx heads skipped) and then the body
// framing (Content-Length, chunked, or delimited by the connection's end).
//
// Takes (buffer, length) pieces split anywhere and reports how many bytes it
// consumed. Done and Failed are end states that stick; error() says why it
// failed. Holds the head in a fixed 64 KiB buffer inside the object and
// allocates nothing. Internal to the transport.
#ifndef ZV_TRANSPORT_HYTREPLYPARSER_H
#define ZV_TRANSPORT_HYTREPLYPARSER_H

#include <cstddef>

class HytReplyParser {
 public:
  enum State { InHead, InBody, Done, Failed };
  // Heads (interim ones included) together may not exceed this.
  static const size_t maxHead = 65536;

  // `noBody`: the request was HEAD, so no reply carries a body.
  explicit HytReplyParser(bool noBody);
  HytReplyParser(const HytReplyParser&) = delete;
  HytReplyParser& operator=(const HytReplyParser&) = delete;

  // Consumes head bytes and stops right after the final head, leaving the
  // state InBody, Done (no body) or Failed. Consumes nothing in other states.
  size_t parseHead(const char* data, size_t length);
  // Consumes body bytes and copies the body's own bytes to `out` (at most
  // `room`), counting them in `produced`. `out` may be `data` itself: the
  // body is decoded in place. Consumes nothing once Done or Failed.
  size_t parseBody(const char* data, size_t length, char* out, size_t room, size_t& produced);
  // The connection has ended: a close-delimited body is Done, any other
  // unfinished reply Failed.
  void endOfInput();

  State state() const { return current; }
  int status() const { return statusCode; }
  // The length the final head announced, -1 when none (or chunked).
  long long contentLength() const { return announced; }
  // The final head's Content-Version value (RFC 2068: which version of the
  // resource the body is); "" when it has none or one too long to keep.
  const char* contentVersion() const { return version; }
  // Body bytes delivered so far.
  long long delivered() const { return bodyBytes; }
  // "" unless Failed.
  const char* error() const { return why; }

 private:
  enum Chunk { Size, Extension, SizeLF, Data, DataCR, DataLF, Trailer };

  // Neither chunked nor announced: the body runs until the connection ends.
  bool closeDelimited() const { return !chunked && announced < 0; }
  void fail(const char* text);
  void finishHead();
  bool parseStatusLine(const char* line, size_t length);
  bool takeField(const char* name, size_t nameLength, const char* value, size_t valueLength);
  bool takeContentLength(const char* value, size_t length);
  bool takeTransferEncoding(const char* value, size_t length);
  void takeContentVersion(const char* value, size_t length);
  size_t parseChunked(const char* data, size_t length, char* out, size_t room, size_t& produced);

  State current;
  bool headOnly;
  char head[maxHead];
  size_t headLength;  // bytes of the head being read
  size_t lineStart;   // where its current line begins
  size_t headTotal;   // bytes of all heads so far

  static constexpr size_t maxVersion = 64;
  int statusCode;
  char version[maxVersion];
  long long announced;
  bool chunked;
  long long remaining;  // of the Content-Length body or the current chunk
  long long bodyBytes;

  Chunk chunkState;
  int sizeDigits;
  size_t lineBytes;  // of the chunk-size line or the trailer line so far
  size_t trailerBytes;
  bool lastWasCR;

  const char* why;
};

#endif
