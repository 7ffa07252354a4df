// Names on a site, read once from what a request carries and checked before
// any use: a document URL as the client sends it (a site path, the server's
// host in front of one, or a full URL; maybe ",1.N" behind) becomes a
// normalised site-relative path ("sub/a.html", "" for the site's root) and a
// version. Refused: NUL and other control bytes, backslashes, ".." segments,
// over-long names. Symlinks are refused where files are opened (SiteFiles).
// Also the version numbering "1.N" (N counts a document's versions from 1).
#ifndef ZV_SERVER_SITEPATH_H
#define ZV_SERVER_SITEPATH_H

#include <string>
#include <string_view>
#include <vector>

class SitePath {
 public:
  static constexpr size_t maxLength = 1024;
  static constexpr size_t maxSegment = 255;

  // Reads `url`. `hosts` are the names this request reached the server by
  // ("127.0.0.1:8080"); a URL that begins with one of them followed by "/"
  // loses it, as does the scheme and host of a full URL. A trailing ",1.N"
  // is split off as the version. False, with the reason in `why`, for a name
  // that is refused.
  static bool parse(std::string_view url, const std::vector<std::string>& hosts, SitePath& out,
                    std::string& why);

  // `path` already relative and without version (from the index or history):
  // the same checks, no host or version handling.
  static bool fromRelative(std::string_view path, SitePath& out, std::string& why);

  // "sub/a.html"; "" for the root.
  const std::string& relative() const { return rel; }
  // "/sub/a.html"; "/" for the root.
  std::string url() const { return "/" + rel; }
  bool isRoot() const { return rel.empty(); }
  // The version text after the comma ("" when none was given).
  const std::string& version() const { return ver; }
  // "sub/" for "sub/a.html"; "" at the top.
  std::string directory() const;
  std::vector<std::string> segments() const;

 private:
  std::string rel;
  std::string ver;
};

// Version names: "1.N" for the Nth version of a document (N >= 1, no leading
// zero). parseVersion() is false for anything else.
bool parseVersion(std::string_view text, unsigned& number);
std::string versionName(unsigned number);

// True when the text after the last "." of `path` holds "htm" (exact case),
// the rule the client uses to treat a document as HTML.
bool isHtmlName(std::string_view path);

// Joins `reference` (slash-separated, relative to `directory`, a normalised
// site directory such as "sub/" or "") into a normalised relative path:
// "." goes, ".." climbs one folder. False when it climbs above the root or
// holds a byte SitePath refuses.
bool resolveRelative(std::string_view directory, std::string_view reference, std::string& out);

#endif
