// The lighttpd set-up `zvsite serve` runs: a run folder holding cgi-bin/ (the
// three script names, links to the zvsite program), an empty document root and
// the FastCGI sockets, and the configuration text. lighttpd listens on one
// address and port, serves each site's docs/ at its base URL ("/" for a single
// site or a folder's site "default", "/NAME/" for the others), runs the
// scripts under /cgi-bin/ by FastCGI (resident, several processes) or plain
// CGI, and with an htpasswd file asks for basic authentication on the scripts.
#ifndef ZV_SERVER_LIGHTTPDCONFIG_H
#define ZV_SERVER_LIGHTTPDCONFIG_H

#include <string>
#include <vector>

struct ServeSettings {
  // A site, or a folder of sites (absolute).
  std::string root;
  bool singleSite = true;
  // The sites of a folder, by name; "default" among them is served at "/".
  std::vector<std::string> sites;
  std::string address = "127.0.0.1";
  int port = 8080;
  // An htpasswd file (absolute), or "" for no authentication.
  std::string authFile;
  bool fastCgi = true;
  // The zvsite program the scripts link to (absolute).
  std::string program;
  // The run folder (absolute), made and removed by the caller.
  std::string runDir;
};

constexpr int fastCgiProcesses = 4;

// The folders lighttpd serves to anyone: each site's docs/.
std::vector<std::string> servedFolders(const ServeSettings& settings);

// Makes cgi-bin/ and www/ in the run folder.
bool prepareRunDir(const ServeSettings& settings, std::string& why);
std::string lighttpdConfig(const ServeSettings& settings);

#endif
