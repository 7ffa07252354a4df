// Read-only site queries: metadata fields, site and hyperlink trees, version
// log and differences, server state. The reply stays in `reply`, unread.
#include "client/ZVclient.h"
#include "client/ZVsitePath.h"

namespace {

// "<command>&url=<url>\r\n", or "<command>\r\n" when no URL is given.
OkStr queryBody(OkStr command, const char* url) {
  // An empty URL counts as none, so the body carries no url key at all: queryBody("cmd=gettree",
  // "") gives "cmd=gettree\r\n". The URL goes in as the caller wrote it, not turned into a site
  // path.
  if (url != nullptr && url[0] != '\0') {
    command.append("&url=");
    command.append(url);
  }
  command.append("\r\n");
  return command;
}

}  // namespace

// The field number is written into the command text before the URL, as
// "cmd=getmeta&fieldid=7&url=...".
int ZVclient::getMetaData(const char* url, int fieldId) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url)) return fail(ZVerrArgument);
  if (checkValues({url}) != 0) return -1;
  OkStr body = queryBody(OkStr(fieldId, "cmd=getmeta&fieldid=%d"), url);
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

// The tree queries, unlike getMetaData and getLogData, accept a missing URL; checkValues passes a
// null value, and the body then asks for the whole tree.
int ZVclient::getTreeData(const char* url) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (checkValues({url}) != 0) return -1;
  OkStr body = queryBody("cmd=gettree", url);
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

int ZVclient::getHyperTreeData(const char* url) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (checkValues({url}) != 0) return -1;
  OkStr body = queryBody("cmd=gethtree", url);
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

int ZVclient::getLogData(const char* url) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url)) return fail(ZVerrArgument);
  if (checkValues({url}) != 0) return -1;
  OkStr body = queryBody("cmd=getvcslog", url);
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

// Only this query sends a site path; the version comes from the text after the last comma.
int ZVclient::getDiffData(const char* url) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url)) return fail(ZVerrArgument);
  if (checkValues({url}) != 0) return -1;
  OkStr sitePath = zvSitePath(url, serverHost);
  OkStr version = zvSplitVersion(sitePath);
  if (version.length() == 0) return fail(ZVerrArgument);
  OkStr body("cmd=getvcsdiff&url=");
  body.append(sitePath);
  body.append("&version=");
  body.append(version);
  body.append("\r\n");
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

// The short flag is widened to int for the format; no value is checked, since only digits reach
// the body.
int ZVclient::updateState(short bgettree) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  OkStr body(static_cast<int>(bgettree), "cmd=updatestate&bgettree=%d\r\n");
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}

int ZVclient::getState(short bupdatestate) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  OkStr body(static_cast<int>(bupdatestate), "cmd=getstate&bupdatestate=%d\r\n");
  if (formatSiteUrl() != 0) return -1;
  return sendCommand(body);
}
