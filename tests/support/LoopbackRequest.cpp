/*
 * Parses a received HTTP request head into method, target, version and headers, and looks headers
 * up by name with case ignored. parse accepts CRLF or bare LF line ends and leaves the body to the
 * caller, which uses the head length it returns.
 */
#include "tests/support/LoopbackRequest.h"

#include <strings.h>

namespace {

// Strips only spaces and tabs, so a value made only of blanks becomes empty.
std::string trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

}  // namespace

std::string LoopbackRequest::header(const std::string& name) const {
  for (const auto& field : headers) {
    if (strcasecmp(field.first.c_str(), name.c_str()) == 0) return field.second;
  }
  return "";
}

bool LoopbackRequest::hasHeader(const std::string& name) const {
  for (const auto& field : headers) {
    if (strcasecmp(field.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

size_t LoopbackRequest::parse(const std::string& bytes) {
  size_t end = bytes.find("\r\n\r\n");
  size_t headLength = end == std::string::npos ? 0 : end + 4;
  // A bare blank line also ends the head, and the earlier of the two endings wins: for "GET /
  // HTTP/1.0\n\n" the head length is 16.
  size_t bareEnd = bytes.find("\n\n");
  if (bareEnd != std::string::npos && (headLength == 0 || bareEnd + 2 < headLength)) {
    headLength = bareEnd + 2;
  }
  if (headLength == 0) return 0;

  // The fields are cleared only once a full head is found, so a partial head leaves earlier
  // results as they were.
  method.clear();
  target.clear();
  version.clear();
  headers.clear();
  size_t pos = 0;
  bool first = true;
  while (pos < headLength) {
    size_t lineEnd = bytes.find('\n', pos);
    std::string line = bytes.substr(pos, lineEnd - pos);
    pos = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    if (first) {
      first = false;
      size_t sp1 = line.find(' ');
      // For "GET /x HTTP/1.1", sp1 is 3 and sp2 is 6, which gives the target "/x". A missing
      // second space leaves version empty and lets the target run to the end of the line.
      size_t sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
      method = line.substr(0, sp1);
      if (sp1 != std::string::npos) target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      if (sp2 != std::string::npos) version = line.substr(sp2 + 1);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) {
      // A line without a colon is kept as a header with an empty value rather than dropped.
      headers.emplace_back(line, "");
    } else {
      headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
  }
  return headLength;
}
