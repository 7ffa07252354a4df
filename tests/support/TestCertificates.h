// Certificates for TLS tests, made with the openssl command line in a
// temporary directory: a private CA and server certificates for 127.0.0.1 and
// "localhost", the good one signed by that CA and the kinds a client must
// refuse. Each server file holds the certificate and its key in PEM, as
// lighttpd's ssl.pemfile takes them. Owns the directory; made() is false when
// the openssl program is missing or failed.
//
//   TestCertificates certs;
//   ASSERT_TRUE(certs.made());
//   web.useTls(certs.server(TestCertificates::Good));
//   hyt.setCaFile(certs.caFile().c_str());
#ifndef ZV_TESTS_SUPPORT_TESTCERTIFICATES_H
#define ZV_TESTS_SUPPORT_TESTCERTIFICATES_H

#include <string>

#include "tests/support/TempDir.h"

class TestCertificates {
 public:
  enum Kind {
    Good,       // signed by caFile(), for 127.0.0.1 and localhost
    WrongHost,  // signed by caFile(), for elsewhere.example only
    Expired,    // signed by caFile(), valid until yesterday
    UnknownCa,  // for 127.0.0.1, signed by a CA nobody trusts
    SelfSigned  // for 127.0.0.1, its own issuer
  };

  static bool installed();
  // One set for the whole test program, made on first use (making them runs
  // openssl several times); null when the openssl program is missing.
  static TestCertificates* shared();

  TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool made() const { return ok; }
  std::string caFile() const { return dir.file("ca.pem"); }
  // The PEM file of a server certificate and its key, made on first use; ""
  // when openssl failed.
  std::string server(Kind kind);

 private:
  bool run(const std::string& command);

  TempDir dir;
  bool ok = false;
};

#endif
