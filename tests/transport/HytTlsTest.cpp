// The transport over TLS against lighttpd with mod_openssl and certificates
// made for the test: every framing comes back byte-exact, certificates that
// must not be trusted fail the handshake before any request byte goes, the
// wrong protocol on either side fails clearly, and a stop ends the exchange
// in the handshake as in the body.
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/HytExchange.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TlsTunnel.h"
#include "transport/Hyt.h"
#include "transport/HytTls.h"

namespace {

// Echoes the request body; with ?length the reply carries a Content-Length.
// Every run leaves a mark, so a test can tell that no request reached it.
const char* const echoCgi =
    "#!/bin/sh\n"
    "touch \"$DOCUMENT_ROOT/ran\"\n"
    "printf 'Content-Type: application/octet-stream\\r\\n'\n"
    "if [ \"$QUERY_STRING\" = length ]; then\n"
    "  printf 'Content-Length: %s\\r\\n\\r\\n' \"$CONTENT_LENGTH\"\n"
    "  exec cat\n"
    "fi\n"
    "printf '\\r\\n'\n"
    "exec cat\n";

// Five bytes of a ten-byte body, then silence.
const char* const stallCgi =
    "#!/bin/sh\n"
    "printf 'Content-Length: 10\\r\\n\\r\\nhello'\n"
    "exec sleep 30\n";

class HytTlsExchange : public ::testing::Test {
 protected:
  // Starts lighttpd over TLS with the server certificate of `kind`.
  void startServer(LighttpdServer& web, TestCertificates::Kind kind) {
    if (!HytTlsContext::available()) GTEST_SKIP() << "the library is built without TLS";
    if (!certs || !LighttpdServer::tlsInstalled())
      GTEST_SKIP() << "lighttpd's mod_openssl or openssl is not installed";
    ASSERT_TRUE(certs->made());
    std::string pem = certs->server(kind);
    ASSERT_NE(pem, "");
    web.useTls(pem);
    web.addCgi("echo.cgi", echoCgi);
    web.addCgi("stall.cgi", stallCgi);
    ASSERT_TRUE(web.start()) << web.errorLog();
  }

  TestCertificates* certs = TestCertificates::shared();
};

// The reply's status, once its head is in; -1 when the exchange failed first.
long headStatus(Hyt& hyt, const std::string& url) {
  HytAttrs attrs(nullptr);
  if (hyt.Open(url.c_str(), &attrs, "GET", 0) != 0 && !hyt.ioStream) return -1;
  int n;
  while ((n = hyt.readHeaders(&attrs)) != 0) {
    if (n < 0 && hyt.ended()) return -1;
    if (!hytWait(hyt)) return -1;
  }
  long status = -1;
  attrs.FindHeader(HytReplyStatus, status);
  return status;
}

}  // namespace

TEST_F(HytTlsExchange, EveryFramingComesBackByteExact) {
  LighttpdServer web;
  startServer(web, TestCertificates::Good);
  if (IsSkipped()) return;
  std::string body = patternBytes(3 * 1024 * 1024 + 7);
  web.addFile("big.bin", body);
  Hyt hyt;
  hyt.setCaFile(certs->caFile().c_str());

  HytOutcome fixed = hytExchange(hyt, web.url("/cgi-bin/echo.cgi?length"), body);
  ASSERT_TRUE(fixed.ok) << fixed.failure;
  EXPECT_EQ(fixed.length, static_cast<long>(body.size()));
  EXPECT_TRUE(fixed.body == body);

  HytOutcome chunked = hytExchange(hyt, web.url("/cgi-bin/echo.cgi"), body, 8192, 1000);
  ASSERT_TRUE(chunked.ok) << chunked.failure;
  EXPECT_EQ(chunked.length, -1);
  EXPECT_TRUE(chunked.body == body);

  HytOutcome file = hytExchange(hyt, web.url("/big.bin"));
  ASSERT_TRUE(file.ok) << file.failure;
  EXPECT_TRUE(file.body == body);

  HytOutcome small = hytExchange(hyt, web.url("/cgi-bin/echo.cgi?length"), "cmd=x");
  ASSERT_TRUE(small.ok) << small.failure;
  EXPECT_EQ(small.body, "cmd=x");
  EXPECT_TRUE(std::filesystem::exists(web.documentFile("ran")));
}

TEST_F(HytTlsExchange, HostNamesAreCheckedAsWellAsAddresses) {
  LighttpdServer web;
  startServer(web, TestCertificates::Good);
  if (IsSkipped()) return;
  Hyt hyt;
  hyt.setCaFile(certs->caFile().c_str());
  std::string port = std::to_string(web.port());
  EXPECT_EQ(headStatus(hyt, "https://localhost:" + port + "/cgi-bin/echo.cgi"), 200)
      << hyt.failureText();
  EXPECT_EQ(headStatus(hyt, "https://127.0.0.1:" + port + "/cgi-bin/echo.cgi"), 200)
      << hyt.failureText();
}

TEST_F(HytTlsExchange, UntrustedCertificatesFailTheHandshakeBeforeTheRequest) {
  const struct {
    TestCertificates::Kind kind;
    bool trustCa;
    const char* failure;
  } cases[] = {
      {TestCertificates::Good, false,
       "certificate verify failed: unable to get local issuer certificate"},
      {TestCertificates::WrongHost, true, "host name mismatch"},
      {TestCertificates::Expired, true, "certificate verify failed: certificate has expired"},
      {TestCertificates::UnknownCa, true,
       "certificate verify failed: unable to get local issuer certificate"},
      {TestCertificates::SelfSigned, true, "certificate verify failed: self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    LighttpdServer web;
    startServer(web, c.kind);
    if (IsSkipped()) return;
    Hyt hyt;
    if (c.trustCa) hyt.setCaFile(certs->caFile().c_str());
    HytOutcome out = hytExchange(hyt, web.url("/cgi-bin/echo.cgi"), "cmd=x");
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(hyt.handshakeFailed());
    EXPECT_TRUE(hyt.ended());
    EXPECT_EQ(out.failure, "127.0.0.1:" + std::to_string(web.port()) + ": " + c.failure);
    EXPECT_EQ(headStatus(hyt, web.url("/cgi-bin/echo.cgi")), -1);
    EXPECT_FALSE(std::filesystem::exists(web.documentFile("ran")))
        << "a request reached the server";
  }
}

TEST_F(HytTlsExchange, PlainServerAnsweringATlsClientFailsClearly) {
  if (!HytTlsContext::available()) GTEST_SKIP() << "the library is built without TLS";
  if (!LighttpdServer::installed()) GTEST_SKIP() << "lighttpd is not installed";
  LighttpdServer plain;
  plain.addCgi("echo.cgi", echoCgi);
  ASSERT_TRUE(plain.start()) << plain.errorLog();
  std::string url = "https://127.0.0.1:" + std::to_string(plain.port()) + "/cgi-bin/echo.cgi";
  Hyt hyt;
  HytOutcome out = hytExchange(hyt, url, "cmd=x");
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(hyt.handshakeFailed());
  EXPECT_EQ(out.failure,
            "127.0.0.1:" + std::to_string(plain.port()) + ": TLS handshake: wrong version number");
}

TEST_F(HytTlsExchange, TlsServerAnsweringAPlainClientFailsClearly) {
  LighttpdServer web;
  startServer(web, TestCertificates::Good);
  if (IsSkipped()) return;
  std::string url = "http://127.0.0.1:" + std::to_string(web.port()) + "/cgi-bin/echo.cgi";
  Hyt hyt;
  HytOutcome out = hytExchange(hyt, url, "cmd=x");
  EXPECT_FALSE(out.ok);
  EXPECT_TRUE(hyt.ended());
  EXPECT_FALSE(hyt.handshakeFailed());
  // The server drops what is not a TLS hello; should it leave the request
  // unread, the end comes as a reset.
  std::string peer = "127.0.0.1:" + std::to_string(web.port()) + ": ";
  EXPECT_TRUE(out.failure == peer + "connection closed without a reply" ||
              out.failure == "receive from " + peer + "Connection reset by peer")
      << out.failure;
}

TEST_F(HytTlsExchange, CaFileThatCannotBeUsedFailsTheOpen) {
  if (!HytTlsContext::available()) GTEST_SKIP() << "the library is built without TLS";
  TempDir dir("zv-ca");
  ASSERT_TRUE(writeFile(dir.file("junk.pem"), "not a certificate\n"));
  for (const std::string& path : {dir.file("missing.pem"), dir.file("junk.pem")}) {
    SCOPED_TRACE(path);
    Hyt hyt;
    hyt.setCaFile(path.c_str());
    EXPECT_NE(hyt.Open("https://127.0.0.1:1/", nullptr, "GET", 0), 0);
    EXPECT_TRUE(hyt.ended());
    EXPECT_EQ(hyt.ioStream, nullptr);
    EXPECT_EQ(std::string(hyt.failureText()).rfind("TLS: CA file " + path + ": ", 0), 0u)
        << hyt.failureText();
  }
}

// A server that takes the connection and never answers the client's hello:
// the wait blocks for its answer, and a stop from another thread ends it.
TEST_F(HytTlsExchange, StopFromAnotherThreadEndsTheHandshake) {
  if (!HytTlsContext::available()) GTEST_SKIP() << "the library is built without TLS";
  SilentListener silent(false);
  ASSERT_TRUE(silent.made());
  Hyt hyt;
  HytAttrs attrs(nullptr);
  hyt.Open(("https://" + silent.authority() + "/").c_str(), &attrs, "GET", 0);
  HytFdEntry waitFor = {HytFdEnd, HytFdNoWait};
  for (;;) {
    ASSERT_EQ(hyt.readHeaders(&attrs), -1);
    ASSERT_EQ(hyt.ioState, HytIoInProgress);
    HytFdEntry* list = hyt.getFdSelectOn();
    waitFor = list[0];
    delete[] list;
    if (waitFor.kind == HytFdRead) break;
    ASSERT_TRUE(hytWait(hyt));
  }
  pollfd ready = {waitFor.fd, POLLIN, 0};
  EXPECT_EQ(poll(&ready, 1, 200), 0) << "the server said nothing";
  HytStream* stream = hyt.ioStream;
  std::thread stopper([stream] { stream->stopTransfer(0); });
  EXPECT_EQ(poll(&ready, 1, 5000), 1);
  stopper.join();
  EXPECT_EQ(hyt.readHeaders(&attrs), -1);
  EXPECT_EQ(hyt.ioState, HytIoStopped);
  EXPECT_STREQ(hyt.failureText(), "transfer stopped");
}

TEST_F(HytTlsExchange, StopFromAnotherThreadEndsTheBody) {
  LighttpdServer web;
  startServer(web, TestCertificates::Good);
  if (IsSkipped()) return;
  Hyt hyt;
  hyt.setCaFile(certs->caFile().c_str());
  HytAttrs attrs(nullptr);
  hyt.Open(web.url("/cgi-bin/stall.cgi").c_str(), &attrs, "GET", 0);
  int n;
  while ((n = hyt.readHeaders(&attrs)) != 0) {
    ASSERT_FALSE(hyt.ended()) << hyt.failureText();
    ASSERT_TRUE(hytWait(hyt));
  }
  std::string received;
  char buffer[64];
  while (received.size() < 5) {
    ASSERT_TRUE(hytWait(hyt));
    n = hyt.readBody(buffer, sizeof buffer);
    ASSERT_FALSE(hyt.ended()) << hyt.failureText();
    if (n > 0) received.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(received, "hello");
  EXPECT_EQ(hyt.readBody(buffer, sizeof buffer), -1);
  EXPECT_EQ(hyt.ioState, HytIoInProgress);
  HytStream* stream = hyt.ioStream;
  std::thread stopper([stream] { stream->stopTransfer(0); });
  stopper.join();
  EXPECT_EQ(hyt.readBody(buffer, sizeof buffer), -1);
  EXPECT_EQ(hyt.ioState, HytIoStopped);
  EXPECT_STREQ(hyt.failureText(), "transfer stopped");
}

// Scripted replies reach the client through a TLS front byte for byte: the
// framings come back exact, and broken or hostile replies fail with the same
// reasons as over plain HTTP. A connection that ends without TLS's
// close_notify could have been cut by anyone on the way, so a reset fails
// even where plain HTTP would take the end as the end of a reply.
TEST_F(HytTlsExchange, ScriptedRepliesOverTlsComeBackAsOverPlainHttp) {
  if (!HytTlsContext::available()) GTEST_SKIP() << "the library is built without TLS";
  if (!certs) GTEST_SKIP() << "openssl is not installed";
  std::string pem = certs->server(TestCertificates::Good);
  ASSERT_NE(pem, "");
  std::string body = patternBytes(70000);
  const struct {
    const char* name;
    LoopbackReply reply;
    std::string failure;  // after the peer's address; "" for success
    bool replyError;      // the failure comes as the HytTransportError text
  } cases[] = {
      {"chunked in tiny pieces", LoopbackReply::chunked(200, "hello, world", 5).inPieces(1), "",
       false},
      {"close delimited", LoopbackReply().send(LoopbackReply::head(200) + body), "", false},
      {"content length", LoopbackReply::ok(body), "", false},
      {"no reply", LoopbackReply().drop(), ": connection closed without a reply", false},
      {"dropped inside the head", LoopbackReply().send("HTTP/1.1 200 OK\r\nConte").drop(),
       ": connection closed before the reply head was complete", false},
      {"dropped inside the body",
       LoopbackReply().send(LoopbackReply::head(200, {"Content-Length: 10"}) + "hello").drop(),
       ": connection closed before the end of the reply body (5 of 10 bytes)", false},
      {"broken chunk",
       LoopbackReply().send(LoopbackReply::head(200, {"Transfer-Encoding: chunked"}) +
                            "2\r\nhello"),
       ": bad chunk end in reply body", false},
      {"reset where the connection's end would end the body",
       LoopbackReply().send(LoopbackReply::head(200) + "hello").delay(20).reset(),
       ": TLS: unexpected eof while reading", false},
      {"garbage", LoopbackReply().send("SSH-2.0-OpenSSH\r\n\r\n"),
       ": bad status line in reply (not HTTP/1.x)", true},
      {"oversized head",
       LoopbackReply().send("HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"),
       ": reply head larger than 65536 bytes", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer srv;
    srv.script(c.reply);
    TlsTunnel tunnel(srv.port(), pem);
    ASSERT_TRUE(tunnel.made());
    Hyt hyt;
    hyt.setCaFile(certs->caFile().c_str());
    HytOutcome out = hytExchange(hyt, "https://" + tunnel.authority() + "/r", "cmd=x", 8192, 1000);
    if (c.failure.empty()) {
      ASSERT_TRUE(out.ok) << out.failure;
      EXPECT_EQ(out.body, c.name == std::string("chunked in tiny pieces") ? "hello, world" : body);
      continue;
    }
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(hyt.ended());
    EXPECT_FALSE(hyt.handshakeFailed());
    EXPECT_NE(out.failure.find(tunnel.authority() + c.failure), std::string::npos) << out.failure;
    EXPECT_EQ(out.replyError, c.replyError ? out.failure : "");
  }
}

// Built without TLS, an https:// request fails at Open with a reason that says
// so, and nothing is sent.
TEST(HytTlsMissing, HttpsFailsTheOpenWithTheReason) {
  if (HytTlsContext::available()) GTEST_SKIP() << "the library is built with TLS";
  SilentListener silent(false);
  ASSERT_TRUE(silent.made());
  Hyt hyt;
  EXPECT_NE(hyt.Open(("https://" + silent.authority() + "/").c_str(), nullptr, "GET", 0), 0);
  EXPECT_TRUE(hyt.ended());
  EXPECT_EQ(hyt.ioStream, nullptr);
  EXPECT_STREQ(hyt.failureText(), "TLS: this build of the library has no TLS support");
}
