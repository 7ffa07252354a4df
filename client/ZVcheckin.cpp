// Check-in: the local file's content goes back to the site as the document's
// new content, the check-out marker taken out of HTML documents on the way.
#include <cstdio>

#include "client/ZVclient.h"
#include "client/ZVlocalFile.h"
#include "client/ZVsitePath.h"
#include "datastruct/OkSLinearPat.h"

namespace {

// Removes the first check-out marker from the `length` content bytes that
// start at `start` in `body` (the zero byte after them is searched too). The
// marker goes only when both its texts are there, the closing one ends after
// the opening one starts, and document bytes follow it; the line feed that
// check-out writes after it goes too, so an unedited file travels exactly as
// the server served it.
void removeMarker(OkStr& body, unsigned start, unsigned length) {
  OkSLinearPat openingPat(ZVwire::markerStart, 0);
  OkSLinearPat closingPat(ZVwire::markerEnd, 0);
  char* content = &body[start];
  int markerStart = openingPat.findBuffer(content, length + 1);
  if (markerStart < 0) return;
  int markerEnd = closingPat.findEndBuffer(content, length + 1);
  if (markerEnd <= 0 || markerStart >= markerEnd || static_cast<unsigned>(markerEnd) >= length)
    return;
  if (content[markerEnd] == '\n') markerEnd++;
  body.remove(start + markerStart, static_cast<unsigned>(markerEnd - markerStart));
}

}  // namespace

int ZVclient::put(const char* url, const char* localPath, const char* message) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url) || !isGiven(localPath)) return fail(ZVerrArgument);
  if (checkValues({url, userName, baseVersion}) != 0) return -1;
  if (formatSiteUrl() != 0) return -1;
  ZVlocalFile file;
  if (file.open(localPath) != 0) return fail(ZVerrReply);
  OkStr sitePath = zvSitePath(url, serverHost);
  OkStr command("cmd=put&url=");
  command.append(sitePath);
  appendUserKey(command);
  if (isGiven(message)) {
    command.append("&msg=");
    command.append(zvCleanLogMessage(message));
  }
  char mode[32];
  snprintf(mode, sizeof mode, "&fmode=%ld", file.mode());
  command.append(mode);
  appendBaseKey(command);
  command.append("&content=");

  OkStr body;
  if (file.readBody(command, body) != 0) return fail(ZVerrReply);
  if (zvIsHtmlPath(sitePath)) removeMarker(body, command.length(), file.size());
  return sendCommand(body);
}
