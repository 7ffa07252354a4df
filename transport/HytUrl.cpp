#include "transport/HytUrl.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>

bool HytUrl::refuse(const char* text) {
  why = text;
  return false;
}

bool HytUrl::parse(const char* url) {
  if (!url) return refuse("none given");
  for (const char* c = url; *c; ++c) {
    unsigned char byte = static_cast<unsigned char>(*c);
    if (byte <= ' ' || byte == 0x7f) return refuse("holds a space or a control character");
  }
  tls = strncasecmp(url, "https://", 8) == 0;
  if (!tls && strncasecmp(url, "http://", 7) != 0) {
    return refuse("does not start with http:// or https://");
  }
  const char* authority = url + (tls ? 8 : 7);
  size_t authorityLength = strcspn(authority, "/?#");
  const char* rest = authority + authorityLength;

  std::string hostPart(authority, authorityLength);
  if (hostPart.find('@') != std::string::npos) return refuse("holds user information");
  std::string portText;
  if (!hostPart.empty() && hostPart[0] == '[') {
    size_t close = hostPart.find(']');
    if (close == std::string::npos) return refuse("bad IPv6 literal");
    hostName = hostPart.substr(1, close - 1);
    in6_addr address;
    if (inet_pton(AF_INET6, hostName.c_str(), &address) != 1) {
      return refuse("bad IPv6 literal");
    }
    literal = true;
    std::string after = hostPart.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return refuse("bad host");
      portText = after.substr(1);
    }
    hostHeader = "[" + hostName + "]";
  } else {
    size_t colon = hostPart.find(':');
    hostName = hostPart.substr(0, colon);
    if (colon != std::string::npos) portText = hostPart.substr(colon + 1);
    if (hostName.empty() || hostName.size() > 253) return refuse("bad host");
    for (char c : hostName) {
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-' || c == '.' || c == '_';
      if (!plain) return refuse("bad host");
    }
    in_addr address;
    literal = inet_pton(AF_INET, hostName.c_str(), &address) == 1;
    hostHeader = hostName;
  }

  const int defaultPort = tls ? 443 : 80;
  portNumber = defaultPort;
  if (!portText.empty()) {
    if (portText.size() > 5) return refuse("bad port");
    int number = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return refuse("bad port");
      number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) return refuse("bad port");
    portNumber = number;
  }
  if (portNumber != defaultPort) hostHeader += ":" + std::to_string(portNumber);

  // The fragment belongs to the reader of the page, never to the request.
  path.assign(rest, strcspn(rest, "#"));
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return true;
}
