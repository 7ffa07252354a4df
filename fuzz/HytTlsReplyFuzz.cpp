// libFuzzer target: replies that come over TLS. An in-memory TLS server (a
// BIO pair, its certificate made at start) sends the input in records of
// sizes the input picks; the transport's TLS layer (HytTls) decrypts them and
// hands them to the reply parser the way the stream does, and the end comes
// with or without close_notify. Every byte must arrive in order, an end
// without close_notify must never pass for a clean one, and the parser keeps
// its invariants. Any broken invariant traps.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "transport/HytReplyParser.h"
#include "transport/HytTls.h"

namespace {

struct Setup {
  SSL_CTX* server = nullptr;
  HytTlsContext client;
};

// A self-signed certificate for 127.0.0.1 that the client trusts as its CA
// file, and a server that presents it.
Setup* makeSetup() {
  auto* setup = new Setup;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  check(key && cert);
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("zv fuzz"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
  check(names != nullptr);
  X509_add_ext(cert, names, -1);
  X509_EXTENSION_free(names);
  check(X509_sign(cert, key, EVP_sha256()) > 0);

  char path[] = "/tmp/zv-fuzz-ca.XXXXXX";
  int fd = mkstemp(path);
  check(fd >= 0);
  FILE* file = fdopen(fd, "w");
  check(file && PEM_write_X509(file, cert) == 1);
  fclose(file);
  std::string why;
  check(setup->client.prepare(path, why));
  unlink(path);

  setup->server = SSL_CTX_new(TLS_server_method());
  check(setup->server && SSL_CTX_use_certificate(setup->server, cert) == 1 &&
        SSL_CTX_use_PrivateKey(setup->server, key) == 1);
  X509_free(cert);
  EVP_PKEY_free(key);
  return setup;
}

// What the client side took off the connection, fed to the parser as the
// stream feeds it.
struct Receiver {
  explicit Receiver(bool headRequest) : parser(new HytReplyParser(headRequest)) {}

  // Reads until TLS has nothing more; false once the connection has ended.
  bool drain(HytTls& tls) {
    for (;;) {
      ssize_t n = tls.read(buffer.data(), buffer.size());
      if (n > 0) {
        arrived.append(buffer.data(), static_cast<size_t>(n));
        feed(buffer.data(), static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EAGAIN) return true;
      cleanEnd = n == 0;
      if (cleanEnd) parser->endOfInput();
      return false;
    }
  }

  void feed(const char* data, size_t length) {
    while (length > 0 && parser->state() != HytReplyParser::Done &&
           parser->state() != HytReplyParser::Failed) {
      size_t used;
      if (parser->state() == HytReplyParser::InHead) {
        used = parser->parseHead(data, length);
      } else {
        size_t produced = 0;
        used = parser->parseBody(data, length, body.data(), body.size(), produced);
        check(produced <= body.size());
        delivered += produced;
        if (used == 0 && produced == 0) break;
      }
      data += used;
      length -= used;
    }
    check((parser->state() == HytReplyParser::Failed) == (parser->error()[0] != '\0'));
    if (parser->state() != HytReplyParser::InHead) check(parser->delivered() == delivered);
  }

  std::unique_ptr<HytReplyParser> parser;
  std::vector<char> buffer = std::vector<char>(65536);
  std::vector<char> body = std::vector<char>(8191);
  std::string arrived;
  long long delivered = 0;
  bool cleanEnd = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup* setup = makeSetup();
  if (size < 2) return 0;
  const bool closeNotify = data[0] & 1;
  const bool headRequest = data[0] & 2;
  const size_t record = 1 + (data[1] * 67u) % 16384;
  const char* reply = reinterpret_cast<const char*>(data + 2);
  const size_t length = size - 2;

  BIO* clientEnd = nullptr;
  BIO* serverEnd = nullptr;
  check(BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0) == 1);
  HytTls tls;
  check(tls.start(setup->client.handle(), clientEnd, "127.0.0.1", true));
  SSL* server = SSL_new(setup->server);
  check(server != nullptr);
  SSL_set_bio(server, serverEnd, serverEnd);
  SSL_set_accept_state(server);

  bool shaken = false;
  for (int step = 0; step < 16 && !shaken; ++step) {
    shaken = tls.handshake() == 0;
    if (!shaken) check(errno == EAGAIN);
    SSL_do_handshake(server);
  }
  check(shaken);

  Receiver receiver(headRequest);
  bool open = true;
  for (size_t at = 0; at < length && open;) {
    size_t piece = length - at < record ? length - at : record;
    size_t written = 0;
    if (SSL_write_ex(server, reply + at, piece, &written) == 1) {
      at += written;
    } else {
      check(SSL_get_error(server, 0) == SSL_ERROR_WANT_WRITE);
    }
    open = receiver.drain(tls);
  }
  check(open);
  if (closeNotify) {
    SSL_shutdown(server);
  } else {
    BIO_shutdown_wr(serverEnd);
  }
  check(!receiver.drain(tls));
  // Every byte arrives, in order, and only close_notify makes a clean end.
  check(receiver.arrived == std::string(reply, length));
  check(receiver.cleanEnd == closeNotify);
  SSL_free(server);
  ERR_clear_error();
  return 0;
}
