// Changes to the site's name space: remove, rename, move and copy. The three
// bodies differ on purpose (site path or caller's URL, user key, line end):
// each is what its server command expects.
#include "client/ZVclient.h"
#include "client/ZVsitePath.h"

int ZVclient::remove(const char* url, int all) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url)) return fail(ZVerrArgument);
  if (checkValues({url, userName, baseVersion}) != 0) return -1;
  OkStr body("cmd=remove&url=");
  body.append(zvSitePath(url, serverHost));
  appendUserKey(body);
  appendBaseKey(body);
  body.append(OkStr(all, "&all=%d\r\n"));
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

int ZVclient::rename(const char* url, const char* newUrl) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url) || !isGiven(newUrl)) return fail(ZVerrArgument);
  if (checkValues({url, newUrl, baseVersion}) != 0) return -1;
  OkStr body("cmd=rename&url=");
  body.append(zvSitePath(url, serverHost));
  body.append("&newurl=");
  body.append(zvSitePath(newUrl, serverHost));
  appendBaseKey(body);
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

int ZVclient::mv(const char* url, const char* newUrl, int mode) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url) || !isGiven(newUrl)) return fail(ZVerrArgument);
  if (checkValues({url, newUrl, userName, baseVersion}) != 0) return -1;
  OkStr body(mode == 1 ? "cmd=copy&url=" : "cmd=mv&url=");
  body.append(url);
  body.append("&newurl=");
  body.append(newUrl);
  appendUserKey(body);
  appendBaseKey(body);
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}
