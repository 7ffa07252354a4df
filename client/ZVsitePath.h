// Text rules the site operations share: site path of a document URL, version
// after the last comma, HTML test, directory part, ".." test, log-message
// cleaning. Pure functions: results are new OkStr values the caller owns, and
// nothing is kept between calls. Internal to the client (not exported).
#ifndef ZV_CLIENT_ZVSITEPATH_H
#define ZV_CLIENT_ZVSITEPATH_H

#include "datastruct/OkStr.h"

// The site path of `url` (non-null): a leading `serverHost` (exact,
// case-sensitive) is removed; otherwise a full URL, "http://" or "https://" in
// any case followed by host[:port], keeps only its path from the first "/" on
// ("/" when it has none); any other text is its own site path. A null or empty
// `serverHost` removes nothing.
OkStr zvSitePath(const char* url, const char* serverHost);

// Splits off the text after the last "," of `sitePath` and returns it (empty
// when there is no comma or nothing follows it); the comma and the version are
// removed from `sitePath`.
OkStr zvSplitVersion(OkStr& sitePath);

// True when the text after the last "." of `sitePath` is not empty and holds
// "htm" (exact case), so .html, .htm and .shtml are HTML and .HTML is not.
OkBool zvIsHtmlPath(const char* sitePath);

// True when one of the "/"-separated segments of `path` is exactly "..".
OkBool zvHasParentSegment(const char* path);

// The text of `sitePath` up to and including its last "/"; empty without one.
OkStr zvDirectoryPart(const char* sitePath);

// The directory that holds the local file `path`: the text before its last
// "/", "/" for a file right under the root, "." for a bare file name.
OkStr zvParentDirectory(const char* path);

// A copy of `message` with every "=" and "&" replaced by a space, the two
// characters that would otherwise split the command body.
OkStr zvCleanLogMessage(const char* message);

#endif
