// The lighttpd set-up `zvsite serve` runs: a run folder holding cgi-bin/ (the
// three script names, links to the zvsite program), an empty document root, the
// FastCGI sockets and lighttpd.conf. lighttpd listens on one address and
// port, serves each site's docs/ at its base URL ("/" for a single site or a
// folder's site "default", "/NAME/" for the others) without following
// symlinks and without a stat cache (a check-in replaces a file by rename and
// must show on the next GET), closes connections that stay idle or slow,
// runs the scripts under /cgi-bin/ by FastCGI (resident, several processes)
// or plain CGI, tells them the Host names they accept, and with an htpasswd
// file asks for basic authentication on the scripts, keeping checked
// passwords in its cache for a while, behind a limit per client address
// (AddressLimits.h) that refuses floods before a password is hashed.
#ifndef ZV_SERVER_LIGHTTPDCONFIG_H
#define ZV_SERVER_LIGHTTPDCONFIG_H

#include <string>
#include <vector>

#include "server/admin/ListenAddress.h"

constexpr int fastCgiProcesses = 4;
// How long a client may take to send its request, or stay idle between two.
constexpr int defaultIdleSeconds = 30;
// How long lighttpd trusts a password it has checked (each check is a
// yescrypt hash, tens of milliseconds of its only thread); a removed user or
// a changed password takes effect at the latest this long after.
constexpr int authCacheSeconds = 60;
// Under --auth, each client address may send this many requests a second
// (with a burst of twice that) ...
constexpr int defaultRateLimit = 100;
// ... and fail the password check this many times a minute before its
// signed requests are refused until the minute is over ...
constexpr int defaultAuthFailures = 10;
// ... while at most this many addresses are remembered (the least recently
// seen are forgotten first).
constexpr int defaultLimitedAddresses = 10000;

struct ServeSettings {
  // A site, or a folder of sites (absolute).
  std::string root;
  bool singleSite = true;
  // The sites of a folder, by name; "default" among them is served at "/".
  std::vector<std::string> sites;
  ListenAddress listen;
  int port = 8080;
  // Names the server is reached by besides its address (--name).
  std::vector<std::string> hostNames;
  // PEM files of the server's certificate (with its chain) and its private
  // key, both absolute; "" for plain HTTP.
  std::string tlsCert;
  std::string tlsKey;
  int idleSeconds = defaultIdleSeconds;
  // An htpasswd file (absolute), or "" for no authentication.
  std::string authFile;
  // Requests a second per client address under --auth; 0: no limits.
  int rateLimit = defaultRateLimit;
  int authFailures = defaultAuthFailures;
  int limitedAddresses = defaultLimitedAddresses;
  bool fastCgi = true;
  // The one site keeps its live pages in its store (PgStore.h): every GET
  // and HEAD outside /cgi-bin/ goes to the page script.
  bool pagesFromStore = false;
  // The zvsite program the scripts link to (absolute).
  std::string program;
  // The run folder (absolute), made and removed by the caller.
  std::string runDir;
};

// Where the page script's link is (ServeSettings::pagesFromStore).
std::string pageScriptPath(const ServeSettings& settings);
// The folders lighttpd serves to anyone: each site's docs/.
std::vector<std::string> servedFolders(const ServeSettings& settings);
// The Host names the scripts accept: the listen address (unless it is a
// wildcard, which no client names) and the host names.
std::vector<std::string> acceptedHosts(const ServeSettings& settings);
// Why `value` may not go into lighttpd's configuration as a string: a quote,
// a backslash or a control character would end the string or change what
// follows. "" when it may; `what` names the value in the reason.
std::string configValueProblem(const std::string& what, const std::string& value);
std::string lighttpdConfig(const ServeSettings& settings);

// True when the configuration limits each client address (the script
// limitsScript() writes is then named in it).
bool limitsAddresses(const ServeSettings& settings);

// Makes cgi-bin/ (the scripts' links) and www/ in the run folder and, when
// addresses are limited, writes (or replaces, whole) the limits' script.
bool makeRunDir(const ServeSettings& settings, std::string& why);
// makeRunDir() and writes (or replaces, whole) its lighttpd.conf; `config` is
// the configuration's path. Refuses settings whose paths configValueProblem()
// refuses.
bool writeRunDir(const ServeSettings& settings, std::string& config, std::string& why);

#endif
