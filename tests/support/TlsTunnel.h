// A TLS front for a plain test server: listens on 127.0.0.1, takes one TLS
// connection at a time with the certificate and key of `pemFile`, and passes
// the bytes both ways to 127.0.0.1:`backendPort` unchanged, so that scripted
// replies (LoopbackServer) reach a client over TLS byte for byte. When the
// backend closes, the client gets a TLS close_notify and the end; when the
// backend resets, the client's connection ends without one. Owns its socket
// and thread; made() is false without TLS in the build or when it could not
// be set up.
#ifndef ZV_TESTS_SUPPORT_TLSTUNNEL_H
#define ZV_TESTS_SUPPORT_TLSTUNNEL_H

#include <atomic>
#include <string>
#include <thread>

class TlsTunnel {
 public:
  TlsTunnel(int backendPort, const std::string& pemFile);
  ~TlsTunnel();
  TlsTunnel(const TlsTunnel&) = delete;
  TlsTunnel& operator=(const TlsTunnel&) = delete;

  bool made() const { return listenPort != 0; }
  // "127.0.0.1:<port>"
  std::string authority() const { return "127.0.0.1:" + std::to_string(listenPort); }

 private:
  void serve();
  void relay(int client);

  int backend;
  int listenFd = -1;
  int listenPort = 0;
  int wake[2] = {-1, -1};
  void* context = nullptr;
  std::atomic<bool> stopping{false};
  std::thread worker;
};

#endif
