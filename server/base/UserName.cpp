/*
 * Checks a user name in three passes (length, then each byte, then the first and last bytes) and
 * stops at the first rule broken, with its reason in `why`.
 */
#include "server/base/UserName.h"

#include <cstring>

namespace {

const char* const innerMarks = "._-@+";

bool letterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool validUserName(std::string_view name, std::string& why) {
  if (name.empty() || name.size() > maxUserName) {
    why = "a user name has 1 to " + std::to_string(maxUserName) + " bytes";
    return false;
  }
  for (char c : name) {
    // strchr also finds the string's terminating NUL, so a '\0' byte would pass without its own
    // test.
    if (!letterOrDigit(c) && (c == '\0' || strchr(innerMarks, c) == nullptr)) {
      why = std::string("a user name holds only letters, digits and ") + innerMarks;
      return false;
    }
  }
  // The marks may only sit inside a name: ".a" passes the byte loop but fails here.
  if (!letterOrDigit(name.front()) || !letterOrDigit(name.back())) {
    why = "a user name begins and ends with a letter or digit";
    return false;
  }
  return true;
}
