// Error state: recognising the server's "ZV_ERROR:" reply and handing the
// error number and message to the application.
#include <cstdlib>
#include <cstring>

#include "client/ZVclient.h"

const char* ZVerrorDescription(int number) {
  switch (number) {
    case ZVerrWorkArea:
      return "the local directory for the document could not be created";
    case ZVerrHttpStatus:
      return "the web server answered with an HTTP error status";
    case ZVerrConnect:
      return "the connection to the server could not be opened";
    case ZVerrWait:
      return "waiting for the server failed";
    case ZVerrReply:
      return "the reply could not be read, or a local file could not be read";
    case ZVerrSend:
      return "the request could not be sent, or the local file could not be written";
    case ZVerrCancelled:
      return "the request was cancelled";
    case ZVerrTransport:
      return "the connection failed";
    case ZVerrArgument:
      return "a required argument is missing or cannot be used";
    default:
      return "the server refused the request";
  }
}

// The tag may stand anywhere in the reply; a malformed error reply never stops
// the program, its missing parts just leave the fields as they were.
int ZVclient::chkErr() {
  if (reply.length() == 0) {
    if (errorNumber == 0) errorNumber = ZVerrReply;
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
