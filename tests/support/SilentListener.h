// A listening socket on 127.0.0.1 that never accepts, for tests of a client
// that waits on a server: connections to it complete in the kernel and their
// bytes pile up unread, so a client can send a little and then waits for ever
// to send more or to hear back. Made `full`, its accept queue is filled at
// once (backlog 0 and one connection of its own), so a further connect stays
// under way. Owns its sockets; made() is false when they could not be set up.
#ifndef ZV_TESTS_SUPPORT_SILENTLISTENER_H
#define ZV_TESTS_SUPPORT_SILENTLISTENER_H

#include <string>

class SilentListener {
 public:
  explicit SilentListener(bool full);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool made() const { return listenPort != 0; }
  // "127.0.0.1:<port>"
  std::string authority() const { return "127.0.0.1:" + std::to_string(listenPort); }

 private:
  int listenFd = -1;
  int fillerFd = -1;
  int listenPort = 0;
};

#endif
