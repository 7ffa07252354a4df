// The media types a site's files are served with, by extension: the same for
// every web server zvsite configures and for the pages a PostgreSQL site's
// page script serves, so a client cannot tell how a page reached it.
#ifndef ZV_SERVER_MEDIATYPES_H
#define ZV_SERVER_MEDIATYPES_H

#include <string>
#include <utility>

// Extension (without its dot) and media type.
extern const std::pair<const char*, const char*> servedMediaTypes[9];
// What a file of another extension, or of none, is served as.
extern const char* const defaultMediaType;

// The media type `path` (a site path) is served with.
std::string servedMediaType(const std::string& path);

#endif
