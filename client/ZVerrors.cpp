// Error state: recognising the server's "ZV_ERROR:" reply and handing the
// error number and message to the application.
#include <cstdlib>
#include <cstring>

#include "client/ZVclient.h"

// The tag may stand anywhere in the reply; a malformed error reply never stops
// the program, its missing parts just leave the fields as they were.
int ZVclient::chkErr() {
  if (reply.length() == 0) {
    if (errorNumber == 0) errorNumber = 111;
    return -1;
  }
  static const char tag[] = "ZV_ERROR:";
  const char* found = std::strstr(reply, tag);
  if (found == nullptr) return 0;

  OkStr rest(found + sizeof tag - 1);
  unsigned posn = 0;
  OkStr number = rest.token(posn, ":\r\n");
  if (number.length() > 0) {
    errorNumber = std::atoi(number);
    OkStr message = rest.token(posn, "\r\n");
    if (message.length() > 0) replaceText(errorText, message);
  }
  return -1;
}

int ZVclient::ZVerrno(char** textOut) {
  if (textOut != nullptr && isGiven(errorText)) {
    *textOut = strdup(errorText);
    std::free(errorText);
    errorText = nullptr;
  }
  return errorNumber;
}
