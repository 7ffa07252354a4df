// The script a LoopbackServer plays on one connection: writes, pauses, and how
// the connection ends. Built with chained calls:
//
//   LoopbackReply::ok("hello")                          200, Content-Length
//   LoopbackReply::status(404, "gone", {"X-A: 1"})      any status, extra fields
//   LoopbackReply::chunked(200, body, 7)                chunked, 7-byte chunks
//   LoopbackReply().send("HTTP/1.1 200 OK\r\n").delay(50).send("\r\nrest").drop()
//   LoopbackReply::ok(body).inPieces(1)                 every write one byte long
//
// A plain value: copies freely. By default the server reads the whole request
// before the first step; atOnce() makes it start at once.
#ifndef ZV_TESTS_SUPPORT_LOOPBACKREPLY_H
#define ZV_TESTS_SUPPORT_LOOPBACKREPLY_H

#include <string>
#include <vector>

class LoopbackReply {
 public:
  struct Step {
    enum Kind { Send, Delay, Drop, Reset, Hang } kind;
    std::string bytes;  // Send
    int millis;         // Delay
  };

  // A complete reply: status line, `fields` ("Name: value", no line end),
  // then Content-Length (unless a field frames the body) and the body.
  static LoopbackReply status(int code, const std::string& body,
                              const std::vector<std::string>& fields = {});
  static LoopbackReply ok(const std::string& body) { return status(200, body); }
  // A chunked reply; `chunk` bytes per chunk, the last one possibly shorter.
  static LoopbackReply chunked(int code, const std::string& body, size_t chunk,
                               const std::vector<std::string>& fields = {});
  // The status line and fields, ending with the empty line.
  static std::string head(int code, const std::vector<std::string>& fields = {});
  // `body` in chunked encoding, with the final zero chunk.
  static std::string chunkedBody(const std::string& body, size_t chunk);

  LoopbackReply& send(const std::string& bytes);
  LoopbackReply& delay(int millis);
  // Closes the connection here (the steps after it are not played). Without
  // drop, reset or hang the server closes after the last step.
  LoopbackReply& drop();
  // Ends the connection with a TCP reset.
  LoopbackReply& reset();
  // Keeps the connection open, discarding what arrives, until the client
  // closes it or the server is destroyed.
  LoopbackReply& hang();
  // Splits every Send step into writes of at most `piece` bytes, each sent
  // as its own segment (TCP_NODELAY). A reader may still get several at once;
  // add delay() steps where a test needs the pieces to arrive apart.
  LoopbackReply& inPieces(size_t piece);
  // Plays the script without waiting for the request.
  LoopbackReply& atOnce();

  const std::vector<Step>& steps() const { return script; }
  size_t pieceSize() const { return piece; }
  bool waitsForRequest() const { return waitForRequest; }

 private:
  std::vector<Step> script;
  size_t piece = 0;
  bool waitForRequest = true;
};

#endif
