#include "tests/support/TlsTunnel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#ifdef ZV_WITH_TLS

#include <openssl/ssl.h>

#include "tests/support/LoopbackSocket.h"

namespace {

bool sendAll(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    // With MSG_NOSIGNAL, a closed peer makes send return an error here instead of raising SIGPIPE.
    ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TlsTunnel::TlsTunnel(int backendPort, const std::string& pemFile) : backend(backendPort) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  context = ctx;
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, pemFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, pemFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      pipe2(wake, O_CLOEXEC) != 0) {
    return;
  }
  // If any earlier setup step failed, no thread is started and listenFd stays -1.
  listenFd = listenOnLoopback(8, listenPort);
  if (listenFd < 0) return;
  worker = std::thread([this] { serve(); });
}

TlsTunnel::~TlsTunnel() {
  stopping = true;
  if (wake[1] >= 0) {
    char byte = 1;
    ssize_t written = write(wake[1], &byte, 1);
    (void)written;
  }
  if (worker.joinable()) worker.join();
  for (int fd : {listenFd, wake[0], wake[1]}) {
    if (fd >= 0) close(fd);
  }
  SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

void TlsTunnel::serve() {
  while (!stopping) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // On a wake-up or a failed poll, the loop goes back to test stopping.
    if (poll(fds, 2, -1) <= 0 || fds[1].revents != 0) continue;
    int client = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    relay(client);
    close(client);
  }
}

void TlsTunnel::relay(int client) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context));
  SSL_set_fd(ssl, client);
  int server = -1;
  // A failed handshake leaves server at -1, so the relay loop is skipped.
  if (SSL_accept(ssl) == 1) server = connectToLoopback(backend);
  bool closeNotify = false;
  bool clientOpen = true;
  char buffer[16384];
  while (server >= 0 && !stopping) {
    // Bytes TLS already holds are not seen by poll.
    pollfd fds[3] = {
        {clientOpen ? client : -1, POLLIN, 0}, {server, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (SSL_pending(ssl) == 0 && poll(fds, 3, -1) <= 0) continue;
    if (fds[2].revents != 0) break;
    if (clientOpen && (SSL_pending(ssl) > 0 || fds[0].revents != 0)) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) {
        // Once the client has ended, the tunnel half-closes toward the backend: the backend sees
        // end of input but can still send its answer.
        shutdown(server, SHUT_WR);
        clientOpen = false;
      } else if (!sendAll(server, buffer, static_cast<size_t>(n))) {
        break;
      }
    }
    if (fds[1].revents != 0) {
      ssize_t n = recv(server, buffer, sizeof buffer, 0);
      // Only a clean end from the backend leads to close_notify below; errors just drop the
      // connection.
      if (n == 0) closeNotify = true;
      if (n <= 0) break;
      if (SSL_write(ssl, buffer, static_cast<int>(n)) <= 0) break;
    }
  }
  if (closeNotify) SSL_shutdown(ssl);
  if (server >= 0) close(server);
  SSL_free(ssl);
}

#else

TlsTunnel::TlsTunnel(int backendPort, const std::string&) : backend(backendPort) {}

TlsTunnel::~TlsTunnel() = default;

void TlsTunnel::serve() {}

void TlsTunnel::relay(int) {}

#endif
