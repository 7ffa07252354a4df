#include "tests/support/SilentListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::SilentListener(bool full) {
  listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd < 0 || bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd, full ? 0 : 16) != 0 ||
      getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "SilentListener: cannot listen on 127.0.0.1";
    return;
  }
  if (full) {
    // With backlog 0 the queue holds one connection; SYNs beyond it are
    // dropped, so later connects keep retrying.
    fillerFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fillerFd < 0 ||
        connect(fillerFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "SilentListener: cannot fill the accept queue";
      return;
    }
  }
  listenPort = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
  if (fillerFd >= 0) close(fillerFd);
  if (listenFd >= 0) close(listenFd);
}
