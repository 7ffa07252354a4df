// One request as a LoopbackServer received it: the exact bytes, and the head
// and body taken apart for convenient checks.
//
// A plain value: copies freely. A request the client broke off is recorded
// with complete == false and whatever had arrived.
#ifndef ZV_TESTS_SUPPORT_LOOPBACKREQUEST_H
#define ZV_TESTS_SUPPORT_LOOPBACKREQUEST_H

#include <string>
#include <utility>
#include <vector>

struct LoopbackRequest {
  std::string raw;      // every byte received on the connection, in order
  std::string method;   // "POST"
  std::string target;   // "/cgi-bin/zelvion.cgi?x"
  std::string version;  // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;       // the Content-Length bytes after the head
  bool complete = false;  // head and announced body arrived

  // Value of the first header of that name (case-insensitive), "" if absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;

  // Parses `bytes` (a head, possibly followed by body bytes) into the fields;
  // returns the head's length, or 0 while the head is incomplete.
  size_t parse(const std::string& bytes);
};

#endif
