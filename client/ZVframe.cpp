// The operation frame that init and every site operation share: a clean start,
// the script URL in urlBuffer, the user key and the hand-over to processUrl.
#include <cstdio>

#include "client/ZVclient.h"

void ZVclient::startOperation() {
  errorNumber = 0;
  reply = "";
}

namespace {

// A URL that does not fit is refused rather than cut short: a truncated URL
// would send the command to a different script or suffix.
bool formatScriptUrl(char* buffer, unsigned size, const char* script, const char* host,
                     const char* suffix) {
  int n = std::snprintf(buffer, size, "http://%s/cgi-bin/%s%s", host, script, suffix);
  if (n >= 0 && static_cast<unsigned>(n) < size) return true;
  buffer[0] = '\0';
  return false;
}

}  // namespace

int ZVclient::formatSiteUrl() {
  if (formatScriptUrl(urlBuffer, urlBufferSize, "zelvion.cgi", orEmpty(serverHost),
                      orEmpty(cgiSuffix))) {
    return 0;
  }
  return fail(206);
}

int ZVclient::formatDatabaseUrl(const char* host, const char* suffix) {
  if (formatScriptUrl(urlBuffer, urlBufferSize, "zvdbf.cgi", orEmpty(host), orEmpty(suffix))) {
    return 0;
  }
  return fail(206);
}

void ZVclient::appendUserKey(OkStr& body) const {
  if (isGiven(userName)) {
    body.append("&usr=");
    body.append(userName);
  }
}

int ZVclient::sendCommand(const OkStr& body, const char* localPath, const char* prefix) {
  return processUrl(urlBuffer, body, body.length(), localPath, 0, prefix);
}
