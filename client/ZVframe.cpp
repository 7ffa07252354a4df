// The operation frame that init and every site operation share: a clean start,
// the script URL in urlBuffer, the user key and the hand-over to processUrl.
#include <cstdio>

#include "client/ZVclient.h"

void ZVclient::startOperation() {
  errorNumber = 0;
  reply = "";
}

// A URL that does not fit is refused rather than cut short: a truncated URL
// would send the command to a different script or suffix.
int ZVclient::formatSiteUrl() {
  int n = std::snprintf(urlBuffer, urlBufferSize, "http://%s/cgi-bin/zelvion.cgi%s",
                        orEmpty(serverHost), orEmpty(cgiSuffix));
  if (n < 0 || static_cast<unsigned>(n) >= urlBufferSize) {
    urlBuffer[0] = '\0';
    errorNumber = 206;
    return -1;
  }
  return 0;
}

int ZVclient::formatDatabaseUrl(const char* host, const char* suffix) {
  int n = std::snprintf(urlBuffer, urlBufferSize, "http://%s/cgi-bin/zvdbf.cgi%s", orEmpty(host),
                        orEmpty(suffix));
  if (n < 0 || static_cast<unsigned>(n) >= urlBufferSize) {
    urlBuffer[0] = '\0';
    errorNumber = 206;
    return -1;
  }
  return 0;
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
