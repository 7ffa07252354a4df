// The reply parser on its own: every framing, replies split at every byte,
// malformed replies, and end states that stick.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "transport/HytReplyParser.h"

namespace {

// What feed() saw after the last piece: the parser's end state and results, plus all decoded body
// bytes joined together.
struct Parsed {
  HytReplyParser::State state;
  int status;
  long long length;
  std::string body;
  std::string error;
};

// Feeds `pieces` the way the transport does: head bytes first, the rest of a
// piece to the body, decoding into `out` with `room` bytes, optionally in
// place; `closed` reports the connection's end afterwards.
Parsed feed(const std::vector<std::string>& pieces, bool closed, size_t room = 8191,
            bool inPlace = false, bool headRequest = false) {
  // A fresh parser for each call, so each case starts in InHead.
  auto parser = std::make_unique<HytReplyParser>(headRequest);
  Parsed result;
  for (const std::string& piece : pieces) {
    std::string data = piece;
    size_t at = 0;
    // While the head is incomplete, bytes go to parseHead first; `used` says where the head ended,
    // so the rest of the same piece feeds the body.
    if (parser->state() == HytReplyParser::InHead) {
      size_t used = parser->parseHead(data.data(), data.size());
      EXPECT_LE(used, data.size());
      at = used;
    }
    // Body bytes are decoded in windows of `room` bytes until the piece is used up or the parser
    // leaves InBody for Done or Failed.
    while (at < data.size() && parser->state() == HytReplyParser::InBody) {
      std::string out(room, '\0');
      size_t produced = 0;
      size_t used;
      if (inPlace) {
        // In place, output is written over the input it came from; this works only because
        // produced never exceeds used, as checked below.
        used = parser->parseBody(&data[at], data.size() - at, &data[at], room, produced);
        result.body.append(&data[at], produced);
      } else {
        used = parser->parseBody(&data[at], data.size() - at, &out[0], room, produced);
        result.body.append(out.data(), produced);
      }
      EXPECT_LE(produced, room);
      EXPECT_LE(produced, used);
      // A call that consumes nothing would repeat forever, so the rest of the piece is dropped.
      if (used == 0) break;
      at += used;
    }
  }
  // Only close-delimited replies and the cut-short cases need the end of input to reach their
  // final state.
  if (closed) parser->endOfInput();
  result.state = parser->state();
  result.status = parser->status();
  result.length = parser->contentLength();
  result.error = parser->error();
  return result;
}

// `reply` as pieces of one byte each.
std::vector<std::string> byteByByte(const std::string& reply) {
  std::vector<std::string> pieces;
  for (char byte : reply) pieces.push_back(std::string(1, byte));
  return pieces;
}

// A reply the parser must accept, with the results it must give; length is -1 when no
// Content-Length counts.
struct Case {
  const char* name;
  std::string reply;
  bool closed;  // the server closes after the reply
  int status;
  long long length;
  std::string body;
};

const std::vector<Case>& goodReplies() {
  // Equal repeated Content-Length values are accepted. Chunked framing ignores Content-Length and
  // reports -1. Interim 1xx heads are skipped on the way to the 404. A 204 keeps its declared 7
  // yet has no body. The binary reply needs its explicit size of 42 (17 for the status line, 19
  // for the length line, 2 for the blank line and 4 for the body) because of the NUL.
  static const std::vector<Case> cases = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, 5,
       "hello"},
      {"content length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, 0, ""},
      {"repeated equal lengths",
       "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\nContent-length: 3\r\n\r\nabc", false, 200, 3,
       "abc"},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n1\r\n \r\n0\r\n\r\n",
       false, 200, -1, "hello "},
      {"chunked with extensions, trailer, hex sizes",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n"
       "A;name=\"v\"\r\n0123456789\r\n00b \r\nabcdefghijk\r\n0\r\nX-Sum: 1\r\n\r\n",
       false, 200, -1, "0123456789abcdefghijk"},
      {"chunked wins over content length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false, 200, -1, "ok"},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, 200, 2, "ok"},
      {"chunked with bare line feeds",
       "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", false, 200, -1, "abc"},
      {"close delimited", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil the end\r\n", true, 200, -1,
       "until the end\r\n"},
      {"interim replies skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope",
       false, 404, 4, "nope"},
      {"no reason phrase", "HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx", false, 200, 1, "x"},
      {"empty reason phrase", "HTTP/1.1 500 \r\nContent-Length: 1\r\n\r\nx", false, 500, 1, "x"},
      {"folded field", "HTTP/1.1 200 OK\r\nX-Long: a\r\n  b\r\nContent-Length:1\r\n\r\nx", false,
       200, 1, "x"},
      {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false, 204, 7,
       ""},
      {"no body for 304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, 304, -1, ""},
      {"binary body", std::string("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\0\r\n\xff", 42),
       false, 200, 4, std::string("\0\r\n\xff", 4)},
  };
  return cases;
}

// A good reply ends Done with an empty error text.
void expectParsed(const Parsed& got, const Case& c) {
  EXPECT_EQ(got.state, HytReplyParser::Done) << got.error;
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(got.length, c.length);
  EXPECT_EQ(got.body, c.body);
  EXPECT_STREQ(got.error.c_str(), "");
}

}  // namespace

TEST(HytReplyParser, ParsesWholeReplies) {
  for (const Case& c : goodReplies()) {
    SCOPED_TRACE(c.name);
    expectParsed(feed({c.reply}, c.closed), c);
  }
}

TEST(HytReplyParser, SameResultAtEverySplitPoint) {
  for (const Case& c : goodReplies()) {
    // Splits run from 0 to the full size, so one of the two pieces may be empty; that makes
    // reply.size() + 1 runs per case.
    for (size_t split = 0; split <= c.reply.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + " split at " + std::to_string(split));
      expectParsed(feed({c.reply.substr(0, split), c.reply.substr(split)}, c.closed), c);
    }
  }
}

TEST(HytReplyParser, SameResultByteByByteInTinyRoomAndInPlace) {
  for (const Case& c : goodReplies()) {
    SCOPED_TRACE(c.name);
    // First byte by byte, then with a one-byte output window, then with a three-byte window
    // decoding in place.
    expectParsed(feed(byteByByte(c.reply), c.closed), c);
    expectParsed(feed({c.reply}, c.closed, 1), c);
    expectParsed(feed({c.reply}, c.closed, 3, true), c);
  }
}

TEST(HytReplyParser, HeadRequestHasNoBody) {
  // The last argument marks a HEAD request: the parser is Done right after the head, though
  // Content-Length still reads 50.
  Parsed got = feed({"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n"}, false, 8191, false, true);
  EXPECT_EQ(got.state, HytReplyParser::Done);
  EXPECT_EQ(got.length, 50);
}

TEST(HytReplyParser, StopsConsumingAtTheEndOfTheHead) {
  HytReplyParser parser(false);
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcEXTRA";
  // parseHead stops right after the blank line, leaving the body and the extra bytes unread.
  size_t used = parser.parseHead(reply.data(), reply.size());
  EXPECT_EQ(reply.substr(used), "abcEXTRA");
  char out[16];
  size_t produced = 0;
  // Only the 3 declared bytes are consumed, and EXTRA stays with the caller.
  EXPECT_EQ(parser.parseBody(reply.data() + used, reply.size() - used, out, sizeof out, produced),
            3u);
  EXPECT_EQ(std::string(out, produced), "abc");
  EXPECT_EQ(parser.state(), HytReplyParser::Done);
  // Once the parser is Done, more input is refused and produced is set to 0.
  EXPECT_EQ(parser.parseBody("more", 4, out, sizeof out, produced), 0u);
  EXPECT_EQ(produced, 0u);
}

TEST(HytReplyParser, RejectsMalformedReplies) {
  // A field value as long as the head limit, so any head holding it is over that limit.
  const std::string big(HytReplyParser::maxHead, 'a');
  const struct {
    std::string reply;
    const char* error;
  } cases[] = {
      {"hello world\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"HTTP/2 200 OK\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"HTTP/1.1 20 OK\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"HTTP/1.1 200OK\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"HTTP/1.1 099 Low\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"HTTP/1.1 600 High\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"HTTP/1.1 999 High\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {"http/1.1 200 OK\r\n\r\n", "bad status line in reply (not HTTP/1.x)"},
      {std::string("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27), "NUL byte in reply head"},
      {"HTTP/1.1 200 OK\r\nno colon here\r\n\r\n", "bad header line in reply"},
      {"HTTP/1.1 200 OK\r\nName : v\r\n\r\n", "bad header line in reply"},
      {"HTTP/1.1 200 OK\r\n: v\r\n\r\n", "bad header line in reply"},
      {"HTTP/1.1 200 OK\r\n folded: v\r\n\r\n", "bad header line in reply"},
      {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", "bad Content-Length in reply"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "bad Content-Length in reply"},
      {"HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", "bad Content-Length in reply"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1 2\r\n\r\n", "bad Content-Length in reply"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234567890123456789\r\n\r\n",
       "bad Content-Length in reply"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\n",
       "conflicting Content-Length values in reply"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
       "conflicting Content-Length values in reply"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "unsupported Transfer-Encoding in reply"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       "unsupported Transfer-Encoding in reply"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\n",
       "reply switches protocols (101) without being asked"},
      {"HTTP/1.1 200 OK\r\nX: " + big, "reply head larger than 65536 bytes"},
      {"HTTP/1.1 100 Continue\r\nX: " + big.substr(30000) +
           "\r\n\r\nHTTP/1.1 200 OK\r\nX: " + big.substr(30000) + "\r\n\r\n",
       "reply head larger than 65536 bytes"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "bad chunk size in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", "bad chunk size in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\rX", "bad chunk size in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n",
       "bad chunk end in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\rX",
       "bad chunk end in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       "chunk size too large in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + big.substr(0, 5000),
       "chunk size line too long in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '0'),
       "chunk size line too long in reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + big,
       "chunked trailer larger than 65536 bytes"},
  };
  // Each case must fail the same way whether it is given whole with the connection open, or byte
  // by byte followed by a close: the error comes from the bytes, and a later close does not
  // replace it. The NUL reply is 27 bytes (17 for the status line, 4 for "X: a", the NUL, then 5
  // more). In the interim case, each head is shorter than the limit but the two together exceed
  // it, so interim heads count toward the limit. Chunk size 10000000000000000 in hex is 2^64.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 80));
    Parsed whole = feed({c.reply}, false);
    EXPECT_EQ(whole.state, HytReplyParser::Failed);
    EXPECT_EQ(whole.error, c.error);
    Parsed bytewise = feed(byteByByte(c.reply), true);
    EXPECT_EQ(bytewise.state, HytReplyParser::Failed);
    EXPECT_EQ(bytewise.error, c.error);
  }
}

// Each place where the data stops has its own message; a chunked body that ends after the last
// chunk's size line, before the blank line, still counts as inside the body.
TEST(HytReplyParser, ConnectionEndCutsRepliesShort) {
  const struct {
    std::string reply;
    const char* error;
  } cases[] = {
      {"", "connection closed without a reply"},
      {"HTTP/1.1 200 OK\r\nContent-Le", "connection closed before the reply head was complete"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
       "connection closed before the end of the reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       "connection closed inside the chunked reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       "connection closed inside the chunked reply body"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n",
       "connection closed inside the chunked reply body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Parsed got = feed({c.reply}, true);
    EXPECT_EQ(got.state, HytReplyParser::Failed);
    EXPECT_EQ(got.error, c.error);
  }
}

// Failed and Done are final: later parseHead and parseBody calls consume nothing, and endOfInput
// changes neither the state nor the first error.
TEST(HytReplyParser, EndStatesStick) {
  HytReplyParser failed(false);
  std::string garbage = "garbage\r\n\r\n";
  failed.parseHead(garbage.data(), garbage.size());
  ASSERT_EQ(failed.state(), HytReplyParser::Failed);
  std::string good = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx";
  EXPECT_EQ(failed.parseHead(good.data(), good.size()), 0u);
  char out[8];
  size_t produced = 7;
  // produced starts at 7 to show that the call resets it to 0.
  EXPECT_EQ(failed.parseBody("x", 1, out, sizeof out, produced), 0u);
  EXPECT_EQ(produced, 0u);
  failed.endOfInput();
  EXPECT_EQ(failed.state(), HytReplyParser::Failed);
  EXPECT_STREQ(failed.error(), "bad status line in reply (not HTTP/1.x)");

  HytReplyParser done(false);
  size_t used = done.parseHead(good.data(), good.size());
  done.parseBody(good.data() + used, good.size() - used, out, sizeof out, produced);
  ASSERT_EQ(done.state(), HytReplyParser::Done);
  done.endOfInput();
  EXPECT_EQ(done.state(), HytReplyParser::Done);
  EXPECT_EQ(done.parseHead(good.data(), good.size()), 0u);
}

// Content-Version is read from the final head only. The name matches in any case, blanks around
// the value are trimmed, and a 64-byte value is dropped while a 63-byte one is kept.
TEST(HytReplyParser, KeepsTheFinalHeadsContentVersion) {
  struct Case {
    const char* name;
    std::string reply;
    std::string version;
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nContent-Version: 1.3\r\nContent-Length: 1\r\n\r\nx", "1.3"},
      {"any case, blanks trimmed", "HTTP/1.1 200 OK\r\ncontent-version:   1.10 \r\n\r\n", "1.10"},
      {"absent", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
      {"an interim head's is forgotten",
       "HTTP/1.1 100 Continue\r\nContent-Version: 1.1\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", ""},
      {"too long to keep",
       "HTTP/1.1 200 OK\r\nContent-Version: " + std::string(64, '9') + "\r\n\r\n", ""},
      {"longest kept", "HTTP/1.1 200 OK\r\nContent-Version: " + std::string(63, '9') + "\r\n\r\n",
       std::string(63, '9')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HytReplyParser parser(false);
    parser.parseHead(c.reply.data(), c.reply.size());
    ASSERT_NE(parser.state(), HytReplyParser::Failed) << parser.error();
    EXPECT_EQ(parser.contentVersion(), c.version);
  }
}
