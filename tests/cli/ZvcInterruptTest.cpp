#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "client/ZVclient.h"
#include "cli/ZvcInterrupt.h"
#include "tests/support/LoopbackServer.h"

namespace {

bool readable(int fd, int millis) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, millis) == 1;
}

// Each test makes its ZvcInterrupt before any other thread, as zvc does, so
// that a signal sent to the process can only reach the watcher.

TEST(ZvcInterrupt, SignalCancelsTheRunningRequest) {
  ZvcInterrupt interrupt;
  LoopbackServer server;
  server.script(LoopbackReply().hang());
  ZVclient client;
  client.set(server.authority().c_str(), "/", nullptr, nullptr, nullptr, nullptr);

  EXPECT_EQ(interrupt.received(), 0);
  EXPECT_FALSE(readable(interrupt.wakeFd(), 0));
  std::thread ctrlC([&] {
    ASSERT_TRUE(server.waitForRequests(1));
    kill(getpid(), SIGINT);
  });
  ASSERT_TRUE(interrupt.track(&client));
  int result = client.getTreeData(nullptr);
  interrupt.untrack();
  ctrlC.join();

  EXPECT_EQ(result, -1);
  EXPECT_EQ(client.ZVerrno(nullptr), ZVerrCancelled);
  EXPECT_EQ(interrupt.received(), SIGINT);
  EXPECT_EQ(interrupt.exitCode(), 130);
  EXPECT_TRUE(readable(interrupt.wakeFd(), 0));
  // Once a signal came, no further request may start.
  EXPECT_FALSE(interrupt.track(&client));
}

TEST(ZvcInterrupt, SignalWithoutARequestOnlyWakes) {
  ZvcInterrupt interrupt;
  kill(getpid(), SIGTERM);
  EXPECT_TRUE(readable(interrupt.wakeFd(), 10000));
  EXPECT_EQ(interrupt.received(), SIGTERM);
  EXPECT_EQ(interrupt.exitCode(), 128 + SIGTERM);
  ZVclient client;
  EXPECT_FALSE(interrupt.track(&client));
}

TEST(ZvcInterrupt, QuietProcessStopsItsWatcher) {
  for (int i = 0; i < 3; ++i) {
    ZvcInterrupt interrupt;
    EXPECT_EQ(interrupt.received(), 0);
  }
}

}  // namespace
