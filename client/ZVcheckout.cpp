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
  // Inside a request of this client, as every operation is (see Operation).
  if (runsRequestHere()) return -1;
  if (!isGiven(path)) return fail(ZVerrWorkArea);
  if (strlen(path) > maxWorkText) return fail(ZVerrArgument);
  if (access(path, F_OK) == 0) return 0;
  OkStr dir = zvParentDirectory(path);
  if (access(dir, X_OK) == 0) return 0;
  // A bare file name lives in the current directory, which is never created.
  if (strchr(path, '/') == nullptr) return fail(ZVerrWorkArea);
  if (makeDirectories(dir) != 0 || access(dir, X_OK) != 0) return fail(ZVerrWorkArea);
  return 0;
}

int ZVclient::get(const char* url, const char* localPath, const char* directory,
                  const char* message, int lock, int withDependents) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  OkStr sitePath;
  bool requested = false;
  replaceText(checkedOut, nullptr);
  if (checkOut(url, localPath, directory, message, lock, sitePath, requested) != 0) return -1;
  // The dependents' replies carry versions of their own.
  replaceText(checkedOut, replyVersion);
  if (withDependents != 0) fetchDependents(sitePath);
  return 0;
}

int ZVclient::checkOut(const char* url, const char* localPath, const char* directory,
                       const char* message, int lock, OkStr& sitePath, bool& requested) {
  requested = false;
  if (!isGiven(url)) return fail(ZVerrArgument);
  OkStr fullUrl(url);
  if (!isFullUrl(url)) {
    fullUrl = orEmpty(serverHost);
    if (url[0] != '/') fullUrl.append('/');
    fullUrl.append(url);
  }
  if (fullUrl.length() > maxWorkText) return fail(ZVerrArgument);

  if (isGiven(directory)) {
    replaceText(workDir, directory);
    size_t length = strlen(workDir);
    if (workDir[length - 1] == '/') workDir[length - 1] = '\0';
  } else if (!isGiven(workDir)) {
    const char* tmp = getenv("TMPDIR");
    replaceText(workDir, isGiven(tmp) ? tmp : "/usr/tmp");
  }

  sitePath = zvSitePath(fullUrl, serverHost);
  OkStr version = zvSplitVersion(sitePath);
  if (checkValues({sitePath, version, userName}) != 0) return -1;

  OkStr localFile;
  if (isGiven(localPath)) {
    localFile = localPath;
  } else {
    // The site path may come from the server (a dependents list), and a text
    // that merely starts with "http" is taken for a full URL unchanged: only a
    // path that starts with "/" and never climbs keeps the file inside the
    // work directory.
    if (sitePath.length() == 0 || sitePath[0] != '/' || zvHasParentSegment(sitePath)) {
      return fail(ZVerrArgument);
    }
    localFile = workDir;
    localFile.append(sitePath);
  }
  if (localFile.length() > maxWorkText) return fail(ZVerrArgument);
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
    prefix = ZVwire::markerOpening;
    prefix.append(baseUrl);
    prefix.append(zvDirectoryPart(sitePath));
    prefix.append(ZVwire::markerClosing);
  }
  requested = true;
  if (sendCommand(body, localFile, prefix) != 0) return -1;
  replaceText(errorText, localFile);
  return 0;
}

void ZVclient::fetchDependents(const OkStr& sitePath) {
  if (getMetaData(sitePath, ZVwire::fieldDependents) != 0) return;
  // Every further request empties `reply`, so walk a copy of the list.
  OkStr list = reply;
  unsigned posn = 0;
  while (posn < list.length()) {
    if (cancelled) {
      errorNumber = ZVerrCancelled;
      return;
    }
    OkStr name = list.ptoken(posn, ';');
    // A name holding a zero byte would reach the server cut short.
    if (name.length() == 0 || std::strlen(name) != name.length()) continue;
    int numberBefore = errorNumber;
    OkStr replyBefore = reply;
    Operation nested(*this);
    OkStr dependentPath;
    bool requested = false;
    if (checkOut(name, nullptr, nullptr, nullptr, 0, dependentPath, requested) == 0) continue;
    // A name the client refuses itself (over-long, climbing, unsafe) says
    // nothing about the names after it and leaves no trace; a failed request
    // ends the walk with its error.
    if (requested) return;
    errorNumber = numberBefore;
    reply = replyBefore;
  }
}
