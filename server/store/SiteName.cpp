/*
 * Checks a proposed site name in order (empty, the scripts folder, a leading dot, length, then
 * each byte) and returns the sentence for the first problem found, or "".
 */
#include "server/store/SiteName.h"

std::string siteNameProblem(const std::string& name) {
  if (name.empty()) return "a site needs a name";
  if (name == scriptsFolder)
    return "the name " + name + " is reserved: the scripts are served at /" + name + "/";
  // The leading-dot rule also refuses "." and ".." as names.
  if (name[0] == '.') return "a site name may not start with '.'";
  if (name.size() > maxSiteName)
    return "a site name has at most " + std::to_string(maxSiteName) + " bytes";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return "a site name holds only letters, digits, '-', '_' and '.'";
  }
  return "";
}
