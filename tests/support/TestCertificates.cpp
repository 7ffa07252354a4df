/*
 * Makes test certificates by running the openssl program inside a TempDir. The constructor makes
 * two self-signed CAs. server() makes each kind of server certificate on demand and caches it as
 * <name>.pem, so later calls return that file without running openssl again. shared() returns one
 * function-local static instance, built on the first call that finds openssl.
 */
#include "tests/support/TestCertificates.h"

#include <unistd.h>

#include <cstdlib>

namespace {

const char* const program = "/usr/bin/openssl";

// Elliptic-curve keys: made in a moment, unlike RSA ones.
const char* const newKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

bool TestCertificates::installed() { return access(program, X_OK) == 0; }

TestCertificates* TestCertificates::shared() {
  if (!installed()) return nullptr;
  static TestCertificates certs;
  return &certs;
}

TestCertificates::TestCertificates() : dir("zv-certs") {
  // ok requires both CAs; if either failed, server() returns "" for every kind.
  ok = dir.made() && installed() &&
       run(std::string("req -x509") + newKey +
           " -keyout ca.key -out ca.pem -days 2 -subj '/CN=zv test CA'") &&
       run(std::string("req -x509") + newKey +
           " -keyout other-ca.key -out other-ca.pem -days 2 -subj '/CN=zv unknown CA'");
}

bool TestCertificates::run(const std::string& arguments) {
  // Each command first changes into the directory, so relative names such as ca.key are read and
  // written there; output is discarded and only exit status 0 counts as success.
  std::string command =
      "cd '" + dir.path() + "' && " + program + " " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

std::string TestCertificates::server(Kind kind) {
  static const struct {
    const char* name;
    const char* names;   // subjectAltName
    const char* issuer;  // "" for self-signed
    int days;
  } kinds[] = {
      {"good", "IP:127.0.0.1,DNS:localhost", "ca", 2},
      {"wrong-host", "DNS:elsewhere.example", "ca", 2},
      {"expired", "IP:127.0.0.1,DNS:localhost", "ca", -1},
      {"unknown-ca", "IP:127.0.0.1,DNS:localhost", "other-ca", 2},
      {"self-signed", "IP:127.0.0.1,DNS:localhost", "", 2},
  };
  // kind indexes the table directly, so the rows must stay in the same order as the Kind enum.
  const auto& k = kinds[kind];
  std::string name = k.name;
  std::string pem = dir.file(name + ".pem");
  if (!ok) return "";
  if (!readFile(pem).empty()) return pem;
  // For Expired, days is -1, so "-days -1" puts the certificate's end date before the moment it is
  // made.
  std::string days = std::to_string(k.days);
  std::string extension = name + ".ext";
  if (!writeFile(dir.file(extension), std::string("subjectAltName=") + k.names + "\n")) return "";
  bool made;
  // A self-signed certificate takes one req -x509 call with its subjectAltName given by -addext.
  // The other kinds get a CSR, which x509 -req then signs with the issuer's key and the .ext file;
  // -CAcreateserial makes the serial file on the first signing.
  if (*k.issuer == '\0') {
    made = run(std::string("req -x509") + newKey + " -keyout " + name + ".key -out " + name +
               ".crt -days " + days + " -subj '/CN=" + name +
               "' -addext 'subjectAltName=" + k.names + "'");
  } else {
    std::string issuer = k.issuer;
    made =
        run(std::string("req") + newKey + " -keyout " + name + ".key -out " + name +
            ".csr -subj '/CN=" + name + "'") &&
        run("x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
            ".key -CAcreateserial -out " + name + ".crt -days " + days + " -extfile " + extension);
  }
  if (!made) return "";
  // The certificate comes first and its key after it, in one file.
  std::string both = readFile(dir.file(name + ".crt")) + readFile(dir.file(name + ".key"));
  return writeFile(pem, both) ? pem : "";
}
