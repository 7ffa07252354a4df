// The parts of an http:// or https:// URL that a request needs: the host to
// resolve, the port (80 or 443 by default), whether the connection speaks TLS,
// the Host field and the request target. Internal to the transport.
//
// parse() refuses what could change the request's meaning on the wire:
// spaces, control characters, user information, hosts that are neither a
// plain name, an IPv4 literal nor a bracketed IPv6 literal. On failure
// reason() says why (without echoing the URL). A plain value.
#ifndef ZV_TRANSPORT_HYTURL_H
#define ZV_TRANSPORT_HYTURL_H

#include <string>

class HytUrl {
 public:
  bool parse(const char* url);

  const std::string& host() const { return hostName; }  // without brackets
  int port() const { return portNumber; }
  bool isLiteral() const { return literal; }
  bool secure() const { return tls; }
  const std::string& hostField() const { return hostHeader; }  // value of Host
  const std::string& target() const { return path; }           // "/x?y", never empty
  const char* reason() const { return why; }

 private:
  bool refuse(const char* text);

  std::string hostName;
  std::string hostHeader;
  std::string path;
  int portNumber = 80;
  bool literal = false;
  bool tls = false;
  const char* why = "";
};

#endif
