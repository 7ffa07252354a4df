// The names of the sites in a folder of sites. A site's folder name is its
// name: the CGI suffix "/NAME" names it and its documents are served at
// "/NAME/", so a name is one URL segment of letters, digits, '-', '_' and
// '.', not starting with '.', and never the path of the scripts themselves.
// The site "default" is the one at the suffix "/" and is served at "/".
#ifndef ZV_SERVER_SITENAME_H
#define ZV_SERVER_SITENAME_H

#include <string>

#include "server/store/SitePath.h"

// The folder the web server runs the scripts from; a site of that name could
// never be served.
constexpr const char* scriptsFolder = "cgi-bin";
// One segment of a URL path.
constexpr size_t maxSiteName = SitePath::maxSegment;

// Why `name` cannot be a site's name (a sentence to show); "" when it can.
std::string siteNameProblem(const std::string& name);

#endif
