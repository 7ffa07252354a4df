/*
 * Maps a site path to the media type it is served with, by the text after the path's last dot, and
 * gives the default type when that text is missing or not in the table.
 */
#include "server/base/MediaTypes.h"

const std::pair<const char*, const char*> servedMediaTypes[9] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"jpg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain; charset=utf-8"}};

const char* const defaultMediaType = "application/octet-stream";

std::string servedMediaType(const std::string& path) {
  size_t dot = path.rfind('.');
  size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder name: for "a.b/c", dot 1 < slash 3, so the
  // default is returned.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return defaultMediaType;
  std::string extension = path.substr(dot + 1);
  for (const auto& [known, type] : servedMediaTypes) {
    // The match is exact and case-sensitive, so "x.PNG" gets the default type.
    if (extension == known) return type;
  }
  return defaultMediaType;
}
