// EpollServer: a minimal HTTP/1.1 server for client-bound benchmarks, so the
// server is never what limits the rate. It runs in a child process (its CPU
// time is not the client's): one thread, epoll, non-blocking sockets. Every
// request (head, then a Content-Length body) is answered "OK <body bytes>\n";
// a connection stays open for the next request unless the request says
// "Connection: close" or is HTTP/1.0. A request head over 64 KiB or a body
// over 64 MiB closes the connection.
//
// Listens on 127.0.0.1 at a port the kernel picks. Owns the child: the
// destructor stops it and waits for it, and the child also ends when the
// process that started it does.
#ifndef ZV_BENCH_EPOLLSERVER_H
#define ZV_BENCH_EPOLLSERVER_H

#include <sys/types.h>

class EpollServer {
 public:
  EpollServer() = default;
  ~EpollServer();
  EpollServer(const EpollServer&) = delete;
  EpollServer& operator=(const EpollServer&) = delete;

  // Starts the child; false (with nothing running) when the socket or the
  // child could not be made. The server accepts connections once this returns.
  bool start();
  int port() const { return listenPort; }

 private:
  pid_t child = -1;
  // Its other end is the child's: when this one closes, the child ends.
  int control = -1;
  int listenPort = 0;
};

#endif
