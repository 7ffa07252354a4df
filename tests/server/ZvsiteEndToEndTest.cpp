#include <gtest/gtest.h>

#include "client/ZVclient.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZvsiteServer.h"

TEST(ZvsiteEndToEnd, InitThroughTheClient) {
  ZvsiteServer server;
  ASSERT_TRUE(server.start()) << server.log();
  TempDir work("zv-work");
  ZVclient client;
  client.setTransferPause(0);
  ASSERT_EQ(client.init("demo", server.host().c_str(), server.suffix().c_str(), "u1",
                        work.path().c_str(), nullptr, nullptr),
            0)
      << client.errorMessage();
  EXPECT_EQ(std::string(client.siteBaseUrl()), server.baseUrl());
  ASSERT_EQ(client.get("/index.html", nullptr, nullptr, "look", 1, 1), 0) << client.errorMessage();
}
