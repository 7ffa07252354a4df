#include "server/base/UserName.h"

#include <cstring>

namespace {

const char* const forbidden = ":<>&=;,\"\\";

}  // namespace

bool validUserName(std::string_view name, std::string& why) {
  if (name.empty() || name.size() > maxUserName) {
    why = "a user name has 1 to " + std::to_string(maxUserName) + " bytes";
    return false;
  }
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || strchr(forbidden, c) != nullptr) {
      why = std::string("a user name may not hold control bytes or any of ") + forbidden;
      return false;
    }
  }
  return true;
}
