/*
 * Tests ZVlocalFile, which opens a local document, reports its size and full mode, and builds a
 * request body from a command prefix followed by the file's bytes. open refuses a missing path, a
 * file one byte over ZVclient::maxDocumentBytes and a FIFO. readBody refuses an empty file and a
 * file that shrank after open. A fixture gives every test one path in a fresh temporary directory,
 * and each test writes or reshapes that file before opening it. The FIFO test also drives put and
 * validate through the site test support and checks that they fail with 111 and send no request.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "client/ZVlocalFile.h"
#include "tests/client/ZVsiteTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

class ZVlocalFileTest : public ::testing::Test {
 protected:
  // Every test uses `path`, so a directory that could not be made stops the test before any file
  // work.
  void SetUp() override { ASSERT_TRUE(tmp.made()); }
  // An ASSERT inside this void helper returns only from the helper, so the caller goes on after a
  // failed write; the failure is still recorded.
  void write(const std::string& bytes) { ASSERT_TRUE(writeFile(path, bytes)); }

  TempDir tmp{"zvlocalfile"};
  // Members are initialised in declaration order, so `tmp` exists before this path is taken from
  // it.
  const std::string path = tmp.file("file");
};

TEST_F(ZVlocalFileTest, BodyIsCommandContentZeroByteAndLineEnd) {
  // Four bytes with an embedded zero and a high byte. The explicit length keeps the string from
  // stopping at the zero.
  std::string content("a\0b\xff", 4);
  write(content);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ZVlocalFile file;
  ASSERT_EQ(file.open(path.c_str()), 0);
  EXPECT_EQ(file.size(), 4u);
  // mode() gives the whole st_mode with the file type bits, not just the permissions, so the
  // expected value is S_IFREG | 0640.
  EXPECT_EQ(file.mode(), static_cast<long>(S_IFREG | 0640));
  OkStr body;
  // The prefix, the file's bytes unchanged, then one zero byte and CRLF: 14 + 4 + 1 + 2 = 21
  // bytes. The expected string is built piecewise because it holds zeros.
  ASSERT_EQ(file.readBody(OkStr("cmd=x&content="), body), 0);
  EXPECT_EQ(std::string(body, body.length()),
            "cmd=x&content=" + content + std::string(1, '\0') + "\r\n");
}

TEST_F(ZVlocalFileTest, SizeLimitIsTenMillionTwoHundredFortyThousandBytes) {
  // The limit is an inclusive maximum: a file of exactly this size opens, and one byte more is
  // refused.
  EXPECT_EQ(ZVclient::maxDocumentBytes, 10239999u);
  write("");
  // truncate grows the empty file to the limit without writing data, so only the size decides the
  // result.
  ASSERT_EQ(truncate(path.c_str(), ZVclient::maxDocumentBytes), 0);
  ZVlocalFile largest;
  EXPECT_EQ(largest.open(path.c_str()), 0);
  ASSERT_EQ(truncate(path.c_str(), ZVclient::maxDocumentBytes + 1), 0);
  ZVlocalFile tooLarge;
  EXPECT_EQ(tooLarge.open(path.c_str()), -1);
}

TEST_F(ZVlocalFileTest, EmptyMissingAndShrunkFilesAreRefused) {
  ZVlocalFile missing;
  // Nothing has been written yet, so the path does not exist.
  EXPECT_EQ(missing.open(path.c_str()), -1);

  write("");
  ZVlocalFile empty;
  // An empty file still opens; the refusal comes only when readBody would build a body from it.
  ASSERT_EQ(empty.open(path.c_str()), 0);
  OkStr body;
  EXPECT_EQ(empty.readBody(OkStr("cmd=x"), body), -1);

  write("0123456789");
  ZVlocalFile shrunk;
  ASSERT_EQ(shrunk.open(path.c_str()), 0);
  // The file shrinks below the 10 bytes that open saw. readBody must then fail and leave body
  // empty rather than return a short body.
  ASSERT_EQ(truncate(path.c_str(), 5), 0);
  EXPECT_EQ(shrunk.readBody(OkStr("cmd=x"), body), -1);
  EXPECT_EQ(body.length(), 0u);
}

// Runs `open` on a thread and waits (at most 10 s) for it to return. A call
// still blocked then is released by opening the FIFO `fifo` for writing, and
// counts as a failure.
int returnsWithoutBlocking(const std::function<int()>& open, const std::string& fifo) {
  // std::launch::async forces a separate thread, so an open that blocks cannot stall the test
  // thread.
  std::future<int> result = std::async(std::launch::async, open);
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on the FIFO";
    // A non-blocking open of the write end succeeds because a reader is waiting, and that releases
    // the blocked open; get() then waits for it.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    int value = result.get();
    // Closed only after get(), so the write end stays open for as long as the blocked open needs
    // it.
    if (writer >= 0) close(writer);
    return value;
  }
  return result.get();
}

// Opening a FIFO for reading waits for a writer, beyond the reach of abort():
// check-in and validation take regular files only.
TEST_F(ZVlocalFileTest, AFifoIsRefusedWithoutBlocking) {
  // The test path becomes a FIFO with no writer, so a plain open for reading would wait forever.
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const char* fifo = path.c_str();
  ZVlocalFile file;
  EXPECT_EQ(returnsWithoutBlocking([&] { return file.open(fifo); }, path), -1);

  // put and validate each get the FIFO as their local file.
  const std::function<int(SiteTestClient&, Host)> operations[] = {
      [fifo](SiteTestClient& c, Host) { return c.put("/a.html", fifo, nullptr); },
      [fifo](SiteTestClient& c, Host) { return c.validate("/a.html", fifo, 1); },
  };
  for (const auto& operation : operations) {
    SiteExchange exchange;
    exchange.result = returnsWithoutBlocking(
        [&] {
          // The whole site exchange runs on the helper thread. The test thread reads `exchange`
          // only after the helper has returned.
          exchange = runSiteOperation(operation, nullptr);
          return exchange.result;
        },
        path);
    EXPECT_EQ(exchange.result, -1);
    // Both operations fail with 111 and never reach the server.
    EXPECT_EQ(exchange.errorNumber, 111);
    EXPECT_TRUE(exchange.requests.empty());
  }
}

}  // namespace
