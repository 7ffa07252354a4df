// The smallest program an application team writes against an installed
// libzvclient: it includes the public headers as documented, links the shared
// library, and checks that a client, a string and the error sentences work.
#include <client/ZVclient.h>
#include <datastruct/OkStr.h>

#include <cstdio>
#include <cstring>

int main() {
  ZVclient client;
  // A missing document fails before any request is made.
  if (client.getLogData(nullptr) != -1 || client.ZVerrno(nullptr) != ZVerrArgument) return 1;
  OkStr name(client.className());
  if (std::strcmp(name, "ZVclient") != 0) return 2;
  std::printf("%s: %s\n", static_cast<const char*>(name), ZVerrorDescription(ZVerrConnect));
  return 0;
}
