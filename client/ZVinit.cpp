// Starting work with a site: the "init" command and the five reply lines it
// stores (base URL, a number, two texts, the home pages).
#include <cstdlib>

#include "client/ZVclient.h"

int ZVclient::init(const char* site, const char* server, const char* suffix, const char* user,
                   const char* directory, const char* authUser, const char* authPassword) {
  Operation operation(*this);
  if (operation.refused()) return -1;
  if (isGiven(site)) replaceText(siteName, site);
  if (!isGiven(siteName)) return fail(ZVerrArgument);
  set(server, suffix, user, directory, authUser, authPassword);
  if (!isGiven(serverHost)) return fail(ZVerrArgument);
  if (checkValues({userName}) != 0) return -1;
  if (formatSiteUrl() != 0) return -1;

  OkStr body("cmd=init");
  appendUserKey(body);
  body.append("\r\n");
  // A failed request fails init even when it left no error number (an error
  // reply without a number, a transport failure the wait could not name).
  if (sendCommand(body) == -1) return -1;

  // A run of line feeds separates two values like one does; only a reply that
  // starts with a line feed has an empty first line.
  unsigned posn = 0;
  unsigned line = 0;
  do {
    OkStr value = reply.token(posn, '\n');
    if (value.length() > 0) {
      switch (line) {
        case 0:
          replaceText(baseUrl, value);
          break;
        case 1:
          initLine1 = std::atoi(value);
          break;
        case 2:
          replaceText(initLine2, value);
          break;
        case 3:
          replaceText(initLine3, value);
          break;
        case 4:
          replaceText(homePages, value);
          break;
        default:
          break;
      }
    }
    ++line;
  } while (posn < reply.length());

  if (errorNumber != 0) return -1;
  if (!isGiven(homePages)) replaceText(homePages, "/index.html;/home.html");
  return 0;
}
