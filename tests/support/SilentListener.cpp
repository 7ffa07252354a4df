#include "tests/support/SilentListener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/LoopbackSocket.h"

SilentListener::SilentListener(bool full) {
  listenFd = listenOnLoopback(full ? 0 : 16, listenPort);
  if (listenFd < 0) {
    ADD_FAILURE() << "SilentListener: cannot listen on 127.0.0.1";
    return;
  }
  if (full) {
    // With backlog 0 the queue holds one connection; SYNs beyond it are
    // dropped, so later connects keep retrying.
    fillerFd = connectToLoopback(listenPort);
    if (fillerFd < 0) {
      listenPort = 0;
      ADD_FAILURE() << "SilentListener: cannot fill the accept queue";
      return;
    }
  }
}

SilentListener::~SilentListener() {
  if (fillerFd >= 0) close(fillerFd);
  if (listenFd >= 0) close(listenFd);
}
