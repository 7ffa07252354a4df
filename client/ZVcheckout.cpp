// Check-out: one document of the site into a local file (HTML documents get the
// marker comment with a BASE HREF in front), then, when asked, its dependents.
#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "client/ZVclient.h"
#include "client/ZVsitePath.h"

namespace {

// Longest full URL, local file path or work-area directory a check-out handles.
const unsigned maxWorkText = 1023;

const char markerOpening[] = "<!-- zv_start FOR VEK ZELVION DO NOT EDIT OR MOVE --><BASE HREF=\"";
const char markerClosing[] = "\"><!-- FOR VEK ZELVION DO NOT EDIT OR MOVE zv_end -->\n";

bool isFullUrl(const char* url) { return strlen(url) >= 7 && strncasecmp(url, "http", 4) == 0; }

// Creates `dir` and every missing parent, as "mkdir -p" would, but by system
// calls: the path never passes through a shell, so no character in it can run
// anything. Modes are 0777 less the process's file-creation mask.
int makeDirectories(OkStr dir) {
  char* path = &dir[0];
  for (unsigned i = 1; i < dir.length(); i++) {
    if (path[i] != '/' || path[i - 1] == '/') continue;
    path[i] = '\0';
    int made = mkdir(path, 0777);
    path[i] = '/';
    if (made != 0 && errno != EEXIST) return -1;
  }
  if (mkdir(path, 0777) != 0 && errno != EEXIST) return -1;
  return 0;
}

}  // namespace

int ZVclient::prepareWorkArea(const char* path) {
  if (!isGiven(path)) return fail(102);
  if (strlen(path) > maxWorkText) return fail(206);
  if (access(path, F_OK) == 0) return 0;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    // A bare file name lives in the current directory, which is never created.
    if (access(".", X_OK) == 0) return 0;
    return fail(102);
  }
  OkStr dir = slash == path ? OkStr("/") : OkStr(path, static_cast<unsigned>(slash - path));
  if (access(dir, X_OK) == 0) return 0;
  if (makeDirectories(dir) != 0 || access(dir, X_OK) != 0) return fail(102);
  return 0;
}

int ZVclient::get(const char* url, const char* localPath, const char* directory,
                  const char* message, int lock, int withDependents) {
  startOperation();
  if (!isGiven(url)) return fail(206);
  OkStr fullUrl(url);
  if (!isFullUrl(url)) {
    fullUrl = orEmpty(serverHost);
    if (url[0] != '/') fullUrl.append('/');
    fullUrl.append(url);
  }
  if (fullUrl.length() > maxWorkText) return fail(206);

  if (isGiven(directory)) {
    replaceText(workDir, directory);
    size_t length = strlen(workDir);
    if (workDir[length - 1] == '/') workDir[length - 1] = '\0';
  } else if (!isGiven(workDir)) {
    const char* tmp = getenv("TMPDIR");
    replaceText(workDir, isGiven(tmp) ? tmp : "/usr/tmp");
  }

  OkStr sitePath = zvSitePath(fullUrl, serverHost);
  OkStr version = zvSplitVersion(sitePath);

  OkStr localFile;
  if (isGiven(localPath)) {
    localFile = localPath;
  } else {
    // The site path may come from the server (a dependents list): a ".."
    // segment would put the file outside the work directory.
    if (zvHasParentSegment(sitePath)) return fail(206);
    localFile = workDir;
    localFile.append(sitePath);
  }
  if (localFile.length() > maxWorkText) return fail(206);
  if (formatSiteUrl() != 0) return -1;
  if (prepareWorkArea(localFile) != 0) return -1;

  OkStr body("cmd=getver&url=");
  body.append(sitePath);
  body.append(lock != 0 ? "&lock=1" : "&lock=0");
  if (version.length() > 0) {
    body.append("&version=");
    body.append(version);
  }
  appendUserKey(body);
  if (isGiven(message)) {
    body.append("&msg=");
    body.append(zvCleanLogMessage(message));
  }
  body.append("\r\n");

  OkStr prefix;
  if (isGiven(baseUrl) && zvIsHtmlPath(sitePath)) {
    prefix = markerOpening;
    prefix.append(baseUrl);
    prefix.append(zvDirectoryPart(sitePath));
    prefix.append(markerClosing);
  }
  if (sendCommand(body, localFile, prefix) != 0) return -1;
  replaceText(errorText, localFile);

  if (withDependents != 0 && getMetaData(sitePath, 310) == 0) {
    // Every further request empties `reply`, so walk a copy of the list.
    OkStr list = reply;
    unsigned posn = 0;
    while (posn < list.length()) {
      OkStr name = list.ptoken(posn, ';');
      if (name.length() > 0 && get(name, nullptr, nullptr, nullptr, 0, 0) != 0) break;
    }
  }
  return 0;
}
