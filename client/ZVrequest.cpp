// processUrl: the adapter that runs one exchange (client/engine/ZVexchange.h)
// for the application's or an operation's request.
#include "client/ZVclient.h"
#include "client/engine/ZVexchange.h"

int ZVclient::processUrl(char* url, char* body, unsigned bodyLen, char* localPath, int statusOnly,
                         char* prefix) {
  // Called again from inside one of its own steps (the progress callback), a
  // second exchange would close the first one under it.
  if (!openCall()) return -1;
  int result;
  {
    ZVexchange exchange(*this);
    result = exchange.run({url, body, bodyLen, localPath, statusOnly != 0, prefix});
  }
  closeCall();
  return result;
}
