// Site-database set-up: the one operation that names its own server, so a
// client can set up a site before, or without, being configured for one.
#include "client/ZVclient.h"

namespace {

void appendOptional(OkStr& body, const char* key, const char* value) {
  if (value == nullptr || value[0] == '\0') return;
  body.append(key);
  body.append(value);
}

}  // namespace

int ZVclient::initDB(const char* svr, const char* host, const char* suffix, const int vcs,
                     const char* log, const char* dirskip, const char* homepgs, const char* usr,
                     const char* email, const int mode) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(host)) return fail(ZVerrArgument);
  if (checkValues({svr, host, log, dirskip, homepgs, usr, email}) != 0) return -1;
  // Without a suffix the script URL ends as the configured operations' does
  // with their default suffix.
  if (formatDatabaseUrl(host, isGiven(suffix) ? suffix : "/") != 0) return -1;
  OkStr body("cmd=initdb&svr=");
  body.append(orEmpty(svr));
  body.append("&zvsvr=");
  body.append(host);
  body.append(OkStr(vcs, "&vcs=%d"));
  body.append(OkStr(mode, "&mode=%d"));
  appendOptional(body, "&usr=", usr);
  appendOptional(body, "&log=", log);
  appendOptional(body, "&dirskip=", dirskip);
  appendOptional(body, "&homepgs=", homepgs);
  appendOptional(body, "&email=", email);
  body.append("\r\n");
  return sendCommand(body);
}
