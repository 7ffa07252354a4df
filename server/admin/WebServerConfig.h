// The configurations `zvsite config` prints for a web server in front of the
// scripts, for a site or a folder of sites in place for good (not a run of
// zvsite serve):
//  - lighttpd: the file zvsite serve writes (LighttpdConfig.h), the scripts
//    by FastCGI (lighttpd starts them) or CGI, from the links in the run
//    folder's cgi-bin/;
//  - nginx: a server block whose scripts go to the resident FastCGI program
//    on a Unix socket (zvsite fastcgi), which nginx does not start;
//  - Apache: a virtual host running the links in cgi-bin/ by mod_cgid, or
//    sending the requests for them to zvsite fastcgi's socket by
//    mod_proxy_fcgi.
// Each serves the sites' docs/ without following symlinks (a site whose pages
// are in its store has none: every GET and HEAD outside /cgi-bin/ goes to the
// page script, as under zvsite serve, reached as the commands are but without
// a password), takes bodies up to the largest check-in, asks for basic
// authentication on /cgi-bin/ with an htpasswd file, speaks TLS with a
// certificate and key, and hands the scripts ZVSITE_ROOT and ZVSITE_HOSTS.
// Every text that reaches a configuration has been checked by valueProblem()
// or is a site or host name checked where it was read, so no value can end a
// quoted string or add a directive.
#ifndef ZV_SERVER_WEBSERVERCONFIG_H
#define ZV_SERVER_WEBSERVERCONFIG_H

#include <string>
#include <vector>

#include "server/admin/LighttpdConfig.h"

struct DeploySettings {
  // Where the sites are, how they are reached, the htpasswd file, the
  // scripts' run folder and FastCGI or CGI (lighttpd), as for serve.
  ServeSettings serve;
  // PEM files; both "" for plain HTTP.
  std::string tlsCert;
  std::string tlsKey;
  // The Unix socket zvsite fastcgi listens on (nginx; Apache with fastCgi).
  std::string socket;
  // Apache: mod_proxy_fcgi to the socket instead of mod_cgid.
  bool apacheFastCgi = false;
  // lighttpd: the user it drops to when started as root (with that user's
  // group), who runs the scripts.
  std::string lighttpdUser;
};

// Why `name` cannot be a system user's name in a configuration ("" when it can).
std::string systemUserProblem(const std::string& name);
// Why `path` cannot go into a configuration ("" when it can): it must be
// absolute and hold only letters, digits and / . _ - + @ , characters.
std::string valueProblem(const std::string& path);

std::string lighttpdDeployConfig(const DeploySettings& settings);
std::string nginxConfig(const DeploySettings& settings);
std::string apacheConfig(const DeploySettings& settings);

#endif
