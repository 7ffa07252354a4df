#include "server/admin/SiteTransfer.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "server/admin/AdminTool.h"
#include "server/store/HistoryExport.h"
#include "server/store/Site.h"

namespace {

int complain(const std::string& message) {
  fprintf(stderr, "zvsite: %s\n", message.c_str());
  return exitFailed;
}

std::string fullPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  std::string text = error ? path : full.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A new folder beside `destination`, named after it, for building what goes
// there; "" with `why` when it cannot be made or `destination` is taken.
std::string scratchBeside(const std::string& destination, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(destination, error) &&
      (!fs::is_directory(destination, error) || !fs::is_empty(destination, error))) {
    why = destination + " exists and is not an empty folder";
    return "";
  }
  fs::path target(destination);
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".zvsite-XXXXXX")).string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    why = "cannot make a scratch folder beside " + destination;
    return "";
  }
  return pattern;
}

// Puts the finished `scratch` in place of `destination` (absent or an empty
// folder, which rename replaces) or removes it.
bool putInPlace(const std::string& scratch, const std::string& destination, std::string& why) {
  if (rename(scratch.c_str(), destination.c_str()) == 0) return true;
  why = "cannot move the result to " + destination;
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return false;
}

}  // namespace

int exportGit(const std::string& dir, const std::string& out) {
  std::string site = fullPath(dir), destination = fullPath(out), why;
  if (!Site::isSite(site)) return complain(site + " holds no site");
  std::string scratch = scratchBeside(destination, why);
  if (scratch.empty()) return complain(why);
  std::string head;
  // The history's objects never change once written and "main" moves in one
  // step, so a copy taken beside a writer is a consistent one.
  if (!copyHistory(Site::historyPath(site), scratch, head, why)) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return complain(why);
  }
  if (!putInPlace(scratch, destination, why)) return complain(why);
  printf("exported the history of %s to %s (main at %s)\n", site.c_str(), destination.c_str(),
         head.empty() ? "no commit" : head.c_str());
  return exitDone;
}
