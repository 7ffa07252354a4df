/*
 * Tests the core request path of ZVclient through CoreTestClient against a LoopbackServer: the
 * exact POST or GET it sends; the chunk sizes and pauses of sending and receiving; how HTTP
 * status, transport errors, ZV_ERROR replies, timeouts and size limits become error numbers; and
 * how file mode writes a reply to a local path. File-mode tests check that on failure the user's
 * file keeps its content and permissions and that nothing else is left in the directory. The
 * fixture gives each test a client set to its server and a temporary directory. OneExchange gives
 * one case a fresh server and client, so scripted replies and client state do not carry from case
 * to case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/client/ZVcoreTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SilentListener.h"
#include "tests/support/TempDir.h"
#include "transport/HytHttpStream.h"

namespace {

// Every request the fixture's client sends is posted to this target, built from the document
// script name.
const std::string script = std::string("/cgi-bin/") + ZVwire::documentScript + "/";

// chmod runs after the write, so the file gets exactly `mode` whatever the umask is.
void writeFile(const std::string& path, const std::string& bytes, mode_t mode) {
  ASSERT_TRUE(::writeFile(path, bytes));
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// Permission bits only, so file type bits stay out of comparisons with values such as 0640.
mode_t permissions(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// lstat, so a symlink counts as existing even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A head announcing `length` body bytes, for replies that end early.
std::string headWithLength(size_t length) {
  return LoopbackReply::head(200, {"Content-Length: " + std::to_string(length)});
}

// A fresh server that plays `reply` on its first connection, and a client
// configured for it.
struct OneExchange {
  explicit OneExchange(const LoopbackReply& reply) {
    server.script(reply);
    client.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  LoopbackServer server;
  CoreTestClient client;
};

class ZVrequest : public ::testing::Test {
 protected:
  void SetUp() override {
    client.set(server.authority().c_str(), "/", nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tmp.made());
  }
  std::string path(const char* name) const { return tmp.file(name); }

  LoopbackServer server;
  CoreTestClient client;
  TempDir tmp{"zvrequest"};
  // The directory is listed after file-mode requests to prove that no extra file was left.
  const std::string dir = tmp.path();
};

TEST_F(ZVrequest, SendsThePostExactly) {
  server.reply(200, "ok");
  // These become the Basic credentials in the Authorization header.
  client.setAuth("u", "p");
  ASSERT_EQ(client.post("cmd=init&usr=u1\r\n"), 0);
  ASSERT_EQ(server.requests().size(), 1u);
  const LoopbackRequest r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, script);
  EXPECT_EQ(r.header("User-Agent"), "VEK Zelvion/1.0");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("Authorization"), "Basic dTpw");
  EXPECT_EQ(r.header("Content-Type"), "application/x-zelvion");
  // 17 counts the 15 characters of "cmd=init&usr=u1" plus CRLF.
  EXPECT_EQ(r.header("Content-Length"), "17");
  EXPECT_EQ(r.body, "cmd=init&usr=u1\r\n");
  EXPECT_EQ(client.replyText(), "ok");
  EXPECT_EQ(client.statusCode(), 200);
}

TEST_F(ZVrequest, BodyAndLengthChooseMethodAndFields) {
  struct Case {
    const char* name;
    const char* body;
    unsigned bodyLen;
    const char* method;
    const char* contentLength;  // null: no Content-Length, no Content-Type
    std::string sent;
  };
  // A null or empty body sends a GET with no length or type, whatever bodyLen is. A non-empty body
  // sends a POST of exactly bodyLen bytes, so length 0 posts an empty body and length 3 cuts
  // "abcdef" to "abc".
  const Case cases[] = {
      {"null body", nullptr, 0, "GET", nullptr, ""},
      {"empty body", "", 5, "GET", nullptr, ""},
      {"text with length 0", "abc", 0, "POST", "0", ""},
      {"length shorter than the text", "abcdef", 3, "POST", "3", "abc"},
      {"zero bytes inside", "a\0b\r\n", 5, "POST", "5", std::string("a\0b\r\n", 5)},
      {"values travel unencoded", "cmd=x&v=a b%+=&", 15, "POST", "15", "cmd=x&v=a b%+=&"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OneExchange exchange(LoopbackReply::ok("ok"));
    CoreTestClient& c = exchange.client;
    // formatSiteUrl fills urlBuffer, which process then takes as its URL.
    c.formatSiteUrl();
    EXPECT_EQ(c.process(c.urlBuffer, k.body, k.bodyLen, nullptr, 0, nullptr), 0);
    ASSERT_EQ(exchange.server.requests().size(), 1u);
    const LoopbackRequest r = exchange.server.requests()[0];
    EXPECT_EQ(r.method, k.method);
    // No setAuth was called, so no Authorization header is sent.
    EXPECT_FALSE(r.hasHeader("Authorization"));
    EXPECT_EQ(r.hasHeader("Content-Length"), k.contentLength != nullptr);
    EXPECT_EQ(r.hasHeader("Content-Type"), k.contentLength != nullptr);
    if (k.contentLength != nullptr) {
      EXPECT_EQ(r.header("Content-Length"), k.contentLength);
      EXPECT_EQ(r.header("Content-Type"), "application/x-zelvion");
    }
    EXPECT_EQ(r.body, k.sent);
  }
}

TEST_F(ZVrequest, SendsInChunksOf8192AndPausesOnlyAbove20480) {
  struct Case {
    unsigned length;
    std::vector<int> chunks;
    unsigned pauses;
  };
  // Bodies go out in 8192-byte chunks with the remainder last, e.g. 20481 = 8192 + 8192 + 4097. Up
  // to 20480 bytes nothing pauses; above that there is one pause per chunk, 3 for 20481.
  const Case cases[] = {
      {1, {1}, 0},
      {8192, {8192}, 0},
      {8193, {8192, 1}, 0},
      {20480, {8192, 8192, 4096}, 0},
      {20481, {8192, 8192, 4097}, 3},
  };
  server.replyAlways(LoopbackReply::ok("ok"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.length);
    std::string body(k.length, 'b');
    // A digit every 97 bytes, so a chunk sent out of order or twice changes the body the server
    // saw.
    for (size_t i = 0; i < body.size(); i += 97) body[i] = static_cast<char>('0' + i % 10);
    ASSERT_EQ(client.post(body), 0);
    EXPECT_EQ(client.log.writeCounts, k.chunks);
    EXPECT_EQ(client.transferPauses(), k.pauses);
    EXPECT_EQ(server.requests().back().body, body);
  }
}

TEST_F(ZVrequest, ReadsAtMost8191BytesAtATime) {
  std::string body(30000, 'r');
  server.reply(200, body);
  ASSERT_EQ(client.post("cmd=x"), 0);
  EXPECT_EQ(client.replyText(), body);
  ASSERT_FALSE(client.log.readMaxima.empty());
  // Each read asks for at most 8191 bytes, so 30000 bytes need at least 4 reads: 3 × 8191 = 24573
  // < 30000.
  for (int max : client.log.readMaxima) EXPECT_EQ(max, 8191);
  EXPECT_GE(client.log.positiveReads, 4);
  EXPECT_EQ(client.transferPauses(), 0u) << "memory mode never pauses while receiving";
}

TEST_F(ZVrequest, FileModePausesPerChunkWhenTheAnnouncedLengthIsAbove20480) {
  struct Case {
    const char* name;
    LoopbackReply reply;
    bool pauses;
  };
  // Only the announced Content-Length decides whether file mode pauses. 20480 gives no pause,
  // 20481 pauses on every read even when it arrives in 5000-byte pieces, and a chunked reply with
  // no length never pauses.
  const Case cases[] = {
      {"20480 bytes", LoopbackReply::ok(std::string(20480, 'f')), false},
      {"20481 bytes", LoopbackReply::ok(std::string(20481, 'f')), true},
      {"20481 bytes in small pieces", LoopbackReply::ok(std::string(20481, 'f')).inPieces(5000),
       true},
      {"chunked, no length announced", LoopbackReply::chunked(200, std::string(30000, 'f'), 4096),
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    server.script(k.reply);
    ASSERT_EQ(client.post("cmd=getver", path("doc").c_str()), 0);
    // One pause per read that returned data, or none at all.
    EXPECT_EQ(client.transferPauses(),
              k.pauses ? static_cast<unsigned>(client.log.positiveReads) : 0u);
    if (k.pauses) {
      // 20481 bytes need at least 3 reads of at most 8191 bytes, so at least 3 pauses.
      EXPECT_GE(client.transferPauses(), 3u);
    }
  }
}

TEST_F(ZVrequest, StatusClassesThreeToFiveFailUnlessOnlyTheStatusIsWanted) {
  struct Case {
    int code;
    int statusOnly;
    int result;
    int errorNumber;
  };
  // Statuses 300 to 599 fail with 108 unless statusOnly is set, which accepts any of them. 201 and
  // 299 succeed without it.
  const Case cases[] = {
      {302, 0, -1, 108}, {404, 0, -1, 108}, {500, 0, -1, 108}, {599, 0, -1, 108}, {302, 1, 0, 0},
      {404, 1, 0, 0},    {500, 1, 0, 0},    {200, 1, 0, 0},    {201, 0, 0, 0},    {299, 0, 0, 0},
  };
  // A fallback answer; each case queues its own reply before its client connects.
  server.replyAlways(LoopbackReply::status(200, "unused"));
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.code) + (k.statusOnly ? " status only" : ""));
    server.reply(k.code, "the body");
    // A new client per case, so no error or reply from the case before carries over.
    CoreTestClient c;
    c.set(server.authority().c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(c.post("cmd=x", nullptr, k.statusOnly), k.result);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(c.statusCode(), k.code);
    // The body is kept only on success without statusOnly; with statusOnly the reply text stays
    // empty.
    EXPECT_EQ(c.replyText(), k.result == 0 && !k.statusOnly ? "the body" : "");
  }
}

// One row per way a memory-mode request can fail before or while receiving.
TEST_F(ZVrequest, FailureRows) {
  struct Case {
    const char* name;
    LoopbackReply reply;
    std::function<void(CoreTestClient&)> setUp;
    int errorNumber;
    int httpStatus;
    std::string reply_;
  };
  // The wait at `phase` sets error 110 and returns -1, so the request fails at that point.
  auto failWaitAt = [](Phase phase) {
    return [phase](CoreTestClient& c) {
      c.actAt = phase;
      c.action = [](CoreTestClient& self) {
        self.errorNumber = 110;
        return -1;
      };
    };
  };
  auto nothing = [](CoreTestClient&) {};
  const std::string head = headWithLength(100);
  // statusCode is 0 when a wait fails before any head. It equals the error number for transport
  // failures before a usable head, and stays 200 once a head was read. Of the failures during the
  // body, only the failed wait keeps the bytes already read ("abc"). An error number set before
  // the request wins over the 111 of an empty body.
  std::vector<Case> cases = {
      {"wait fails after open", LoopbackReply::ok("x"), failWaitAt(Phase::Open), 110, 0, ""},
      {"wait fails while sending", LoopbackReply::ok("x"), failWaitAt(Phase::Send), 110, 0, ""},
      {"wait fails while reading the head",
       LoopbackReply().send("HTTP/1.1 200 OK\r\n").delay(100).send("Content-Length: 1\r\n\r\nx"),
       failWaitAt(Phase::Head), 110, 0, ""},
      {"wait fails while reading the body",
       LoopbackReply().send(head + "abc").delay(100).send("rest"), failWaitAt(Phase::Body), 110,
       200, "abc"},
      {"sending fails", LoopbackReply::ok("x"),
       [](CoreTestClient& c) {
         c.actAt = Phase::Open;
         // The next socket write fails, which ends the request with 112 while sending.
         c.action = [](CoreTestClient& self) {
           self.log.failNextWrite = true;
           return 0;
         };
       },
       112, 112, ""},
      {"connection closed before the head", LoopbackReply().drop(), nothing, 111, 111, ""},
      {"connection reset before the head", LoopbackReply().reset(), nothing, 111, 111, ""},
      {"head cut short", LoopbackReply().send("HTTP/1.1 200 OK\r\nContent-Le").drop(), nothing, 111,
       111, ""},
      {"not HTTP", LoopbackReply().send("garbage\r\n\r\n"), nothing, 114, 114, ""},
      {"status above 599", LoopbackReply::status(600, "the body"), nothing, 114, 114, ""},
      {"body cut short", LoopbackReply().send(head + "0123456789").drop(), nothing, 111, 200, ""},
      {"body reset", LoopbackReply().send(head + "0123456789").reset(), nothing, 111, 200, ""},
      {"empty body", LoopbackReply::ok(""), nothing, 111, 200, ""},
      {"empty body after an earlier error", LoopbackReply::ok(""),
       [](CoreTestClient& c) { c.errorNumber = 5; }, 5, 200, ""},
      {"error reply", LoopbackReply::ok("ZV_ERROR:12:no access\r\n"), nothing, 12, 200,
       "ZV_ERROR:12:no access\r\n"},
      {"error reply after the first chunk",
       LoopbackReply::ok(std::string(9000, 'a') + "ZV_ERROR:3:late\r\n"), nothing, 3, 200,
       std::string(9000, 'a') + "ZV_ERROR:3:late\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OneExchange exchange(k.reply);
    CoreTestClient& c = exchange.client;
    // setUp runs after the client is set and before the request starts.
    k.setUp(c);
    EXPECT_EQ(c.post("cmd=x"), -1);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(c.statusCode(), k.httpStatus);
    EXPECT_EQ(c.replyText(), k.reply_);
    // A 114 failure always carries a message. For an error reply, the message is the text after
    // the second colon.
    if (k.errorNumber == 114) {
      EXPECT_STRNE(c.errorMessage(), "");
    }
    if (k.errorNumber == 12) {
      EXPECT_STREQ(c.errorMessage(), "no access");
    }
  }
}

TEST_F(ZVrequest, ConnectionsThatCannotBeMade) {
  CoreTestClient c;
  // A URL holding a space fails with 109, and statusCode repeats the error number.
  EXPECT_EQ(c.process("http://127.0.0.1/a b", "cmd=x", 5, nullptr, 0, nullptr), -1);
  EXPECT_EQ(c.errorNumber, 109);
  EXPECT_EQ(c.statusCode(), 109);

  // A port with no listener, so the connection is refused.
  std::string refused = "http://127.0.0.1:" + std::to_string(LoopbackServer::unusedPort()) + "/";
  struct Case {
    const char* body;
    int errorNumber;
  };
  // A refused connection gives 112 for a POST and 111 for a GET, and both leave a transport
  // failure text.
  for (const Case& k : {Case{"cmd=x", 112}, Case{nullptr, 111}}) {
    SCOPED_TRACE(k.body != nullptr ? "POST" : "GET");
    c.errorNumber = 0;
    EXPECT_EQ(c.process(refused.c_str(), k.body, 5, nullptr, 0, nullptr), -1);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(c.statusCode(), k.errorNumber);
    EXPECT_STRNE(c.transportFailure(), "");
  }
}

TEST_F(ZVrequest, FileModeWritesPrefixAndBody) {
  std::string body(20000, 'd');
  // The ZV_ERROR line starts past byte 20000, beyond the first chunk that file mode checks, so it
  // is written to the file as ordinary data.
  body += "ZV_ERROR:3:only after the first chunk\r\n";
  server.reply(200, body);
  std::string target = path("doc.html");
  ASSERT_EQ(client.post("cmd=getver", target.c_str(), 0, "<!-- marker -->\n"), 0);
  EXPECT_EQ(readFile(target), "<!-- marker -->\n" + body);
  EXPECT_EQ(client.errorNumber, 0);
  // replyBody keeps only the first chunk, at most 8191 bytes; the rest went only to the file.
  EXPECT_GT(client.replyBody().length(), 0u);
  EXPECT_LE(client.replyBody().length(), 8191u);
  EXPECT_EQ(client.replyText(), body.substr(0, client.replyBody().length()));
  // Only the target is left: no temporary file beside it.
  EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"doc.html"});
}

TEST_F(ZVrequest, FileModeReplacesALongerFileAndKeepsItsPermissions) {
  std::string target = path("doc");
  // 5000 old bytes that the 5-byte result "P:new" must replace entirely, not overwrite in part.
  writeFile(target, std::string(5000, 'o'), 0604);
  server.reply(200, "new");
  ASSERT_EQ(client.post("cmd=getver", target.c_str(), 0, "P:"), 0);
  EXPECT_EQ(readFile(target), "P:new");
  // The old file's 0604 is kept, although a new file would get 0644 less the umask.
  EXPECT_EQ(permissions(target), 0604u);
}

TEST_F(ZVrequest, FileModeCreatesNewFilesWith0644LessTheUmask) {
  // 0644 & ~022 = 0644, 0644 & ~027 = 0640, and 0644 & ~077 = 0600.
  for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    std::string target = path(("new" + std::to_string(mask)).c_str());
    server.reply(200, "body");
    // umask is process-wide, so it is restored before the ASSERT that could end the test.
    mode_t old = umask(mask);
    int result = client.post("cmd=getver", target.c_str());
    umask(old);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(permissions(target), 0644u & ~mask);
  }
}

TEST_F(ZVrequest, FileModeWritesThroughASymlink) {
  std::string real = path("real");
  std::string link = path("link");
  writeFile(real, "old", 0640);
  // A relative link target, resolved against the directory that holds the link.
  ASSERT_EQ(symlink("real", link.c_str()), 0);
  server.reply(200, "new");
  ASSERT_EQ(client.post("cmd=getver", link.c_str()), 0);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  // The link stays a link: the reply reaches the file it points to, and that file keeps 0640.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(readFile(real), "new");
  EXPECT_EQ(permissions(real), 0640u);
  std::vector<std::string> names = directoryEntries(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link", "real"}));
}

// Whatever goes wrong once the file would be written, the user's file keeps its
// old content and no temporary file is left beside it.
TEST_F(ZVrequest, FileModeFailuresLeaveTheOldFileUntouched) {
  const std::string head = headWithLength(20000);
  struct Case {
    const char* name;
    LoopbackReply reply;
    std::function<void(CoreTestClient&)> setUp;
    int errorNumber;
    std::string reply_;  // "*": the first chunk, whatever its length
  };
  auto nothing = [](CoreTestClient&) {};
  // An error reply fails with its own number and keeps its text. A 404 gives 108, an empty body
  // 111, and a drop after 9002 of the 20000 announced bytes 111. A failed wait gives 110 and keeps
  // "abc"; an abort gives 113 with no text.
  const Case cases[] = {
      {"error reply in the first chunk", LoopbackReply::ok("ZV_ERROR:12:locked\r\n"), nothing, 12,
       "ZV_ERROR:12:locked\r\n"},
      {"status 404", LoopbackReply::status(404, "missing"), nothing, 108, ""},
      {"empty body", LoopbackReply::ok(""), nothing, 111, ""},
      {"dropped mid-body",
       LoopbackReply().send(head + std::string(9000, 'x')).delay(50).send("yy").drop(), nothing,
       111, ""},
      {"wait fails mid-body", LoopbackReply().send(head + "abc").delay(100).send("rest"),
       [](CoreTestClient& c) {
         c.actAt = Phase::Body;
         c.action = [](CoreTestClient& self) {
           self.errorNumber = 110;
           return -1;
         };
       },
       110, "abc"},
      {"cancelled mid-body", LoopbackReply().send(head + "abc").delay(100).send("rest"),
       [](CoreTestClient& c) {
         c.actAt = Phase::Body;
         // abort() from inside the wait cancels the request.
         c.action = [](CoreTestClient& self) { return self.abort(); };
       },
       113, ""},
  };
  std::string target = path("doc");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Restored before every case, so each case checks only its own effect on the file.
    writeFile(target, "the user's edits", 0640);
    OneExchange exchange(k.reply);
    CoreTestClient& c = exchange.client;
    k.setUp(c);
    EXPECT_EQ(c.post("cmd=getver", target.c_str(), 0, "prefix"), -1);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(c.replyText(), k.reply_);
    EXPECT_EQ(readFile(target), "the user's edits");
    EXPECT_EQ(permissions(target), 0640u);
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"doc"});
  }
}

TEST_F(ZVrequest, FileModeWithAnEmptyBodyCreatesNoFile) {
  server.reply(200, "");
  // An empty reply fails with 111, and no file is created at the path.
  EXPECT_EQ(client.post("cmd=getver", path("doc").c_str(), 0, "prefix"), -1);
  EXPECT_EQ(client.errorNumber, 111);
  EXPECT_FALSE(exists(path("doc")));
}

TEST_F(ZVrequest, LocalFileThatCannotBeWrittenFailsWith112) {
  std::string readOnly = path("readonly");
  writeFile(readOnly, "keep", 0444);
  std::string subdir = path("sub");
  ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string target;
  };
  // Each target fails to open for writing: its parent is missing, it is a directory, or its mode
  // is 0444.
  const Case cases[] = {
      {"missing directory", path("missing/doc")},
      {"a directory", subdir},
      {"read-only file", readOnly},
  };
  server.replyAlways(LoopbackReply::ok("body"));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.target == readOnly && geteuid() == 0) continue;  // root may write anything
    EXPECT_EQ(client.post("cmd=getver", k.target.c_str()), -1);
    EXPECT_EQ(client.errorNumber, 112);
    EXPECT_EQ(client.replyText(), "");
  }
  // The read-only file kept its content, and only the two entries made by the test remain.
  EXPECT_EQ(readFile(readOnly), "keep");
  std::vector<std::string> names = directoryEntries(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"readonly", "sub"}));
}

// Run under LeakSanitizer in the sanitizer build: nothing may stay allocated.
TEST_F(ZVrequest, TwoThousandRequestsLeakNoDescriptors) {
  server.replyAlways(LoopbackReply::ok("reply"));
  // A first request before counting, so anything opened once and then kept is already in `before`.
  ASSERT_EQ(client.post("cmd=warmup"), 0);
  // The server thread shares the process and closes its end of each
  // connection on its own schedule; count only when it holds none.
  ASSERT_TRUE(server.waitForIdle());
  size_t before = openDescriptors();
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(client.post("cmd=x&n=" + std::to_string(i) + "\r\n"), 0) << i;
    ASSERT_EQ(client.replyText(), "reply");
  }
  ASSERT_TRUE(server.waitForIdle());
  EXPECT_EQ(openDescriptors(), before);
  // 2000 requests plus the warm-up.
  EXPECT_EQ(server.requests().size(), 2001u);
}

// A server that refuses a large body may answer and close before taking it
// all: its reply, not the broken connection, says why the request failed.
TEST_F(ZVrequest, AReplyThatArrivedBeforeTheSendBrokeIsReported) {
  const std::string errorReply = "ZV_ERROR:77:quota exceeded\r\n";
  struct Case {
    const char* name;
    LoopbackReply reply;
    int errorNumber;
    int httpStatus;
    std::string reply_;
  };
  // An error reply, with or without Content-Length, or an error status that arrived before the
  // reset decides the result. A 200 "OK", half a head or no reply at all leaves the send's 112
  // with a transport failure text.
  const Case cases[] = {
      {"error reply",
       LoopbackReply()
           .atOnce()
           .send(LoopbackReply::head(200, {"Content-Length: 28"}) + errorReply)
           .delay(50)
           .reset(),
       77, 200, errorReply},
      {"error reply without length",
       LoopbackReply().atOnce().send(LoopbackReply::head(200) + errorReply).delay(50).reset(), 77,
       200, errorReply},
      {"error status",
       LoopbackReply()
           .atOnce()
           .send(LoopbackReply::head(413, {"Content-Length: 0"}))
           .delay(50)
           .reset(),
       108, 413, ""},
      {"a reply that is no error",
       LoopbackReply()
           .atOnce()
           .send(LoopbackReply::head(200, {"Content-Length: 2"}) + "OK")
           .delay(50)
           .reset(),
       112, 112, ""},
      {"half a head",
       LoopbackReply().atOnce().send("HTTP/1.1 200 OK\r\nContent-Le").delay(50).reset(), 112, 112,
       ""},
      {"no reply", LoopbackReply().atOnce().delay(50).reset(), 112, 112, ""},
  };
  // 8 << 20 = 8388608 bytes, so the send is still running when the server resets the connection.
  const std::string body(8 << 20, 'b');
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OneExchange exchange(k.reply);
    CoreTestClient& c = exchange.client;
    EXPECT_EQ(c.post(body), -1);
    EXPECT_EQ(c.errorNumber, k.errorNumber);
    EXPECT_EQ(c.statusCode(), k.httpStatus);
    EXPECT_EQ(c.replyText(), k.reply_);
    if (k.errorNumber == 77) {
      EXPECT_STREQ(c.errorMessage(), "quota exceeded");
    } else if (k.errorNumber == 112) {
      EXPECT_STRNE(c.transportFailure(), "");
    }
  }
}

// Replies kept in memory, or written to a file when a file limit is set, stop
// at their limit: one that announces more fails when its head arrives, one
// without a length when it crosses the limit. Nothing of it is kept, and the
// user's file stays as it was.
TEST_F(ZVrequest, RepliesAboveTheirLimitFailWith111) {
  const std::string fits(1000, 'r');
  const std::string over(1001, 'r');
  struct Case {
    const char* name;
    LoopbackReply reply;
    bool fileMode;
    unsigned long long limit;
    bool fails;
  };
  // Limits are inclusive: 1000 bytes pass and 1001 fail, whether the length is announced, chunked
  // or close-delimited. A memory limit of 0 falls back to the reply string's own bound, and a file
  // limit of 0 means no limit.
  const Case cases[] = {
      {"announced at the limit", LoopbackReply::ok(fits), false, 1000, false},
      {"announced above the limit", LoopbackReply::ok(over), false, 1000, true},
      {"chunked at the limit", LoopbackReply::chunked(200, fits, 300), false, 1000, false},
      {"chunked above the limit", LoopbackReply::chunked(200, over, 300), false, 1000, true},
      {"close-delimited above the limit", LoopbackReply().send(LoopbackReply::head(200) + over),
       false, 1000, true},
      {"memory limit 0 is the string's own bound", LoopbackReply::ok(over), false, 0, false},
      {"file: announced at the limit", LoopbackReply::ok(fits), true, 1000, false},
      {"file: announced above the limit", LoopbackReply::ok(over), true, 1000, true},
      {"file: chunked above the limit", LoopbackReply::chunked(200, over, 300), true, 1000, true},
      {"file: close-delimited above the limit",
       LoopbackReply().send(LoopbackReply::head(200) + over), true, 1000, true},
      {"file limit 0 is none", LoopbackReply::ok(over), true, 0, false},
  };
  const std::string target = path("doc");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    writeFile(target, "the user's edits", 0640);
    OneExchange exchange(k.reply);
    CoreTestClient& c = exchange.client;
    if (k.fileMode) {
      // Each case sets only the limit that its mode uses.
      c.setFileReplyLimit(k.limit);
    } else {
      c.setReplyLimit(k.limit);
    }
    int result = c.post("cmd=getver", k.fileMode ? target.c_str() : nullptr);
    // The head arrived in every case, so the status is 200 even when the request fails.
    EXPECT_EQ(c.statusCode(), 200);
    if (k.fails) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(c.errorNumber, 111);
      EXPECT_STREQ(c.errorMessage(), "reply larger than the limit of 1000 bytes");
      EXPECT_EQ(c.replyText(), "");
      EXPECT_EQ(readFile(target), "the user's edits");
    } else {
      EXPECT_EQ(result, 0);
      // With a limit of 0, the 1001-byte reply is accepted whole.
      std::string body = k.limit == 0 ? over : fits;
      EXPECT_EQ(k.fileMode ? readFile(target) : c.replyText(), body);
    }
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"doc"});
  }
}

// The default limit refuses a reply as soon as its head announces more: the
// body is never waited for.
TEST_F(ZVrequest, AnAnnouncedLengthAboveTheDefaultLimitFailsAtTheHead) {
  // 256 << 20 = 268435456, the number in the message below.
  EXPECT_EQ(ZVclient::defaultReplyLimit, 256ull << 20);
  const std::string length = std::to_string((256ull << 20) + 1);
  // hang() keeps the connection open without sending a body, so only a check at the head can end
  // the request.
  server.script(
      LoopbackReply().send(LoopbackReply::head(200, {"Content-Length: " + length})).hang());
  // Only a guard: the request must end long before it.
  client.setInactivityTimeout(60);
  EXPECT_EQ(client.post("cmd=x"), -1);
  EXPECT_EQ(client.errorNumber, 111);
  EXPECT_STREQ(client.errorMessage(), "reply larger than the limit of 268435456 bytes");
  // No body read was attempted.
  EXPECT_TRUE(client.log.readMaxima.empty());
}

// A head of `size` bytes announcing `length` body bytes.
std::string headOfSize(size_t size, size_t length) {
  // Pads X-Pad so the whole head is exactly `size` bytes. `bare` is the size of the head with an
  // empty pad, and size - bare 'p's make up the rest, so size must be at least bare.
  std::vector<std::string> fields = {"Content-Length: " + std::to_string(length), "X-Pad: "};
  size_t bare = LoopbackReply::head(200, fields).size();
  fields[1] += std::string(size - bare, 'p');
  return LoopbackReply::head(200, fields);
}

// The error check of a file-mode reply sees the whole first chunk however the
// bytes arrive: split at every byte, or after heads that leave only a few body
// bytes in the transport's buffer, the error reply never reaches the file.
TEST_F(ZVrequest, FileModeErrorReplyInPiecesLeavesTheFileUntouched) {
  const std::string error = "ZV_ERROR:12:locked\r\n";
  std::vector<std::pair<std::string, LoopbackReply>> cases;
  // Splits the 20-byte error line after each of its first 19 bytes, with 30 ms between the halves.
  for (size_t split = 1; split < error.size(); ++split) {
    cases.push_back({"split after " + std::to_string(split),
                     LoopbackReply()
                         .send(headWithLength(error.size()) + error.substr(0, split))
                         .delay(30)
                         .send(error.substr(split))});
  }
  const size_t buffer = HytHttpStream::bufferSize;
  // Head sizes just below or above multiples of the 8192-byte read size and the transport's buffer
  // size, so the error line starts near or across a buffer boundary. The set drops any sizes that
  // coincide.
  std::set<size_t> headSizes = {200, 8189, 16381, buffer - 3, buffer - 1, buffer + 5};
  for (size_t size : headSizes) {
    // Heads the parser would refuse as too long are left out.
    if (size >= HytReplyParser::maxHead) continue;
    cases.push_back({"head of " + std::to_string(size) + " bytes",
                     LoopbackReply().send(headOfSize(size, error.size()) + error)});
  }
  const std::string target = path("doc");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.first);
    writeFile(target, "the user's edits", 0640);
    OneExchange exchange(k.second);
    CoreTestClient& c = exchange.client;
    EXPECT_EQ(c.post("cmd=getver", target.c_str(), 0, "prefix"), -1);
    EXPECT_EQ(c.errorNumber, 12);
    EXPECT_STREQ(c.errorMessage(), "locked");
    // replyText holds the whole error line, however its bytes arrived.
    EXPECT_EQ(c.replyText(), error);
    EXPECT_EQ(readFile(target), "the user's edits");
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"doc"});
  }
}

// With an inactivity timeout, a server that stops moving bytes fails the
// request with 114 and a text naming the step it stalled in.
TEST_F(ZVrequest, InactivityTimeoutNamesTheStepThatStalled) {
  SilentListener full(true);
  SilentListener silent(false);
  LoopbackServer stalling;
  stalling.script(LoopbackReply().hang());
  // The stalling server's first connection hangs before any head. Its second hangs after 3 of 100
  // body bytes, and the two rows that use it run in that order.
  stalling.script(LoopbackReply().send(headWithLength(100) + "abc").hang());
  struct Case {
    std::string step;
    std::string authority;
    std::string body;
    int httpStatus;
  };
  // Each row stalls in a different step. The status is 114 while no head has arrived and 200 once
  // a head was read.
  const Case cases[] = {
      {"connecting", full.authority(), "cmd=x", 114},
      {"sending the request", silent.authority(), std::string(16 << 20, 'b'), 114},
      {"waiting for the reply head", stalling.authority(), "cmd=x", 114},
      {"reading the reply body", stalling.authority(), "cmd=x", 200},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.step);
    CoreTestClient c;
    c.set(k.authority.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // One second of silence is enough to fail the request.
    c.setInactivityTimeout(1);
    EXPECT_EQ(c.post(k.body), -1);
    EXPECT_EQ(c.errorNumber, 114);
    EXPECT_EQ(c.statusCode(), k.httpStatus);
    EXPECT_EQ(std::string(c.errorMessage()), "no answer from the server for 1 s while " + k.step);
  }
}

// An asynchMode override runs inside the request too: an operation it starts
// on the same client is refused in every phase that always has a wait (the
// head may arrive whole at the first read), and the request goes on.
TEST_F(ZVrequest, OperationsStartedFromAWaitOverrideAreRefused) {
  for (Phase phase : {Phase::Open, Phase::Send, Phase::Body}) {
    SCOPED_TRACE(phaseName(phase));
    OneExchange exchange(LoopbackReply::ok("the reply"));
    CoreTestClient& c = exchange.client;
    // Starts at 1, so a nested call that never ran fails the check for -1.
    int nested = 1;
    c.actAt = phase;
    c.action = [&nested](CoreTestClient& self) {
      nested = self.getState(0);
      return 0;
    };
    EXPECT_EQ(c.post("cmd=x"), 0);
    EXPECT_EQ(nested, -1);
    EXPECT_EQ(c.errorNumber, 0);
    EXPECT_EQ(c.replyText(), "the reply");
    // The refused nested call sent nothing; only the request itself reached the server.
    EXPECT_EQ(exchange.server.requests().size(), 1u);
  }
}

// poll() waits at most INT_MAX milliseconds; a longer timeout must not wrap
// around into a short one (4294968 s is 2^32 ms + 704 ms) and end a request
// that is merely slow.
TEST_F(ZVrequest, ATimeoutBeyondWhatPollTakesDoesNotEndASlowRequest) {
  OneExchange exchange(LoopbackReply().delay(1500).send(headWithLength(2) + "ok"));
  CoreTestClient& c = exchange.client;
  // If it wrapped to 704 ms, this timeout would end the request during the 1500 ms delay before
  // the reply.
  c.setInactivityTimeout(4294968);
  EXPECT_EQ(c.post("cmd=x"), 0);
  EXPECT_EQ(c.errorNumber, 0) << c.errorMessage();
  EXPECT_EQ(c.replyText(), "ok");
}

}  // namespace
