// A scripted HTTP server on 127.0.0.1 for byte-level tests of the transport
// and the client. It listens on a free port, serves connections one after the
// other on its own thread, records every request's exact bytes, and plays one
// scripted reply (LoopbackReply) per connection, in the order queued:
//
//   LoopbackServer srv;
//   srv.reply(200, "body");                              // Content-Length reply
//   srv.script(LoopbackReply::chunked(200, body, 3).inPieces(1));
//   srv.script(LoopbackReply().send(LoopbackReply::head(200)).send("x").drop());
//   ... client.Open(srv.url("/cgi-bin/zelvion.cgi").c_str(), ...) ...
//   EXPECT_EQ(srv.requests()[0].body, "cmd=x");
//   EXPECT_EQ(srv.requests()[0].header("Authorization"), "Basic dTpw");
//
// When the queue is empty, the replyAlways() script (if set) is played, else
// the connection is closed as soon as the request has arrived. A request is
// recorded once its head and Content-Length body have arrived, before the
// reply starts, so requests() is complete once the client has read a reply;
// waitForRequests() covers the other cases. After a script the server
// half-closes and waits (at most 5 s) for the client to close before taking
// the next connection. Owns its thread and sockets; the
// destructor stops it (cutting short delays and hangs) and joins.
#ifndef ZV_TESTS_SUPPORT_LOOPBACKSERVER_H
#define ZV_TESTS_SUPPORT_LOOPBACKSERVER_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackReply.h"
#include "tests/support/LoopbackRequest.h"

class LoopbackServer {
 public:
  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Queues the script for the next connection not yet given one.
  void script(const LoopbackReply& reply);
  void reply(int code, const std::string& body, const std::vector<std::string>& fields = {}) {
    script(LoopbackReply::status(code, body, fields));
  }
  // Played on every connection once the queue is empty.
  void replyAlways(const LoopbackReply& reply);

  int port() const { return listenPort; }
  // "127.0.0.1:<port>"
  std::string authority() const;
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/") const;

  // Snapshot of the requests recorded so far, in arrival order.
  std::vector<LoopbackRequest> requests() const;
  // Waits (at most 10 s) until `count` requests are recorded; false on timeout.
  bool waitForRequests(size_t count) const;
  // Connections accepted so far.
  size_t connections() const;
  // Waits (at most 10 s) until every accepted connection is closed on the
  // server's side, e.g. before counting the process's descriptors.
  bool waitForIdle() const;

  // A port on 127.0.0.1 where nothing listens (just released by the system).
  static int unusedPort();

 private:
  void run();
  void serve(int fd);
  LoopbackReply nextScript();
  bool readRequest(int fd, LoopbackRequest& request);
  bool sendAll(int fd, const std::string& bytes, size_t piece);
  bool pause(int millis);
  void drain(int fd, LoopbackRequest& request, int millis);
  void record(const LoopbackRequest& request);

  int listenFd = -1;
  int listenPort = 0;
  int stopPipe[2] = {-1, -1};
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::deque<LoopbackReply> queue;
  std::optional<LoopbackReply> always;
  std::vector<LoopbackRequest> log;
  size_t accepted = 0;
  size_t finished = 0;
  std::thread worker;
};

#endif
