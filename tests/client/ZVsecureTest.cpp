// The client over TLS (setSecure) against lighttpd with mod_openssl: every
// operation sends the same command and gets the same reply as over plain
// HTTP; certificates that must not be trusted and a server that does not
// speak TLS fail with 109 and the reason; the inactivity timeout and abort()
// work in the handshake as in the body.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "client/ZVclient.h"
#include "tests/support/LighttpdServer.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "transport/HytTls.h"

namespace {

// Answers every command with the command itself.
const char* const echoCgi =
    "#!/bin/sh\n"
    "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
    "exec cat\n";

// Five bytes of a ten-byte reply, then silence.
const char* const stallCgi =
    "#!/bin/sh\n"
    "printf 'Content-Length: 10\\r\\n\\r\\nhello'\n"
    "exec sleep 30\n";

// Fixture shared by every test here: SetUp skips the test when TLS or the server tooling is
// missing, then requires the shared certificates and a fresh temporary directory before any test
// body runs.
class ZVsecure : public ::testing::Test {
 protected:
  void SetUp() override {
    // TLS support is checked first, so a build without TLS skips without asking for certificates.
    if (!HytTlsContext::available()) GTEST_SKIP() << "the library is built without TLS";
    if (!certs || !LighttpdServer::tlsInstalled())
      GTEST_SKIP() << "lighttpd's mod_openssl or openssl is not installed";
    // Skips cover missing tools; these assertions fail the test when the tools exist but making
    // certificates or the directory went wrong.
    ASSERT_TRUE(certs->made());
    ASSERT_TRUE(tmp.made());
  }

  // Starts lighttpd with the site scripts, over TLS with the certificate of
  // `kind` unless `plain`.
  void startServer(LighttpdServer& web, TestCertificates::Kind kind, bool plain = false) {
    // Without useTls the same three scripts are served over plain HTTP, so a plain and a secure
    // server run identical site code.
    if (!plain) {
      std::string pem = certs->server(kind);
      ASSERT_NE(pem, "");
      web.useTls(pem);
    }
    // Both command endpoints echo what they receive, so a reply body equals the request the client
    // sent, and equal replies over both transports mean equal requests.
    web.addCgi("zelvion.cgi", echoCgi);
    web.addCgi("zvdbf.cgi", echoCgi);
    web.addCgi("stall.cgi", stallCgi);
    // The server's error log is printed only when starting fails, to show why.
    ASSERT_TRUE(web.start()) << web.errorLog();
  }

  // A client for `web`, secure as asked and trusting the test's CA.
  void setUpClient(ZVclient& client, const LighttpdServer& web, bool secure) {
    std::string host = "127.0.0.1:" + std::to_string(web.port());
    client.set(host.c_str(), "/", "u1", tmp.path().c_str(), nullptr, nullptr);
    client.setTransferPause(0);
    client.setSecure(secure);
    // The test CA is set even on plain clients; the untrusted-server test overrides it with
    // nullptr afterwards.
    client.setCaFile(certs->caFile().c_str());
  }

  // Null when the shared certificates could not be provided; SetUp skips before it is
  // dereferenced.
  TestCertificates* certs = TestCertificates::shared();
  TempDir tmp{"zv-secure"};
};

std::string withoutText(std::string text, const std::string& part) {
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
    text.replace(at, part.size(), "{host}");
  }
  return text;
}

// Pairs a trace label with a call that gets the client, the temporary directory and the authority
// of the server in use.
struct Operation {
  const char* name;
  std::function<int(ZVclient&, const std::string& dir, const std::string& host)> run;
};

}  // namespace

TEST_F(ZVsecure, EveryOperationSendsAndReceivesTheSameAsOverPlainHttp) {
  LighttpdServer plainWeb;
  startServer(plainWeb, TestCertificates::Good, true);
  LighttpdServer secureWeb;
  startServer(secureWeb, TestCertificates::Good);
  // A 30001-byte page (30000 'p' plus a newline) makes put and validate send a large body over
  // both transports.
  ASSERT_TRUE(writeFile(tmp.file("page.html"), std::string(30000, 'p') + "\n"));
  const std::vector<Operation> operations = {
      {"get",
       [](ZVclient& c, const std::string& dir, const std::string&) {
         return c.get("/a/page.html", (dir + "/out.html").c_str(), nullptr, "edit", 1, 0);
       }},
      {"put",
       [](ZVclient& c, const std::string& dir, const std::string&) {
         return c.put("/a/page.html", (dir + "/page.html").c_str(), "log");
       }},
      {"handlelock", [](ZVclient& c, const std::string&,
                        const std::string&) { return c.handlelock("/a/x.html", 1); }},
      {"breaklock", [](ZVclient& c, const std::string&,
                       const std::string&) { return c.breaklock("/a/x.html"); }},
      {"remove", [](ZVclient& c, const std::string&,
                    const std::string&) { return c.remove("/a/x.html", 0); }},
      {"rename", [](ZVclient& c, const std::string&,
                    const std::string&) { return c.rename("/a/x.html", "/a/y.html"); }},
      {"mv", [](ZVclient& c, const std::string&,
                const std::string&) { return c.mv("/a/x.html", "/b/x.html", 1); }},
      {"validate",
       [](ZVclient& c, const std::string& dir, const std::string&) {
         return c.validate("/a/page.html", (dir + "/page.html").c_str(), 1);
       }},
      {"getMetaData", [](ZVclient& c, const std::string&,
                         const std::string&) { return c.getMetaData("/a/x.html", 310); }},
      {"getTreeData",
       [](ZVclient& c, const std::string&, const std::string&) { return c.getTreeData("/"); }},
      {"getHyperTreeData",
       [](ZVclient& c, const std::string&, const std::string&) { return c.getHyperTreeData("/"); }},
      {"getLogData", [](ZVclient& c, const std::string&,
                        const std::string&) { return c.getLogData("/a/x.html"); }},
      {"getDiffData", [](ZVclient& c, const std::string&,
                         const std::string&) { return c.getDiffData("/a/x.html,1.2"); }},
      {"updateState",
       [](ZVclient& c, const std::string&, const std::string&) { return c.updateState(1); }},
      {"getState",
       [](ZVclient& c, const std::string&, const std::string&) { return c.getState(1); }},
      {"initDB",
       [](ZVclient& c, const std::string&, const std::string& host) {
         // initDB is the one operation handed the host, which is why replies are normalized before
         // they are compared.
         return c.initDB("svr", host.c_str(), "/", 1, "log", "skip", "index.html", "u1", "u@x", 0);
       }},
  };
  // Each operation runs twice; the bool secure indexes the arrays, so slot 0 holds the plain run
  // and slot 1 the secure run.
  for (const Operation& op : operations) {
    SCOPED_TRACE(op.name);
    std::string replies[2];
    std::string files[2];
    for (bool secure : {false, true}) {
      ZVclient client;
      setUpClient(client, secure ? secureWeb : plainWeb, secure);
      // Removing the output first means files[] reflects only what this run wrote, not a file left
      // by the plain run or an earlier operation.
      std::remove(tmp.file("out.html").c_str());
      const LighttpdServer& web = secure ? secureWeb : plainWeb;
      int result = op.run(client, tmp.path(), "127.0.0.1:" + std::to_string(web.port()));
      char* message = nullptr;
      // ZVerrno hands back a heap message that is released with free below.
      int number = client.ZVerrno(&message);
      EXPECT_EQ(result, 0) << number << " " << (message ? message : "") << " "
                           << client.transportFailure();
      free(message);
      // The server's own address is the one part allowed to differ.
      replies[secure] = withoutText(std::string(client.replyBody(), client.replyBody().length()),
                                    "127.0.0.1:" + std::to_string(web.port()));
      files[secure] = readFile(tmp.file("out.html"));
    }
    // A non-empty secure reply keeps the equality check from passing on two empty bodies.
    EXPECT_NE(replies[1], "");
    // Plain == with a 200-character excerpt keeps a mismatch report short instead of printing two
    // 30 KB bodies.
    EXPECT_TRUE(replies[0] == replies[1]) << replies[0].substr(0, 200) << "\n"
                                          << replies[1].substr(0, 200);
    EXPECT_TRUE(files[0] == files[1]);
  }
}

TEST_F(ZVsecure, UntrustedServersFailWithTheConnectionError) {
  const struct {
    TestCertificates::Kind kind;
    const char* host;
    // nullptr instead clears the CA file, so nothing trusts the test's CA.
    const char* caFile;  // "" for the test's CA
    std::string failure;
  } cases[] = {
      {TestCertificates::SelfSigned, "127.0.0.1", "",
       "certificate verify failed: self-signed certificate"},
      {TestCertificates::Expired, "127.0.0.1", "",
       "certificate verify failed: certificate has expired"},
      {TestCertificates::WrongHost, "localhost", "", "host name mismatch"},
      {TestCertificates::Good, "127.0.0.1", nullptr,
       "certificate verify failed: unable to get local issuer certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    LighttpdServer web;
    startServer(web, c.kind);
    ZVclient client;
    setUpClient(client, web, true);
    if (!c.caFile) client.setCaFile(nullptr);
    std::string host = std::string(c.host) + ":" + std::to_string(web.port());
    // Re-points the client at c.host with the same port; the untrusted cases differ only in
    // certificate, host name and CA.
    client.set(host.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // The failure shows up three ways: the call returns -1, and both ZVerrno and statusCode give
    // ZVerrConnect.
    EXPECT_EQ(client.getTreeData("/"), -1);
    EXPECT_EQ(client.ZVerrno(nullptr), ZVerrConnect);
    EXPECT_EQ(client.statusCode(), ZVerrConnect);
    std::string failure = client.transportFailure();
    // The failure reads "address: reason"; the address has no ": ", so the text after the first ":
    // " is the reason, for example "host name mismatch".
    EXPECT_EQ(failure.substr(failure.find(": ") + 2), c.failure) << failure;
    // No part of a reply is kept after a failed connection.
    EXPECT_EQ(client.replyBody().length(), 0u);
  }
}

TEST_F(ZVsecure, CaFileThatCannotBeReadFailsWithTheConnectionError) {
  LighttpdServer web;
  startServer(web, TestCertificates::Good);
  ZVclient client;
  setUpClient(client, web, true);
  std::string missing = tmp.file("missing.pem");
  client.setCaFile(missing.c_str());
  EXPECT_EQ(client.getTreeData("/"), -1);
  EXPECT_EQ(client.ZVerrno(nullptr), ZVerrConnect);
  // rfind with position 0 is a prefix test: the message starts with the CA path and continues with
  // the system's reason.
  EXPECT_EQ(std::string(client.transportFailure()).rfind("TLS: CA file " + missing + ": ", 0), 0u)
      << client.transportFailure();
  // Restoring a readable CA lets the same client succeed, so a failed attempt leaves it usable.
  client.setCaFile(certs->caFile().c_str());
  EXPECT_EQ(client.getTreeData("/"), 0) << client.transportFailure();
}

TEST_F(ZVsecure, PlainServerFailsASecureClientWithTheConnectionError) {
  LighttpdServer web;
  startServer(web, TestCertificates::Good, true);
  ZVclient client;
  setUpClient(client, web, true);
  EXPECT_EQ(client.getTreeData("/"), -1);
  EXPECT_EQ(client.ZVerrno(nullptr), ZVerrConnect);
  // The TLS client reads the server's plain HTTP answer as a TLS record and reports a wrong
  // version number.
  EXPECT_EQ(std::string(client.transportFailure()),
            "127.0.0.1:" + std::to_string(web.port()) + ": TLS handshake: wrong version number");
  // Switching TLS off on the same client reaches the plain server normally.
  client.setSecure(false);
  EXPECT_EQ(client.getTreeData("/"), 0) << client.transportFailure();
}

TEST_F(ZVsecure, StalledServerHitsTheInactivityTimeoutInTheHandshakeAndInTheBody) {
  SilentListener silent(false);
  ASSERT_TRUE(silent.made());
  ZVclient client;
  client.setTransferPause(0);
  client.setSecure(true);
  // One second without data ends the request.
  client.setInactivityTimeout(1);
  client.set(silent.authority().c_str(), "/", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(client.getTreeData("/"), -1);
  char* message = nullptr;
  EXPECT_EQ(client.ZVerrno(&message), ZVerrTransport);
  // The handshake is the first thing the request's sending waits for; on a
  // slow machine (valgrind) the second may already run out while connecting.
  std::string text = message ? message : "";
  EXPECT_TRUE(text == "no answer from the server for 1 s while sending the request" ||
              text == "no answer from the server for 1 s while connecting")
      << text;
  free(message);

  LighttpdServer web;
  startServer(web, TestCertificates::Good);
  setUpClient(client, web, true);
  // A first request builds the client's TLS state, which takes seconds under
  // valgrind; the timeout leaves the handshake as long again.
  client.setInactivityTimeout(0);
  ASSERT_EQ(client.getTreeData("/"), 0) << client.transportFailure();
  // The script sends 5 of its 10 promised bytes and then sleeps 30 s, so the 6 s timeout fires
  // while the body is being read, well before the script ends.
  client.setInactivityTimeout(6);
  std::string url = "https://127.0.0.1:" + std::to_string(web.port()) + "/cgi-bin/stall.cgi";
  // processUrl takes a mutable char*, hence &url[0] on a local copy.
  EXPECT_EQ(client.processUrl(&url[0], nullptr, 0, nullptr, 0, nullptr), -1);
  message = nullptr;
  EXPECT_EQ(client.ZVerrno(&message), ZVerrTransport);
  EXPECT_STREQ(message, "no answer from the server for 6 s while reading the reply body");
  free(message);
}

TEST_F(ZVsecure, AbortFromAnotherThreadEndsTheHandshakeAndTheBody) {
  SilentListener silent(false);
  ASSERT_TRUE(silent.made());
  LighttpdServer web;
  startServer(web, TestCertificates::Good);
  const std::string stall =
      "https://127.0.0.1:" + std::to_string(web.port()) + "/cgi-bin/stall.cgi";
  const std::string hello = "https://" + silent.authority() + "/cgi-bin/zelvion.cgi";
  // The silent target is tried first: its abort lands during the handshake, the stall target's
  // during the body.
  for (const std::string& target : {hello, stall}) {
    SCOPED_TRACE(target);
    ZVclient client;
    setUpClient(client, web, true);
    // The stalling server's first bytes say the body has begun; the silent
    // one never gets past the handshake.
    std::atomic<bool> bodyBegun{false};
    client.setProgressCallback(
        [](void* flag, ZVtransfer direction, unsigned long long done, unsigned long long) {
          // Only bytes received set the flag, so sending the request does not count as the body
          // having begun.
          if (direction == ZVtransfer::receiving && done > 0) {
            static_cast<std::atomic<bool>*>(flag)->store(true);
          }
        },
        &bodyBegun);
    const bool inBody = target == stall;
    // For the stall target the aborter first waits for body bytes; in both cases it waits a
    // further 100 ms so the client is blocked before abort is called.
    std::thread aborter([&client, &bodyBegun, inBody] {
      while (inBody && !bodyBegun) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      client.abort();
    });
    std::string url = target;
    EXPECT_EQ(client.processUrl(&url[0], nullptr, 0, nullptr, 0, nullptr), -1);
    aborter.join();
    EXPECT_EQ(client.ZVerrno(nullptr), ZVerrCancelled);
    // The flag must match the target: set for the stall target, never set for the silent one.
    EXPECT_EQ(bodyBegun.load(), inBody);
  }
}

// Off again, the client speaks plain HTTP: the default wire is untouched.
TEST_F(ZVsecure, SecureOffSendsThePlainRequest) {
  LoopbackServer server;
  server.replyAlways(LoopbackReply::ok("tree\n"));
  ZVclient client;
  client.setTransferPause(0);
  client.set(server.authority().c_str(), "/", nullptr, nullptr, nullptr, nullptr);
  // Turning TLS on and off again before any request checks that the switch leaves no trace.
  client.setSecure(true);
  client.setSecure(false);
  ASSERT_EQ(client.getTreeData("/"), 0) << client.transportFailure();
  ASSERT_EQ(server.requests().size(), 1u);
  // rfind at 0 checks that the raw request begins with the plain HTTP request line for the tree
  // command.
  EXPECT_EQ(server.requests()[0].raw.rfind("POST /cgi-bin/zelvion.cgi/ HTTP/1.1\r\n", 0), 0u);
}
