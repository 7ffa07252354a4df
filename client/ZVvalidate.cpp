// Validation of a document: the site's copy, or a local file's content sent
// along unchanged (marker and all). The verdict stays in `reply`, unread.
#include "client/ZVclient.h"
#include "client/ZVlocalFile.h"
#include "client/ZVsitePath.h"

int ZVclient::validate(const char* url, const char* localPath, int vtype) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (!isGiven(url)) return fail(ZVerrArgument);
  if (checkValues({url}) != 0) return -1;
  OkStr command("cmd=validate&url=");
  command.append(zvSitePath(url, serverHost));
  command.append(OkStr(vtype, "&vtype=%d\r\n"));
  if (formatSiteUrl() != 0) return -1;
  if (!isGiven(localPath)) return sendCommand(command);

  // The server expects the content after the line end that closes the vtype.
  command.append("&content=");
  ZVlocalFile file;
  OkStr body;
  if (file.open(localPath) != 0 || file.readBody(command, body) != 0) return fail(ZVerrReply);
  return sendCommand(body);
}
