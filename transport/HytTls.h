// TLS for the transport's connections, through OpenSSL when the library is
// built with it (ZV_WITH_TLS); without it, available() is false and prepare()
// refuses with a reason. Internal to the transport.
//
// HytTlsContext holds what every connection of one Hyt shares: the
// certificates it trusts (the system store and, when given, one more CA file).
// HytTls is the client side of one connection over a non-blocking socket or,
// for tests and fuzzing, any OpenSSL BIO. Its calls follow recv/send: a count,
// 0 at the end of the peer's data, or -1 with errno EAGAIN when the socket must
// be waited for (wantsWrite() tells which way) and any other errno on failure,
// whose text reason() gives. Certificates are always verified, host name
// included; there is no way to turn that off.
#ifndef ZV_TRANSPORT_HYTTLS_H
#define ZV_TRANSPORT_HYTTLS_H

#include <sys/types.h>

#include <cstddef>
#include <string>

struct ssl_ctx_st;
struct ssl_st;
struct bio_st;

class HytTlsContext {
 public:
  static bool available();

  HytTlsContext() = default;
  ~HytTlsContext();
  HytTlsContext(const HytTlsContext&) = delete;
  HytTlsContext& operator=(const HytTlsContext&) = delete;

  // Trusts `caFile` (a PEM file; "" for none) besides the system store. Builds
  // the shared state once and again only when the file named changes. False
  // with `why` set when TLS is not built in or the file cannot be used.
  bool prepare(const std::string& caFile, std::string& why);
  ssl_ctx_st* handle() const { return context; }

 private:
  ssl_ctx_st* context = nullptr;
  std::string loadedCaFile;
};

class HytTls {
 public:
  HytTls() = default;
  ~HytTls();
  HytTls(const HytTls&) = delete;
  HytTls& operator=(const HytTls&) = delete;

  // Sets up the client side over socket `fd` (or over `bio`, which it then
  // owns) for the server `host`, a name or an IP literal, which the
  // certificate must match. False with reason() set when that fails.
  bool start(ssl_ctx_st* context, int fd, const std::string& host, bool literal);
  bool start(ssl_ctx_st* context, bio_st* bio, const std::string& host, bool literal);

  bool started() const { return ssl != nullptr; }

  // One step of the handshake: 0 once it is complete, else -1 as above.
  int handshake();
  ssize_t read(char* buf, size_t length);
  ssize_t write(const char* buf, size_t length);

  // After -1 with EAGAIN: the socket must become writable (else readable).
  bool wantsWrite() const { return wantWrite; }
  // Decrypted bytes are waiting inside the layer: reading needs no wait.
  bool pending() const;
  const char* reason() const { return why; }

 private:
  bool setUp(ssl_ctx_st* context, const std::string& host, bool literal);
  ssize_t outcome(int result, bool reading);
  void explainHandshake();

  ssl_st* ssl = nullptr;
  // The first step writes the client's hello.
  bool wantWrite = true;
  char why[256] = "";
};

#endif
