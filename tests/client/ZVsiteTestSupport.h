// Shared pieces of the site-operation tests: a client that exposes the fields
// the tests set up or inspect, and a runner that performs one operation against
// a fresh scripted loopback server and returns what the server received.
#ifndef ZV_TESTS_CLIENT_ZVSITETESTSUPPORT_H
#define ZV_TESTS_CLIENT_ZVSITETESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/ZVclient.h"
#include "tests/support/LoopbackServer.h"

// The server's host[:port], as the operations of a command table receive it.
using Host = const std::string&;

class SiteTestClient : public ZVclient {
 public:
  using ZVclient::baseUrl;
  using ZVclient::errorText;
  using ZVclient::serverHost;
  using ZVclient::userName;
  using ZVclient::workDir;

  SiteTestClient() { setTransferPause(0); }
  int error() { return ZVerrno(nullptr); }
  std::string replyText() const { return std::string(replyBody(), replyBody().length()); }
};

// What one operation did: its result, the error number it left, and every
// request the server saw.
struct SiteExchange {
  std::string host;
  int result = 0;
  int errorNumber = 0;
  std::string reply;
  std::vector<LoopbackRequest> requests;
};

// Runs `op` on a client configured for a fresh server (user `user` when not
// null, CGI suffix "/"); the server answers every request with `replyBody`.
inline SiteExchange runSiteOperation(const std::function<int(SiteTestClient&, Host)>& op,
                                     const char* user, const std::string& replyBody = "OK\n") {
  LoopbackServer server;
  server.replyAlways(LoopbackReply::ok(replyBody));
  SiteTestClient client;
  client.set(server.authority().c_str(), "/", user, nullptr, nullptr, nullptr);
  SiteExchange exchange;
  exchange.host = server.authority();
  exchange.result = op(client, server.authority());
  exchange.errorNumber = client.error();
  exchange.reply = client.replyText();
  exchange.requests = server.requests();
  return exchange;
}

// `text` with every "{host}" replaced by `host`.
inline std::string withHost(std::string text, const std::string& host) {
  for (size_t at = text.find("{host}"); at != std::string::npos; at = text.find("{host}", at))
    text.replace(at, 6, host);
  return text;
}

// One row of a command table: the operation, the user name configured (null
// for none), and what must reach the server. An empty `body` means that
// nothing may be posted at all; "{host}" in it stands for the server's host.
struct CommandCase {
  const char* name;
  std::function<int(SiteTestClient&, Host)> op;
  const char* user;
  std::string body;
  std::string target;
  int result;
  int errorNumber;
};

inline void checkCommandTable(const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    SiteExchange exchange = runSiteOperation(c.op, c.user);
    EXPECT_EQ(exchange.result, c.result);
    EXPECT_EQ(exchange.errorNumber, c.errorNumber);
    if (c.body.empty()) {
      EXPECT_TRUE(exchange.requests.empty());
      EXPECT_EQ(exchange.reply, "");
      continue;
    }
    std::string body = withHost(c.body, exchange.host);
    ASSERT_EQ(exchange.requests.size(), 1u);
    EXPECT_EQ(exchange.requests[0].method, "POST");
    EXPECT_EQ(exchange.requests[0].target, c.target);
    EXPECT_EQ(exchange.requests[0].body, body);
    EXPECT_EQ(exchange.reply, "OK\n");
  }
}

inline const std::string documentScript = std::string("/cgi-bin/") + ZVwire::documentScript + "/";
inline const std::string databaseScript = std::string("/cgi-bin/") + ZVwire::databaseScript + "/";

#endif
