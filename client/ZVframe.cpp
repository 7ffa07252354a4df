// The operation frame that init and every site operation share: a clean start,
// the script URL in urlBuffer, the user key and the hand-over to processUrl.
#include <cstdio>
#include <cstring>

#include "client/ZVclient.h"

ZVclient::Operation::Operation(ZVclient& client) : client(client), refusedHere(!client.openCall()) {
  if (refusedHere) return;
  client.errorNumber = 0;
  client.reply = "";
}

void ZVclient::closeCall() {
  // A base version speaks for one operation: left set, it would make a later
  // change conditional on a version its caller never saw.
  if (--operationDepth == 0) replaceText(baseVersion, nullptr);
}

void ZVclient::setBaseVersion(const char* version) {
  replaceText(baseVersion, isGiven(version) ? version : nullptr);
}

void ZVclient::appendBaseKey(OkStr& body) const {
  if (baseVersion == nullptr) return;
  body.append("&base=");
  body.append(baseVersion);
}

bool ZVclient::openCall() {
  if (runsRequestHere()) return false;
  if (operationDepth++ == 0) cancelled = 0;
  return true;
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
  if (formatScriptUrl(urlBuffer, urlBufferSize, ZVwire::documentScript, orEmpty(serverHost),
                      orEmpty(cgiSuffix))) {
    return 0;
  }
  return fail(ZVerrArgument);
}

int ZVclient::formatDatabaseUrl(const char* host, const char* suffix) {
  if (formatScriptUrl(urlBuffer, urlBufferSize, ZVwire::databaseScript, orEmpty(host),
                      orEmpty(suffix))) {
    return 0;
  }
  return fail(ZVerrArgument);
}

void ZVclient::appendUserKey(OkStr& body) const {
  if (isGiven(userName)) {
    body.append("&usr=");
    body.append(userName);
  }
}

int ZVclient::checkValues(std::initializer_list<const char*> values) {
  for (const char* value : values) {
    if (value != nullptr && std::strpbrk(value, "&\r\n") != nullptr) return fail(ZVerrArgument);
  }
  return 0;
}

// processUrl reads its texts only; they are declared `char*` for the sake of
// derived clients.
int ZVclient::sendCommand(const OkStr& body, const char* localPath, const char* prefix) {
  return processUrl(urlBuffer, const_cast<char*>(static_cast<const char*>(body)), body.length(),
                    const_cast<char*>(localPath), 0, const_cast<char*>(prefix));
}
