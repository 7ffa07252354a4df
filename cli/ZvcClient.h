// The library's client as zvc uses it, with the site's base URL taken from the
// settings file, so that HTML check-outs carry the marker without asking the
// server for it on every run.
#ifndef ZV_CLI_ZVCCLIENT_H
#define ZV_CLI_ZVCCLIENT_H

#include "client/ZVclient.h"

class ZvcClient : public ZVclient {
 public:
  // What `init` would have learnt; "" leaves HTML check-outs without the marker.
  void setSiteBaseUrl(const char* url) { replaceText(baseUrl, isGiven(url) ? url : nullptr); }
};

#endif
