// The transport against the scripted loopback server: the exact request
// bytes, every reply framing, replies arriving in pieces, and the failures.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/support/HytExchange.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "transport/Hyt.h"

// The head must carry Host first, then the stored headers in the order they were stored, then
// Connection: close and a blank line, and the body exactly as given. The Basic text comes from
// new[] and is freed before the exchange, so the expected head holds only if the attributes keep
// their own text.
TEST(HytRequest, PostSendsExactHeadAndBody) {
  LoopbackServer srv;
  srv.reply(200, "done");
  Hyt hyt;
  HytAttrs attrs(nullptr);
  char* auth = HytBasicAuth("anna", "s3cret");
  attrs.StoreHeader(HytUserAgent, "VEK Zelvion/1.0");
  attrs.StoreHeader(HytAccept, "*/*");
  attrs.StoreHeader(HytAuthorization, auth);
  attrs.StoreHeader(HytContentType, "application/x-zelvion");
  // The declared 14 matches the body: "cmd=getver" is 10 bytes and "&a=b" is 4.
  attrs.StoreHeader(HytContentLength, 14L);
  delete[] auth;
  HytOutcome out =
      hytExchange(hyt, srv.url("/cgi-bin/zelvion.cgi?x=1"), "cmd=getver&a=b", 8192, 8191, &attrs);
  ASSERT_TRUE(out.ok) << out.failure;
  EXPECT_EQ(out.body, "done");
  EXPECT_EQ(out.status, 200);
  // The length reported is the reply's declared length, here the 4 bytes of "done".
  EXPECT_EQ(out.length, 4);
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].raw,
            "POST /cgi-bin/zelvion.cgi?x=1 HTTP/1.1\r\n"
            "Host: " +
                srv.authority() +
                "\r\n"
                "User-Agent: VEK Zelvion/1.0\r\n"
                "Accept: */*\r\n"
                "Authorization: Basic YW5uYTpzM2NyZXQ=\r\n"
                "Content-Type: application/x-zelvion\r\n"
                "Content-Length: 14\r\n"
                "Connection: close\r\n"
                "\r\n"
                "cmd=getver&a=b");
}

// An empty path goes out as "/", and with no attributes Host and Connection are the only headers.
TEST(HytRequest, GetWithoutAttributesSendsMinimalHead) {
  LoopbackServer srv;
  srv.reply(200, "x");
  Hyt hyt;
  ASSERT_TRUE(hytExchange(hyt, srv.url("")).ok);
  EXPECT_EQ(srv.requests()[0].raw,
            "GET / HTTP/1.1\r\nHost: " + srv.authority() + "\r\nConnection: close\r\n\r\n");
}

// HytVaInit takes tag and value pairs closed by HytInitEnd and returns 0, or -1 for an unknown tag
// such as 99. Here it is called twice and HytEnd once per call; the default agent applies only
// while an Init is still open.
TEST(HytRequest, DefaultAgentComesFromInitUntilTheLastEnd) {
  LoopbackServer srv;
  srv.replyAlways(LoopbackReply::ok("x"));
  ASSERT_EQ(HytVaInit(HytInitAgent, "ZVclient", HytInitEnd), 0);
  ASSERT_EQ(HytVaInit(HytInitEnd), 0);
  Hyt hyt;
  ASSERT_TRUE(hytExchange(hyt, srv.url("/a")).ok);
  // Request /b is made after the first HytEnd, but it sets its own agent, so it shows only that an
  // attribute overrides the default.
  HytEnd();
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytUserAgent, "Mine/2");
  ASSERT_TRUE(hytExchange(hyt, srv.url("/b"), "", 8192, 8191, &attrs).ok);
  HytEnd();
  // After the second HytEnd no Init remains open, so request /c carries no User-Agent at all.
  ASSERT_TRUE(hytExchange(hyt, srv.url("/c")).ok);
  ASSERT_EQ(srv.requests().size(), 3u);
  EXPECT_EQ(srv.requests()[0].header("User-Agent"), "ZVclient");
  EXPECT_EQ(srv.requests()[1].header("User-Agent"), "Mine/2");
  EXPECT_FALSE(srv.requests()[2].hasHeader("User-Agent"));
  EXPECT_EQ(HytVaInit(99, "x", HytInitEnd), -1);
  HytEnd();
}

// Each case must be refused inside Open: nonzero return, no exchange in progress, no stream, the
// exact failure text, and readHeaders then returns -1. Port 99999 is above 65535. A Content-Length
// stored as the text "12" is refused, because the length is only accepted through the numeric
// StoreHeader overload.
TEST(HytRequest, OpenRefusesWhatCouldInjectAndSendsNothing) {
  LoopbackServer srv;
  const struct {
    std::string url;
    const char* method;
    HytAttrTags tag;
    const char* value;
    int flags;
    const char* failure;
  } cases[] = {
      {srv.url("/a b"), "GET", HytAccept, "*/*", 0,
       "bad URL: holds a space or a control character"},
      {srv.url("/a\r\nX-Evil: 1"), "GET", HytAccept, "*/*", 0,
       "bad URL: holds a space or a control character"},
      {"http://127.0.0.1:99999/", "GET", HytAccept, "*/*", 0, "bad URL: bad port"},
      {srv.url("/"), "GET", HytUserAgent, "x\r\nEvil: 1", 0, "bad request attribute: User-Agent"},
      {srv.url("/"), "GET", HytAuthorization, "Basic x\n", 0,
       "bad request attribute: Authorization"},
      {srv.url("/"), "GET", HytContentType, "a\x01", 0, "bad request attribute: Content-Type"},
      {srv.url("/"), "POST", HytContentLength, "12", 0, "bad request attribute: Content-Length"},
      {srv.url("/"), "GET / HTTP/1.0\r\n", HytAccept, "*/*", 0, "bad method: not a method name"},
      {srv.url("/"), "", HytAccept, "*/*", 0, "bad method: not a method name"},
      {srv.url("/"), "GET", HytAccept, "*/*", 1, "open: unsupported flags"},
  };
  Hyt hyt;
  // The same Hyt is reused across all cases, so a refused Open must leave it ready for the next
  // Open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    HytAttrs attrs(nullptr);
    attrs.StoreHeader(c.tag, c.value);
    EXPECT_NE(hyt.Open(c.url.c_str(), &attrs, c.method, c.flags), 0);
    EXPECT_NE(hyt.ioState, HytIoInProgress);
    EXPECT_EQ(hyt.ioStream, nullptr);
    EXPECT_STREQ(hyt.failureText(), c.failure);
    EXPECT_EQ(hyt.readHeaders(&attrs), -1);
  }
  // A negative numeric length is refused in the same way as a textual one.
  HytAttrs negative(nullptr);
  negative.StoreHeader(HytContentLength, -1L);
  EXPECT_NE(hyt.Open(srv.url("/").c_str(), &negative, "POST", 0), 0);
  EXPECT_STREQ(hyt.failureText(), "bad request attribute: Content-Length");
  // Zero connections at the server confirms that no case reached the socket.
  EXPECT_EQ(srv.connections(), 0u);
}

// Every connection sends without waiting for the peer's acknowledgement of
// the previous segment (no 40 ms stall at the end of a body).
TEST(HytRequest, ConnectionsSendWithoutDelay) {
  // The server never answers, so the connection stays open while its socket option is read.
  LoopbackServer srv;
  srv.script(LoopbackReply().hang());
  Hyt hyt;
  HytAttrs attrs(nullptr);
  hyt.Open(srv.url("/").c_str(), &attrs, "GET", 0);
  // The list returned by getFdSelectOn is new[]'d, ends at an entry whose fd is HytFdEnd, and is
  // freed by the caller.
  HytFdEntry* list = hyt.getFdSelectOn();
  ASSERT_NE(list[0].fd, HytFdEnd);
  int noDelay = 0;
  socklen_t length = sizeof noDelay;
  EXPECT_EQ(getsockopt(list[0].fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
  EXPECT_NE(noDelay, 0);
  delete[] list;
}

// The returned text is new[]'d and freed by the caller. Null user and password give the same
// result as empty ones, and bytes above 0x7F are encoded as they are. The inputs "a:b", "ab:c" and
// "ab:cd" have lengths 3, 4 and 5, giving zero, two and one padding characters.
TEST(HytRequest, BasicCredentials) {
  const struct {
    const char* user;
    const char* password;
    const char* expected;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"a", "b", "Basic YTpi"},
      {"ab", "c", "Basic YWI6Yw=="},
      {"ab", "cd", "Basic YWI6Y2Q="},
      {"", "", "Basic Og=="},
      {nullptr, nullptr, "Basic Og=="},
      {"\xc3\xa9", "\xff", "Basic w6k6/w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    char* text = HytBasicAuth(c.user, c.password);
    EXPECT_STREQ(text, c.expected);
    delete[] text;
  }
}

TEST(HytRequest, BodyIsSentInPiecesAndNeverBeyondItsLength) {
  LoopbackServer srv;
  srv.reply(200, "ok");
  Hyt hyt;
  // 30000 bytes cannot fit in one 8192-byte write, so the server must reassemble several pieces
  // into the same bytes.
  std::string body = patternBytes(30000);
  HytOutcome out = hytExchange(hyt, srv.url("/big"), body, 8192);
  ASSERT_TRUE(out.ok) << out.failure;
  EXPECT_EQ(srv.requests()[0].body, body);

  // From here on the server never replies, so only the send-side checks decide the outcome.
  srv.replyAlways(LoopbackReply().hang());
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytContentLength, 3L);
  hyt.Open(srv.url("/").c_str(), &attrs, "POST", 0);
  ASSERT_TRUE(hytWait(hyt));
  // Four bytes against a declared length of 3 are refused as a whole, and the exchange fails
  // instead of sending the first three.
  EXPECT_EQ(hyt.writeBody("abcd", 4), -1);
  EXPECT_EQ(hyt.ioState, HytIoFailed);
  EXPECT_STREQ(hyt.failureText(), "request body longer than its Content-Length of 3 bytes");

  // With no attributes there is no Content-Length, so every body write is refused.
  hyt.Open(srv.url("/").c_str(), nullptr, "POST", 0);
  ASSERT_TRUE(hytWait(hyt));
  EXPECT_EQ(hyt.writeBody("a", 1), -1);
  EXPECT_STREQ(hyt.failureText(), "request body without Content-Length");
}

// While the socket takes whole pieces of a long body, the wait between them
// returns at once instead of asking the kernel every time.
TEST(HytRequest, LongBodyNeedsTheSocketWaitOnlyWhenItIsFull) {
  // 2 MiB in 8192-byte pieces is 256 pieces, so the check at the end allows fewer than 64 of them
  // to need the socket wait.
  const std::string body = patternBytes(2 * 1024 * 1024);
  const int piece = 8192;
  LoopbackServer srv;
  srv.reply(200, "ok");
  Hyt hyt;
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytContentLength, static_cast<long>(body.size()));
  hyt.Open(srv.url("/").c_str(), &attrs, "POST", 0);
  size_t sent = 0;
  int pieces = 0;
  int socketNeeded = 0;
  while (sent < body.size()) {
    HytFdEntry* list = hyt.getFdSelectOn();
    // Counting happens before the wait, because the wait returns at once when the kind is
    // HytFdNoWait.
    if (list[0].kind != HytFdNoWait) ++socketNeeded;
    delete[] list;
    ASSERT_TRUE(hytWait(hyt));
    int n = hyt.writeBody(body.data() + sent,
                          static_cast<int>(std::min<size_t>(piece, body.size() - sent)));
    // A negative result while still in progress means nothing was taken; the same offset is
    // retried after the next wait.
    if (n < 0) {
      ASSERT_EQ(hyt.ioState, HytIoInProgress);
      continue;
    }
    sent += static_cast<size_t>(n);
    ++pieces;
  }
  while (hyt.readHeaders(&attrs) != 0) ASSERT_TRUE(hytWait(hyt));
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_TRUE(srv.requests()[0].body == body);
  EXPECT_LT(socketNeeded, pieces / 4) << socketNeeded << " of " << pieces;
}

// A peer that reads nothing: once the socket refuses a piece (or takes only
// part of one), the wait blocks for room again instead of spinning.
TEST(HytWait, FullSocketMakesTheWaitBlock) {
  SilentListener silent(false);
  ASSERT_TRUE(silent.made());
  const std::string piece(8192, 'x');
  // 64 MiB is only a ceiling: if the socket never refused a piece, sent would reach it and the
  // assertion would fail instead of looping on.
  const long declared = 64L * 1024 * 1024;
  Hyt hyt;
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytContentLength, declared);
  hyt.Open(("http://" + silent.authority() + "/").c_str(), &attrs, "POST", 0);
  ASSERT_TRUE(hytWait(hyt));
  auto kind = [&hyt] {
    HytFdEntry* list = hyt.getFdSelectOn();
    int found = list[0].kind;
    delete[] list;
    return found;
  };
  long sent = 0;
  for (;;) {
    int n = hyt.writeBody(piece.data(), static_cast<int>(piece.size()));
    // Every whole piece taken must leave the wait non-blocking; a partial or refused piece ends
    // the loop.
    if (n == static_cast<int>(piece.size())) {
      sent += n;
      ASSERT_EQ(kind(), HytFdNoWait);
      ASSERT_LT(sent, declared) << "the socket never filled";
      continue;
    }
    if (n < 0) {
      ASSERT_EQ(hyt.ioState, HytIoInProgress);
    }
    break;
  }
  // Once the socket is full, the wait must name the descriptor for writing, and poll timing out
  // after 100 ms confirms that no room appeared.
  EXPECT_EQ(kind(), HytFdWrite);
  HytFdEntry* list = hyt.getFdSelectOn();
  pollfd room = {list[0].fd, POLLOUT, 0};
  delete[] list;
  EXPECT_EQ(poll(&room, 1, 100), 0) << "the socket of a peer that reads nothing stays full";
  hyt.closeExchange();
}

// A length of -1 means the reply declared none, as with chunked and close-delimited bodies. 20000
// bytes in 777-byte chunks makes 25 full chunks (19425 bytes) and a last chunk of 575. The interim
// 100 reply must be skipped, and heads ending in bare line feeds accepted.
TEST(HytReply, EveryFramingComesBackByteExact) {
  std::string body = patternBytes(20000);
  const struct {
    const char* name;
    LoopbackReply reply;
    long length;
    std::string body;
  } cases[] = {
      {"content length", LoopbackReply::ok(body), 20000, body},
      {"chunked", LoopbackReply::chunked(200, body, 777), -1, body},
      {"close delimited", LoopbackReply().send(LoopbackReply::head(200) + body), -1, body},
      {"empty", LoopbackReply::ok(""), 0, ""},
      {"interim reply and bare line feeds",
       LoopbackReply().send("HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: 3\n\nabc"),
       3, "abc"},
      {"head and body in tiny pieces", LoopbackReply::chunked(200, "hello, world", 5).inPieces(1),
       -1, "hello, world"},
      {"pauses inside the head and the body",
       LoopbackReply()
           .send("HTTP/1.1 200 OK\r\nContent-")
           .delay(20)
           .send("Length: 6\r\n\r")
           .delay(20)
           .send("\nab")
           .delay(20)
           .send("cdef"),
       6, "abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server, so no script from one case can leak into the next.
    LoopbackServer srv;
    srv.script(c.reply);
    Hyt hyt;
    HytOutcome out = hytExchange(hyt, srv.url("/r"), "cmd=x", 8192, 1000);
    ASSERT_TRUE(out.ok) << out.failure;
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.length, c.length);
    EXPECT_EQ(out.body, c.body);
  }
}

TEST(HytReply, SeveralMegabytesByteExact) {
  // 5 MiB is exactly 80 chunks of 65536 bytes; the extra 3 bytes force a short final chunk.
  std::string body = patternBytes(5 * 1024 * 1024 + 3);
  LoopbackServer srv;
  // Scripts are used in order, one per connection, and the same Hyt runs both exchanges one after
  // the other.
  srv.script(LoopbackReply::ok(body));
  srv.script(LoopbackReply::chunked(200, body, 65536));
  Hyt hyt;
  HytOutcome fixed = hytExchange(hyt, srv.url("/"));
  ASSERT_TRUE(fixed.ok) << fixed.failure;
  EXPECT_TRUE(fixed.body == body);
  HytOutcome chunked = hytExchange(hyt, srv.url("/"));
  ASSERT_TRUE(chunked.ok) << chunked.failure;
  EXPECT_TRUE(chunked.body == body);
}

// A long body is read from the socket in blocks much larger than the caller's
// pieces: most pieces come from the buffer (the wait then returns at once),
// where reading each piece from the socket would need the socket every time.
TEST(HytReply, ReadsTheSocketInBlocksLargerThanTheCallersPieces) {
  // 300000 bytes read in 1000-byte pieces gives about 300 pieces, so fewer than 75 may need the
  // socket wait.
  const std::string body = patternBytes(300000);
  LoopbackServer srv;
  srv.script(LoopbackReply::ok(body));
  Hyt hyt;
  HytAttrs attrs(nullptr);
  hyt.Open(srv.url("/").c_str(), &attrs, "GET", 0);
  while (hyt.readHeaders(&attrs) != 0) ASSERT_TRUE(hytWait(hyt));
  std::string received;
  int pieces = 0;
  int socketNeeded = 0;
  char piece[1000];
  for (;;) {
    HytFdEntry* list = hyt.getFdSelectOn();
    if (list[0].kind != HytFdNoWait) ++socketNeeded;
    delete[] list;
    ASSERT_TRUE(hytWait(hyt));
    int n = hyt.readBody(piece, sizeof piece);
    // readBody returning 0 marks the end of the body.
    if (n == 0) break;
    if (n < 0) {
      ASSERT_EQ(hyt.ioState, HytIoInProgress);
      continue;
    }
    received.append(piece, static_cast<size_t>(n));
    ++pieces;
  }
  EXPECT_TRUE(received == body);
  EXPECT_LT(socketNeeded, pieces / 4) << socketNeeded << " of " << pieces;
}

// An error status is still a completed exchange; only the status number shows the error.
TEST(HytReply, StatusOfErrorRepliesIsReported) {
  LoopbackServer srv;
  srv.reply(404, "missing");
  Hyt hyt;
  HytOutcome out = hytExchange(hyt, srv.url("/"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.status, 404);
  EXPECT_EQ(out.body, "missing");
}

// Failure texts name the server's authority. In the broken chunk the size is 2, but "he" is
// followed by "llo" rather than CRLF. These are failures, not transport error texts, so replyError
// stays empty, and a later readBody keeps returning -1 without changing the state.
TEST(HytFailure, BrokenRepliesFailWithTheirReason) {
  LoopbackServer srv;
  std::string p = srv.authority();
  const struct {
    const char* name;
    LoopbackReply reply;
    std::string failure;
  } cases[] = {
      {"no reply", LoopbackReply().drop(), p + ": connection closed without a reply"},
      {"dropped inside the head", LoopbackReply().send("HTTP/1.1 200 OK\r\nConte").drop(),
       p + ": connection closed before the reply head was complete"},
      {"dropped inside the body",
       LoopbackReply().send(LoopbackReply::head(200, {"Content-Length: 10"}) + "hello").drop(),
       p + ": connection closed before the end of the reply body (5 of 10 bytes)"},
      {"dropped inside a chunk",
       LoopbackReply()
           .send(LoopbackReply::head(200, {"Transfer-Encoding: chunked"}) + "5\r\nhe")
           .drop(),
       p + ": connection closed inside the chunked reply body"},
      {"broken chunk",
       LoopbackReply().send(LoopbackReply::head(200, {"Transfer-Encoding: chunked"}) +
                            "2\r\nhello"),
       "bad reply from " + p + ": bad chunk end in reply body"},
      {"reset inside the body",
       LoopbackReply()
           .send(LoopbackReply::head(200, {"Content-Length: 10"}) + "hello")
           .delay(20)
           .reset(),
       "receive from " + p + ": Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server serves every case, taking the scripts in turn, one per connection.
    srv.script(c.reply);
    Hyt hyt;
    HytOutcome out = hytExchange(hyt, srv.url("/"));
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.failure, c.failure);
    EXPECT_EQ(out.replyError, "");
    EXPECT_EQ(hyt.ioState, HytIoFailed);
    char buffer[16];
    EXPECT_EQ(hyt.readBody(buffer, sizeof buffer), -1);
    EXPECT_EQ(hyt.ioState, HytIoFailed);
  }
}

// A reply that is not HTTP sets replyError and failure to the same text, and the wait reports
// HytFdFailed. The oversized case sends a head of more than 70000 bytes, over the 65536 limit.
TEST(HytFailure, RepliesThatAreNotHttpBecomeATransportErrorText) {
  LoopbackServer srv;
  std::string p = srv.authority();
  const struct {
    const char* name;
    LoopbackReply reply;
    std::string text;
  } cases[] = {
      {"garbage", LoopbackReply().send("SSH-2.0-OpenSSH\r\n\r\n"),
       "bad reply from " + p + ": bad status line in reply (not HTTP/1.x)"},
      {"oversized head",
       LoopbackReply().send("HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"),
       "bad reply from " + p + ": reply head larger than 65536 bytes"},
      {"bad content length", LoopbackReply().send("HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n"),
       "bad reply from " + p + ": bad Content-Length in reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    srv.script(c.reply);
    Hyt hyt;
    HytOutcome out = hytExchange(hyt, srv.url("/"));
    EXPECT_EQ(out.replyError, c.text);
    EXPECT_EQ(out.failure, c.text);
    char buffer[16];
    EXPECT_EQ(hyt.readBody(buffer, sizeof buffer), -1);
    EXPECT_NE(hyt.ioState, HytIoInProgress);
    HytFdEntry* list = hyt.getFdSelectOn();
    EXPECT_EQ(list[0].kind, HytFdFailed);
    delete[] list;
  }
}

// Open may return 0 before the connect outcome is known; the refusal then surfaces at the first
// stream call, whether that is a write or a read.
TEST(HytFailure, RefusedConnectionEndsTheNextStreamCall) {
  int port = LoopbackServer::unusedPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  for (bool post : {false, true}) {
    SCOPED_TRACE(post ? "POST" : "GET");
    Hyt hyt;
    HytAttrs attrs(nullptr);
    if (post) attrs.StoreHeader(HytContentLength, 1L);
    int opened = hyt.Open(url.c_str(), &attrs, post ? "POST" : "GET", 0);
    EXPECT_TRUE(opened == 0 || hyt.ioState == HytIoInProgress);
    ASSERT_TRUE(hytWait(hyt));
    int n = post ? hyt.writeBody("x", 1) : hyt.readHeaders(&attrs);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(hyt.ioState, HytIoFailed);
    EXPECT_EQ(std::string(hyt.failureText()),
              "connect to 127.0.0.1:" + std::to_string(port) + ": Connection refused");
    // The failure text survives closeExchange.
    hyt.closeExchange();
    EXPECT_EQ(std::string(hyt.failureText()).substr(0, 10), "connect to");
  }
}

TEST(HytFailure, PeerGoneWhileSendingRaisesNoSignal) {
  LoopbackServer srv;
  srv.script(LoopbackReply().atOnce().reset());
  // The first signal call both restores the default action and checks that it was already the
  // default, so a SIGPIPE on send would end the whole process.
  ASSERT_EQ(signal(SIGPIPE, SIG_DFL), SIG_DFL);
  Hyt hyt;
  // 8 MiB is far more than the socket buffers hold, so sending is still under way when the reset
  // comes.
  HytOutcome out = hytExchange(hyt, srv.url("/"), patternBytes(8 * 1024 * 1024));
  EXPECT_FALSE(out.ok);
  // The reset may arrive while connecting or while sending.
  EXPECT_NE(out.failure.find(srv.authority() + ": "), std::string::npos) << out.failure;
}

// The lambda returns -1 when the list holds only the end marker, and it checks that the list never
// holds more than one entry. The server waits 100 ms before the head and before the last two
// bytes.
TEST(HytWait, DescriptorKindsFollowTheExchange) {
  LoopbackServer srv;
  srv.script(LoopbackReply()
                 .delay(100)
                 .send(LoopbackReply::head(200, {"Content-Length: 4"}) + "ab")
                 .delay(100)
                 .send("cd"));
  Hyt hyt;
  auto kind = [&hyt]() {
    HytFdEntry* list = hyt.getFdSelectOn();
    int found = list[0].fd == HytFdEnd ? -1 : list[0].kind;
    int end = list[0].fd == HytFdEnd ? list[0].fd : list[1].fd;
    EXPECT_EQ(end, HytFdEnd);
    delete[] list;
    return found;
  };
  // No exchange yet, so there is nothing to wait on.
  EXPECT_EQ(kind(), -1);
  HytAttrs attrs(nullptr);
  attrs.StoreHeader(HytContentLength, 2L);
  hyt.Open(srv.url("/").c_str(), &attrs, "POST", 0);
  // Right after Open the connection is still being made, so the wait is for writing.
  EXPECT_EQ(kind(), HytFdWrite);
  ASSERT_TRUE(hytWait(hyt));
  int n;
  while ((n = hyt.writeBody("xy", 2)) < 0) ASSERT_TRUE(hytWait(hyt));
  ASSERT_EQ(n, 2);
  EXPECT_EQ(kind(), HytFdRead);
  // The head is still 100 ms away, so this returns "not yet" and leaves the exchange in progress.
  EXPECT_EQ(hyt.readHeaders(&attrs), -1);
  EXPECT_EQ(hyt.ioState, HytIoInProgress);
  EXPECT_EQ(kind(), HytFdRead);
  while ((n = hyt.readHeaders(&attrs)) != 0) ASSERT_TRUE(hytWait(hyt));
  // "ab" arrived with the head and is already buffered, so the next read needs no wait.
  EXPECT_EQ(kind(), HytFdNoWait);
  char buffer[8];
  EXPECT_EQ(hyt.readBody(buffer, 8), 2);
  // Two of the 4 declared bytes are consumed, so the wait turns back to reading the socket for
  // "cd".
  EXPECT_EQ(kind(), HytFdRead);
  EXPECT_EQ(hyt.readBody(buffer, 8), -1);
  EXPECT_EQ(hyt.ioState, HytIoInProgress);
  while ((n = hyt.readBody(buffer, 8)) < 0) ASSERT_TRUE(hytWait(hyt));
  EXPECT_EQ(n, 2);
  EXPECT_EQ(kind(), HytFdNoWait);
  // All 4 bytes are read, so the end is reported without touching the socket.
  EXPECT_EQ(hyt.readBody(buffer, 8), 0);
  hyt.closeExchange();
  EXPECT_EQ(kind(), -1);
}

// stopTransfer with no exchange returns -1. After a stop the state stays HytIoStopped, reads and
// writes return -1 with the text "transfer stopped", and the wait reports HytFdFailed.
TEST(HytWait, StopTransferEndsTheExchangeAtOnce) {
  LoopbackServer srv;
  srv.script(LoopbackReply().send(LoopbackReply::head(200, {"Content-Length: 10"}) + "ab").hang());
  Hyt hyt;
  EXPECT_EQ(hyt.stopTransfer(0), -1);
  HytAttrs attrs(nullptr);
  hyt.Open(srv.url("/").c_str(), &attrs, "GET", 0);
  int n;
  while ((n = hyt.readHeaders(&attrs)) != 0) ASSERT_TRUE(hytWait(hyt));
  char buffer[8];
  EXPECT_EQ(hyt.readBody(buffer, 8), 2);
  EXPECT_EQ(hyt.stopTransfer(0), 0);
  EXPECT_EQ(hyt.ioState, HytIoStopped);
  EXPECT_EQ(hyt.readBody(buffer, 8), -1);
  EXPECT_EQ(hyt.ioState, HytIoStopped);
  EXPECT_STREQ(hyt.failureText(), "transfer stopped");
  EXPECT_EQ(hyt.writeBody("x", 1), -1);
  HytFdEntry* list = hyt.getFdSelectOn();
  EXPECT_EQ(list[0].kind, HytFdFailed);
  delete[] list;
}

// The loop runs until connecting and sending are done and the wait is for reading. The server
// never answers, so the descriptor becomes readable within 5 s only because the other thread's
// stop wakes it.
TEST(HytWait, StopFromAnotherThreadWakesTheWait) {
  LoopbackServer srv;
  srv.script(LoopbackReply().hang());
  Hyt hyt;
  HytAttrs attrs(nullptr);
  hyt.Open(srv.url("/").c_str(), &attrs, "GET", 0);
  HytFdEntry waitFor = {HytFdEnd, HytFdNoWait};
  for (;;) {
    hyt.readHeaders(&attrs);
    ASSERT_EQ(hyt.ioState, HytIoInProgress);
    HytFdEntry* list = hyt.getFdSelectOn();
    waitFor = list[0];
    delete[] list;
    if (waitFor.kind == HytFdRead) break;
    ASSERT_TRUE(hytWait(hyt));
  }
  HytStream* stream = hyt.ioStream;
  std::thread stopper([stream] { stream->stopTransfer(0); });
  pollfd ready = {waitFor.fd, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 5000), 1);
  stopper.join();
  EXPECT_EQ(hyt.readHeaders(&attrs), -1);
  EXPECT_EQ(hyt.ioState, HytIoStopped);
}

// stopTransfer from another thread while the owner keeps calling the stream:
// only atomic state is shared, so the thread sanitizer has nothing to report,
// and the owner's next call sees the stop.
TEST(HytWait, StopFromAnotherThreadWhileTheOwnerKeepsCalling) {
  LoopbackServer srv;
  srv.script(LoopbackReply().hang());
  Hyt hyt;
  HytAttrs attrs(nullptr);
  hyt.Open(srv.url("/").c_str(), &attrs, "GET", 0);
  HytStream* stream = hyt.ioStream;
  ASSERT_NE(stream, nullptr);
  // The counter is atomic because the stopper thread reads it while the owner increments it.
  std::atomic<int> calls{0};
  std::thread stopper([stream, &calls] {
    while (calls < 100) std::this_thread::yield();
    stream->stopTransfer(0);
  });
  while (hyt.readHeaders(&attrs) < 0 && hyt.ioState == HytIoInProgress) ++calls;
  stopper.join();
  EXPECT_EQ(hyt.ioState, HytIoStopped);
  EXPECT_STREQ(hyt.failureText(), "transfer stopped");
}

// After every stream call the connection says one of three things, and the
// wait agrees with it: a count (ioState ready), "not yet" (a negative result;
// the wait names the descriptor), or the end (ended(); the wait reports the
// failure, except that a reply can still be read after a failed send).
TEST(HytWait, EveryCallLeavesACountNotYetOrTheEnd) {
  // Each case posts a body and reads the reply while checking every call against the wait. Refused
  // uses an unused port with no script. The Stopped case stops after the first 5 body bytes of a
  // 10-byte reply.
  enum class End { Completes, FailsReading, Refused, Stopped, FailsSending };
  const std::string body = patternBytes(100000);
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/";
  const std::string fiveOfTen = LoopbackReply::head(200, {"Content-Length: 10"}) + "hello";
  const struct {
    const char* name;
    LoopbackReply reply;
    End end;
  } cases[] = {
      {"whole exchange", LoopbackReply::chunked(200, body, 1000).inPieces(4096), End::Completes},
      {"dropped inside the body", LoopbackReply().send(fiveOfTen).drop(), End::FailsReading},
      {"not HTTP", LoopbackReply().send("SSH-2.0-OpenSSH\r\n\r\n"), End::FailsReading},
      {"refused connection", LoopbackReply(), End::Refused},
      {"stopped inside the body", LoopbackReply().send(fiveOfTen).hang(), End::Stopped},
      {"reset while sending", LoopbackReply().atOnce().reset(), End::FailsSending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer srv;
    if (c.end != End::Refused) srv.script(c.reply);
    // A body far larger than the socket's buffers meets the reset.
    const std::string sent = c.end == End::FailsSending ? patternBytes(8 << 20) : body;
    Hyt hyt;
    HytAttrs attrs(nullptr);
    attrs.StoreHeader(HytContentLength, static_cast<long>(sent.size()));
    int opened =
        hyt.Open((c.end == End::Refused ? refused : srv.url("/")).c_str(), &attrs, "POST", 0);
    ASSERT_TRUE(opened == 0 || (hyt.ioState == HytIoInProgress && !hyt.ended()));

    bool sendFailed = false;
    // Checks one call's outcome; true while the exchange can go on.
    auto goesOn = [&](int result, const char* call) {
      SCOPED_TRACE(call);
      HytFdEntry* list = hyt.getFdSelectOn();
      int kind = list[0].kind;
      delete[] list;
      if (hyt.ended()) {
        EXPECT_STRNE(hyt.failureText(), "");
        bool reportedReply = std::string(call) == "readHeaders" && result == 0;
        EXPECT_TRUE(result < 0 || reportedReply) << result;
        if (std::string(call) == "writeBody" && kind == HytFdRead) {
          sendFailed = true;
          return false;
        }
        EXPECT_EQ(kind, HytFdFailed);
        return false;
      }
      // "Not yet" keeps the exchange in progress and names a descriptor; a count leaves it ready
      // with a usable wait.
      if (result < 0) {
        EXPECT_EQ(hyt.ioState, HytIoInProgress);
        EXPECT_TRUE(kind == HytFdRead || kind == HytFdWrite) << kind;
      } else {
        EXPECT_EQ(hyt.ioState, HytIoReady);
        EXPECT_NE(kind, HytFdFailed);
      }
      return true;
    };

    bool ok = true;
    for (size_t done = 0; ok && done < sent.size();) {
      ASSERT_TRUE(hytWait(hyt));
      int n = hyt.writeBody(sent.data() + done,
                            static_cast<int>(std::min<size_t>(8192, sent.size() - done)));
      ok = goesOn(n, "writeBody");
      if (n > 0) done += static_cast<size_t>(n);
    }
    // The exchange ended while sending and no reply can be read, so reading fails at once.
    if (!ok && !sendFailed) {
      char buffer[16];
      EXPECT_EQ(hyt.readBody(buffer, sizeof buffer), -1);
      EXPECT_TRUE(hyt.ended());
      EXPECT_NE(c.end, End::Completes);
      continue;
    }
    EXPECT_EQ(sendFailed, c.end == End::FailsSending);
    int n;
    do {
      ASSERT_TRUE(hytWait(hyt));
      n = hyt.readHeaders(&attrs);
      ok = goesOn(n, "readHeaders");
    } while (ok && n != 0);
    std::string received;
    char buffer[4096];
    while (ok) {
      // 5 bytes is exactly "hello", the part of the reply that was sent before the server hangs.
      if (c.end == End::Stopped && received.size() == 5) hyt.stopTransfer(0);
      // After a stop the wait is skipped, so readBody reports the stop directly.
      if (!hyt.ended()) {
        ASSERT_TRUE(hytWait(hyt));
      }
      n = hyt.readBody(buffer, sizeof buffer);
      ok = goesOn(n, "readBody");
      if (n > 0) received.append(buffer, static_cast<size_t>(n));
      if (n == 0) break;
    }
    EXPECT_EQ(ok, c.end == End::Completes);
    EXPECT_EQ(received == body, c.end == End::Completes);
    EXPECT_EQ(hyt.ioState == HytIoStopped, c.end == End::Stopped);
  }
}

// There are 200 refused, 200 garbage and 200 throwaway exchanges among the 2000, and 1400 good
// ones.
TEST(HytResources, NoDescriptorLeaksOver2000Exchanges) {
  LoopbackServer srv;
  srv.replyAlways(LoopbackReply::ok("fine"));
  LoopbackServer garbage;
  garbage.replyAlways(LoopbackReply().send("garbage\r\n\r\n"));
  int refusedPort = LoopbackServer::unusedPort();
  std::string refused = "http://127.0.0.1:" + std::to_string(refusedPort) + "/";
  // The warm-up exchange before the first count keeps descriptors that are opened only once out of
  // the comparison.
  Hyt hyt;
  HytOutcome warm = hytExchange(hyt, srv.url("/"));
  ASSERT_TRUE(warm.ok);
  hyt.closeExchange();
  // Waiting for the servers to go idle lets their side of each connection close before the
  // descriptors are counted.
  ASSERT_TRUE(srv.waitForIdle());
  size_t before = openDescriptors();
  for (int i = 0; i < 2000; ++i) {
    if (i % 10 == 1) {
      // Left open after a failure; the next Open must close it.
      hytExchange(hyt, refused);
    } else if (i % 10 == 3) {
      // A transport error text also leaves the exchange open.
      ASSERT_NE(hytExchange(hyt, garbage.url("/")).replyError, "");
    } else if (i % 10 == 2) {
      // This Hyt is opened and then destroyed without being read or closed, so destroying it must
      // release its connection.
      Hyt own;
      HytAttrs attrs(nullptr);
      own.Open(srv.url("/").c_str(), &attrs, "GET", 0);
    } else {
      HytOutcome out = hytExchange(hyt, srv.url("/"));
      ASSERT_TRUE(out.ok) << i << ": " << out.failure;
      ASSERT_EQ(out.body, "fine");
    }
  }
  hyt.closeExchange();
  ASSERT_TRUE(srv.waitForIdle());
  ASSERT_TRUE(garbage.waitForIdle());
  EXPECT_EQ(openDescriptors(), before);
}
