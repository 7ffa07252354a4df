/*
 * Tests the progress callback that ZVclient calls while it sends a request body and receives the
 * reply. A Recorder collects each (direction, done, total) report and can call abort() from inside
 * the callback. The fixture points a CoreTestClient at a LoopbackServer and registers the recorder
 * in SetUp. Later tests install their own callbacks. Together they check that reports follow the
 * send chunks and the reply's announced length, that an abort ends the request with
 * ZVerrCancelled, that operations started inside the callback are refused, and that a child
 * process started from it inherits none of the request's descriptors.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/client/ZVcoreTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

namespace {

// A report records one callback call. Equality compares all three fields, so whole report lists
// can be compared with EXPECT_EQ.
struct Report {
  ZVtransfer direction;
  unsigned long long done;
  unsigned long long total;
  bool operator==(const Report& o) const {
    return direction == o.direction && done == o.done && total == o.total;
  }
};

// Lets gtest print a Report in failure messages, e.g. "sent 8192/20000".
std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << (r.direction == ZVtransfer::sending ? "sent " : "received ") << r.done << "/"
             << r.total;
}

// Records every report; aborts the request at report number `abortAt` (1-based).
struct Recorder {
  std::vector<Report> reports;
  ZVclient* client = nullptr;
  size_t abortAt = 0;

  // Static with a void* context, so it fits the client's plain callback type; the context is the
  // Recorder itself.
  static void callback(void* context, ZVtransfer direction, unsigned long long done,
                       unsigned long long total) {
    auto* self = static_cast<Recorder*>(context);
    self->reports.push_back({direction, done, total});
    // The count is checked after the push, so it is at least 1: the default abortAt of 0 never
    // aborts, and abortAt 1 aborts on the first report.
    if (self->reports.size() == self->abortAt) self->client->abort();
  }
  // Keeps the original order of the reports within one direction.
  std::vector<Report> of(ZVtransfer direction) const {
    std::vector<Report> picked;
    for (const Report& r : reports) {
      if (r.direction == direction) picked.push_back(r);
    }
    return picked;
  }
};

class ZVprogress : public ::testing::Test {
 protected:
  void SetUp() override {
    client.set(server.authority().c_str(), "/", nullptr, nullptr, nullptr, nullptr);
    // The callback calls abort() through this pointer, so it must be the client that runs the
    // request.
    recorder.client = &client;
    client.setProgressCallback(&Recorder::callback, &recorder);
  }

  LoopbackServer server;
  CoreTestClient client;
  Recorder recorder;
};

TEST_F(ZVprogress, SendingReportsEveryChunkAgainstTheBodyLength) {
  server.reply(200, "ok");
  std::string body(20000, 'b');
  ASSERT_EQ(client.post(body), 0);
  // 20000 bytes go out as 8192 + 8192 + 3616. Each report gives the running total measured against
  // the whole body length.
  const std::vector<Report> expected = {{ZVtransfer::sending, 8192, 20000},
                                        {ZVtransfer::sending, 16384, 20000},
                                        {ZVtransfer::sending, 20000, 20000}};
  EXPECT_EQ(recorder.of(ZVtransfer::sending), expected);
  // Sending is over before the first byte of the reply arrives.
  ASSERT_FALSE(recorder.reports.empty());
  // The reply "ok" is 2 bytes, so the final report is receiving 2 of 2.
  EXPECT_EQ(recorder.reports.back(), (Report{ZVtransfer::receiving, 2, 2}));
}

TEST_F(ZVprogress, ReceivingCountsUpToTheAnnouncedLengthOrReportsNoTotal) {
  const std::string body(30000, 'r');
  // `total` is what every receiving report must carry: the Content-Length, or 0 for a chunked
  // reply that announces none.
  struct Case {
    const char* name;
    LoopbackReply reply;
    unsigned long long total;
  };
  const Case cases[] = {
      {"Content-Length", LoopbackReply::ok(body), body.size()},
      {"chunked", LoopbackReply::chunked(200, body, 5000), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The fixture's recorder lives across the cases, so reports from the previous case are
    // cleared.
    recorder.reports.clear();
    server.script(k.reply);
    ASSERT_EQ(client.post("cmd=getver\r\n"), 0);
    std::vector<Report> received = recorder.of(ZVtransfer::receiving);
    ASSERT_FALSE(received.empty());
    unsigned long long last = 0;
    for (const Report& r : received) {
      // Each report must move forward, and by at most 8191 bytes since the one before.
      EXPECT_GT(r.done, last) << r;
      EXPECT_LE(r.done - last, 8191u) << r;
      EXPECT_EQ(r.total, k.total) << r;
      last = r.done;
    }
    // The last report counts all 30000 body bytes in both cases, so the chunked framing is never
    // counted.
    EXPECT_EQ(last, body.size());
  }
}

TEST_F(ZVprogress, FileModeReportsTheReplyBytesWrittenToTheFile) {
  TempDir tmp("zvprogress");
  const std::string body(12000, 'f');
  server.reply(200, body);
  // The prefix is written to the file too, but the reports count only the reply: the last is 12000
  // of 12000.
  ASSERT_EQ(client.post("cmd=getver\r\n", tmp.file("doc.html").c_str(), 0, "<!-- m -->"), 0);
  std::vector<Report> received = recorder.of(ZVtransfer::receiving);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back(), (Report{ZVtransfer::receiving, body.size(), body.size()}));
}

TEST_F(ZVprogress, ACallbackThatAbortsEndsTheRequestWithCancel) {
  struct Case {
    const char* name;
    std::string body;
    size_t abortAt;
  };
  // abortAt 1 aborts on the very first report. The 30000-byte body is still being sent when that
  // happens; the short body leaves the 50000-byte reply to be cut.
  const Case cases[] = {
      {"while sending", std::string(30000, 's'), 1},
      {"while receiving", "cmd=getver\r\n", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    recorder.reports.clear();
    recorder.abortAt = k.abortAt;
    server.reply(200, std::string(50000, 'x'));
    EXPECT_EQ(client.post(k.body), -1);
    EXPECT_EQ(client.errorNumber, ZVerrCancelled);
    // No report may follow the one that called abort().
    EXPECT_EQ(recorder.reports.size(), k.abortAt) << "reports went on after the abort";
  }
}

// A callback that starts more work on the same client must not take the
// running request's connection or reply away: what it starts fails at once,
// and the request ends as if nothing had been called.
TEST_F(ZVprogress, OperationsStartedFromTheCallbackAreRefusedAndTheRequestGoesOn) {
  struct Nested {
    CoreTestClient* client;
    bool called;
    std::vector<int> results;
    // `called` limits the nested calls to the first report; later reports return at once.
    static void callback(void* context, ZVtransfer, unsigned long long, unsigned long long) {
      auto* self = static_cast<Nested*>(context);
      if (self->called) return;
      self->called = true;
      ZVclient& c = *self->client;
      // A query, a lock, a work-area preparation and a raw processUrl, each started on a client
      // that is already running a request.
      self->results = {c.getTreeData("/other.html"), c.handlelock("/other.html", 1),
                       c.prepareWorkArea(""),
                       c.processUrl(self->client->urlBuffer, nullptr, 0, nullptr, 0, nullptr)};
    }
  };
  const std::string body(30000, 'r');
  TempDir tmp("zvprogress");
  const std::string local = tmp.file("doc.html");
  struct Case {
    const char* name;
    const char* localPath;
  };
  const Case cases[] = {{"memory", nullptr}, {"file", local.c_str()}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh Nested for each case, so each case makes its own nested calls.
    Nested nested{&client, false, {}};
    client.setProgressCallback(&Nested::callback, &nested);
    server.reply(200, body);
    const size_t requestsBefore = server.requests().size();
    ASSERT_EQ(client.post("cmd=getver\r\n", k.localPath), 0);
    EXPECT_EQ(nested.results, (std::vector<int>{-1, -1, -1, -1}));
    // errorNumber stays 0 and only one new request reaches the server, so the refused calls left
    // neither an error nor a request behind.
    EXPECT_EQ(client.errorNumber, 0);
    if (k.localPath == nullptr) {
      // In memory mode the full 30000-byte reply must still be in replyBody; in file mode it must
      // be in the file.
      EXPECT_EQ(std::string(client.replyBody(), client.replyBody().length()), body);
    } else {
      EXPECT_EQ(readFile(local), body);
    }
    EXPECT_EQ(server.requests().size(), requestsBefore + 1);
  }
}

// A program the application starts in the middle of a request (here from the
// callback, while the socket, the wake pipe and the file being written are
// all open) must not inherit any of them: it could hold the connection open
// after the client closed it, or keep the pipe alive.
TEST_F(ZVprogress, AProgramStartedDuringARequestInheritsNoneOfTheClientsDescriptors) {
  struct Probe {
    std::vector<std::string> before;
    std::vector<std::string> open;
    std::string inherited;
    static void callback(void* context, ZVtransfer direction, unsigned long long done,
                         unsigned long long total) {
      auto* self = static_cast<Probe*>(context);
      // The last piece: the file is open by then, and the socket still is.
      if (direction != ZVtransfer::receiving || done != total) return;
      std::string numbers;
      // Descriptors open before the client existed are skipped, which leaves those opened since.
      for (const std::string& n : directoryEntries("/proc/self/fd")) {
        if (std::find(self->before.begin(), self->before.end(), n) != self->before.end()) continue;
        // The listing's own descriptor is closed again by now.
        std::string target = descriptorTarget(n);
        // A number whose readlink fails has no target and is skipped.
        if (target.empty()) continue;
        self->open.push_back(target);
        numbers += " " + n;
      }
      // The shell's readlink reads the child's own /proc/self/fd, so a descriptor the child did
      // not inherit prints nothing.
      std::string command = "for n in" + numbers + "; do readlink /proc/self/fd/$n; done";
      // popen starts the child at the moment the client's socket, pipe and file are all open.
      FILE* child = popen(command.c_str(), "r");
      if (child == nullptr) return;
      char line[256];
      while (std::fgets(line, sizeof line, child) != nullptr) self->inherited += line;
      pclose(child);
    }
    // readlink does not add a terminator, so the string is built from the returned length. A
    // failed call gives an empty string.
    static std::string descriptorTarget(const std::string& number) {
      char target[256];
      ssize_t n = readlink(("/proc/self/fd/" + number).c_str(), target, sizeof target);
      return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }
  };
  TempDir tmp("zvprogress");
  Probe probe;
  // Snapshot taken before `fresh` exists, so descriptors of the fixture's server and client count
  // as old.
  probe.before = directoryEntries("/proc/self/fd");
  CoreTestClient fresh;
  fresh.set(server.authority().c_str(), "/", nullptr, nullptr, nullptr, nullptr);
  fresh.setProgressCallback(&Probe::callback, &probe);
  server.reply(200, std::string(30000, 'f'));
  // The reply goes to a file, so the file is open when the final receiving report arrives.
  ASSERT_EQ(fresh.post("cmd=getver\r\n", tmp.file("doc").c_str()), 0);
  // The socket, both ends of the wake pipe and the file being written.
  ASSERT_GE(probe.open.size(), 4u);
  for (const std::string& target : probe.open) {
    // Each target seen in the parent must be absent from everything the child printed.
    EXPECT_EQ(probe.inherited.find(target), std::string::npos) << target;
  }
}

}  // namespace
