/*
 * Turns the caller's URLs into paths on the site and examines such paths: a trailing ",version" is
 * split off, HTML names and ".." segments are recognised, directory and parent parts are taken,
 * and '=' and '&' in log messages become spaces so they cannot add keys to a command body. The
 * functions keep no state.
 */
#include "client/ZVsitePath.h"

#include <strings.h>

#include <cstring>

namespace {

// Length of a leading "http://" or "https://" (any case), 0 when there is none.
size_t schemeLength(const char* url) {
  if (strncasecmp(url, "http://", 7) == 0) return 7;
  if (strncasecmp(url, "https://", 8) == 0) return 8;
  return 0;
}

}  // namespace

OkStr zvSitePath(const char* url, const char* serverHost) {
  if (serverHost != nullptr && serverHost[0] != '\0') {
    size_t hostLength = strlen(serverHost);
    if (strncmp(url, serverHost, hostLength) == 0) return OkStr(url + hostLength);
  }
  size_t scheme = schemeLength(url);
  if (scheme == 0) return OkStr(url);
  const char* path = strchr(url + scheme, '/');
  return OkStr(path != nullptr ? path : "/");
}

OkStr zvSplitVersion(OkStr& sitePath) {
  unsigned afterComma = sitePath.nextR(sitePath.length(), ',');
  if (afterComma == 0) return OkStr();
  OkStr version = sitePath.extract(afterComma, sitePath.length() - afterComma);
  sitePath.resize(afterComma - 1);
  return version;
}

OkBool zvIsHtmlPath(const char* sitePath) {
  const char* dot = strrchr(sitePath, '.');
  return dot != nullptr && strstr(dot + 1, "htm") != nullptr;
}

// Only a segment that is exactly "..": "a/../b" and "a/.." match, "a..b" does not.
OkBool zvHasParentSegment(const char* path) {
  const char* segment = path;
  for (;;) {
    const char* end = strchr(segment, '/');
    size_t length = end != nullptr ? static_cast<size_t>(end - segment) : strlen(segment);
    if (length == 2 && segment[0] == '.' && segment[1] == '.') return 1;
    if (end == nullptr) return 0;
    segment = end + 1;
  }
}

// The slash stays: "/a/b.html" gives "/a/"; no slash gives an empty text.
OkStr zvDirectoryPart(const char* sitePath) {
  const char* slash = strrchr(sitePath, '/');
  if (slash == nullptr) return OkStr();
  return OkStr(sitePath, static_cast<unsigned>(slash - sitePath + 1));
}

// The slash goes: "/a/b" gives "/a", "/b" gives "/", "b" gives ".".
OkStr zvParentDirectory(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return OkStr(".");
  if (slash == path) return OkStr("/");
  return OkStr(path, static_cast<unsigned>(slash - path));
}

OkStr zvCleanLogMessage(const char* message) {
  OkStr cleaned(message);
  for (unsigned i = 0; i < cleaned.length(); i++) {
    if (cleaned[i] == '=' || cleaned[i] == '&') cleaned[i] = ' ';
  }
  return cleaned;
}
