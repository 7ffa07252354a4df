/*
 * Tests the command-line client's progress display. formatBytes and formatProgress are checked as
 * pure functions against tables of expected text. ZvcProgress is driven through begin, report and
 * finish. The Drawn fixture gives each ZvcProgress the write end of a pipe and reads back
 * everything it wrote, so tests can check what reached the terminal, how often the line was
 * redrawn, and which step and byte counts were reported.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/ZvcProgress.h"

namespace {

// Sizes below 1024 stay whole bytes; larger ones get one decimal in binary units, e.g. 10239999 /
// 1048576 = 9.77, shown as "9.8 MiB".
TEST(ZvcProgress, BytesInReadableUnits) {
  struct Case {
    unsigned long long bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},          {1023, "1023 B"},      {1024, "1.0 KiB"},
      {65536, "64.0 KiB"}, {10239999, "9.8 MiB"}, {5ULL << 30, "5.0 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(formatBytes(c.bytes), c.text);
  }
}

// Rate is done over seconds, e.g. 5 MiB in 2.0 s gives 2.5 MiB/s, and zero seconds shows "--". The
// percentage and byte count cap at the total when more arrives than announced, and a total of 0
// drops the bar and the "of" part.
TEST(ZvcProgress, LineShowsBarPercentBytesAndRate) {
  struct Case {
    const char* name;
    ZVtransfer direction;
    unsigned long long done, total;
    double seconds;
    unsigned width;
    const char* line;
  } cases[] = {
      // The bar takes what the terminal's width leaves, less the last column.
      {"half of a known size", ZVtransfer::sending, 5 << 20, 10 << 20, 2.0, 80,
       "sending /a.html [============>           ]  50%  5.0 MiB of 10.0 MiB  2.5 MiB/s"},
      {"no time yet", ZVtransfer::sending, 0, 1 << 20, 0.0, 60,
       "sending /a.html [>           ]   0%  0 B of 1.0 MiB  -- B/s"},
      // Too narrow a terminal: the bar keeps its smallest size and the line grows.
      {"done", ZVtransfer::receiving, 100000, 100000, 1.0, 40,
       "receiving /a.html [==========] 100%  97.7 KiB of 97.7 KiB  97.7 KiB/s"},
      {"more than announced", ZVtransfer::receiving, 200000, 100000, 1.0, 40,
       "receiving /a.html [==========] 100%  97.7 KiB of 97.7 KiB  195.3 KiB/s"},
      {"unknown size", ZVtransfer::receiving, 3 << 20, 0, 2.0, 80,
       "receiving /a.html  3.0 MiB  1.5 MiB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatProgress("/a.html", c.direction, c.done, c.total, c.seconds, c.width), c.line);
  }
}

// With total 0 the unknown-size form applies, so "1 B" follows the name directly. The name is cut
// from its front behind "..." so its end stays visible.
TEST(ZvcProgress, LongNamesKeepTheirEnd) {
  std::string name = "/a/very/long/folder/name/that/goes/on/index.html";
  std::string line = formatProgress(name, ZVtransfer::sending, 1, 0, 1.0, 80);
  EXPECT_EQ(line.rfind("sending ...", 0), 0u) << line;
  EXPECT_NE(line.find("goes/on/index.html  1 B"), std::string::npos) << line;
}

// Everything a ZvcProgress writes, read back through a pipe.
class Drawn : public ::testing::Test {
 protected:
  // A nonblocking read end lets output() stop at an empty pipe, since the write end stays open
  // until TearDown.
  void SetUp() override { ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0); }
  void TearDown() override {
    close(fds[0]);
    close(fds[1]);
  }
  // Drains what has been written so far; read returns -1 on the empty nonblocking pipe, which ends
  // the loop.
  std::string output() {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
    return text;
  }
  int fds[2] = {-1, -1};
};

// Neither 64 KiB sent nor 60000 bytes received is enough to start drawing, so not even a closing
// newline is written.
TEST_F(Drawn, SmallTransfersDrawNothing) {
  ZvcProgress progress(fds[1], true);
  progress.begin("/a.html");
  for (unsigned long long done = 8192; done <= 65536; done += 8192)
    ZvcProgress::report(&progress, ZVtransfer::sending, done, 65536);
  ZvcProgress::report(&progress, ZVtransfer::receiving, 60000, 0);  // reply size unknown
  progress.finish();
  EXPECT_EQ(output(), "");
}

TEST_F(Drawn, LargeTransferDrawsOnOneLineAndEndsIt) {
  ZvcProgress progress(fds[1], true);
  int reports = 0;
  unsigned long long moved = 0;
  // The callback receives the bytes moved since the previous report: 128 reports of 8192 each add
  // up to 1 MiB.
  progress.setOnReport([&](unsigned long long bytes) {
    ++reports;
    moved += bytes;
  });
  progress.begin("/big.html");
  const unsigned long long total = 1 << 20;
  for (unsigned long long done = 8192; done <= total; done += 8192)
    ZvcProgress::report(&progress, ZVtransfer::sending, done, total);
  progress.finish();
  std::string text = output();
  EXPECT_EQ(reports, 128);
  EXPECT_EQ(moved, total);
  // Redrawn in place, ten times a second at most, but always at the end.
  EXPECT_EQ(text.rfind("\rsending /big.html [", 0), 0u) << text;
  EXPECT_NE(text.find("100%  1.0 MiB of 1.0 MiB"), std::string::npos) << text;
  // The only newline is the final character, so every redraw before it stayed on one line.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  // Fewer carriage returns than reports shows that redraws were skipped.
  EXPECT_LT(std::count(text.begin(), text.end(), '\r'), 128);
}

TEST_F(Drawn, DisabledDrawsNothingButStillReportsWhatMovedAndWhere) {
  ZvcProgress progress(fds[1], false);
  std::vector<unsigned long long> moved;
  progress.setOnReport([&](unsigned long long bytes) { moved.push_back(bytes); });
  progress.begin("/big.html");
  // Before any report the step is "waiting for the reply head", and it returns to that once
  // sending reaches its total.
  EXPECT_STREQ(progress.step(), "waiting for the reply head");
  ZvcProgress::report(&progress, ZVtransfer::sending, 300, 1000);
  EXPECT_STREQ(progress.step(), "sending the request");
  ZvcProgress::report(&progress, ZVtransfer::sending, 1000, 1000);
  EXPECT_STREQ(progress.step(), "waiting for the reply head");
  ZvcProgress::report(&progress, ZVtransfer::receiving, 40, 0);
  ZvcProgress::report(&progress, ZVtransfer::receiving, 50, 0);
  progress.finish();
  // What a failed request reports comes after its end.
  EXPECT_STREQ(progress.step(), "reading the reply body");
  // Each entry is a difference from the previous report in the same direction: 1000 - 300 = 700
  // and 50 - 40 = 10.
  EXPECT_EQ(moved, (std::vector<unsigned long long>{300, 700, 40, 10}));
  EXPECT_EQ(output(), "");
  // A new begin resets the step left over from the previous request.
  progress.begin("/next.html");
  EXPECT_STREQ(progress.step(), "waiting for the reply head");
}

}  // namespace
