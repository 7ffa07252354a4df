// Document locks: set or release through the document script, break through
// the site-database script.
#include "client/ZVclient.h"
#include "client/ZVsitePath.h"

int ZVclient::handlelock(const char* url, int lock) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url)) return fail(ZVerrArgument);
  if (checkValues({url, userName}) != 0) return -1;
  OkStr body("cmd=handlelock&url=");
  body.append(zvSitePath(url, serverHost));
  body.append(lock != 0 ? "&lock=1" : "&lock=0");
  appendUserKey(body);
  body.append("\r\n");
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

int ZVclient::breaklock(const char* url) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url)) return fail(ZVerrArgument);
  if (checkValues({url, userName}) != 0) return -1;
  if (formatDatabaseUrl(serverHost, cgiSuffix) != 0) return -1;
  // The database keys the lock by the URL as the caller names it, host and all.
  OkStr body("cmd=updatedb&breaklock=1&url=");
  body.append(url);
  appendUserKey(body);
  body.append("\r\n");
  return sendCommand(body);
}
