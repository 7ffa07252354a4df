// The two ways the web server runs the scripts: plain CGI (one request per
// process, on stdin/stdout and the environment) and FastCGI (libfcgi; the
// process stays and answers requests one after another on the socket the
// web server passed as descriptor 0). Both read at most SiteServer::maxBody
// bytes of body and answer with HTTP status 200 and a Content-Length.
#ifndef ZV_SERVER_SCRIPTFRONTS_H
#define ZV_SERVER_SCRIPTFRONTS_H

#include <string>

// True when the web server started this process as a FastCGI application.
bool startedAsFastCgi();

// Each returns the process's exit status.
int runCgi(const std::string& program);
int runFastCgi(const std::string& program);

#endif
