/*
 * Thin helpers over BSD sockets for TCP on 127.0.0.1. loopback() builds the address in network
 * byte order, and any step that fails hands its half-made descriptor to failed(), which closes it
 * and yields -1. listenOnLoopback binds port 0 so the kernel picks a free port, then reads that
 * port back with getsockname. awaitListener polls connectToLoopback until a server is up or its
 * process has gone.
 */
#include "tests/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int failed(int fd) {
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

int listenOnLoopback(int backlog, int& port, int flags) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // The checks short-circuit: if socket() fails, bind is never called and failed() gets fd -1, so
  // nothing is closed.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return failed(fd);
  }
  port = ntohs(address.sin_port);
  return fd;
}

int connectToLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return failed(fd);
  return fd;
}

bool awaitListener(int port, pid_t& child, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connectToLoopback(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    int status = 0;
    // WNOHANG reaps an exited child without blocking; setting child to -1 tells the caller there
    // is nothing left to wait for or kill.
    if (waitpid(child, &status, WNOHANG) == child) {
      child = -1;
      return false;
    }
    // With seconds = 5, this allows about 500 attempts, 10 ms apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}
