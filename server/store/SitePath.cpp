/*
 * Turns request text into a normalised site-relative path, and reads and writes "1.N" version
 * names. parse() strips the scheme and host or a known host name, splits off a trailing version,
 * then runs normalise(), which does the shared checks and splitting; join() rebuilds the path.
 * fromRelative() and resolveRelative() skip the host and version steps. resolveRelative() is the
 * only caller that lets ".." climb. normalise() hands back views into its input, so each caller
 * joins them while that text still exists.
 */
#include "server/store/SitePath.h"

#include <strings.h>

namespace {

// Highest N that parseVersion accepts. The check runs after every digit, so a long run of digits
// stops early.
constexpr unsigned maxVersion = 1000000000;

bool refusedByte(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  // Refuses NUL, the other bytes below 0x20, DEL and '\'. Bytes of 0x80 and above pass, so UTF-8
  // names are allowed.
  return byte < 0x20 || byte == 0x7f || c == '\\';
}

bool startsWithNoCase(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && strncasecmp(text.data(), head.data(), head.size()) == 0;
}

// A segment the history cannot hold: git keeps ".git" for itself in any case,
// and libgit2 also refuses the names Windows reads as it (".git" with dots or
// spaces behind, ".git::$INDEX_ALLOCATION", the short name "git~1").
bool keptByGit(std::string_view segment) {
  // ".git", ".GIT. ." and ".git::$INDEX_ALLOCATION" are refused; ".gitignore" passes because
  // "ignore" is neither only dots and spaces nor starts with "::".
  if (startsWithNoCase(segment, ".git")) {
    std::string_view rest = segment.substr(4);
    return rest.find_first_not_of(". ") == std::string_view::npos || rest.substr(0, 2) == "::";
  }
  // "git~1" and "GIT~12" are refused; "git~" alone and "git~a" pass.
  return startsWithNoCase(segment, "git~") && segment.size() > 4 &&
         segment.find_first_not_of("0123456789", 4) == std::string_view::npos;
}

// What is left of `url` once a leading scheme and host, or one of `hosts`,
// is taken away.
std::string_view withoutHost(std::string_view url, const std::vector<std::string>& hosts) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (startsWithNoCase(url, scheme)) {
      size_t slash = url.find('/', scheme.size());
      return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
    }
  }
  for (const std::string& host : hosts) {
    // The host must end the URL or be followed by '/', so host "h:80" does not strip "h:8080/x".
    // Empty hosts are skipped because they would match every URL.
    if (!host.empty() && startsWithNoCase(url, host) &&
        (url.size() == host.size() || url[host.size()] == '/'))
      return url.substr(host.size());
  }
  return url;
}

// Splits the segments of `text` into `out`, dropping empty and "." ones;
// ".." pops one when `climb` is set and is refused otherwise.
bool normalise(std::string_view text, bool climb, std::vector<std::string_view>& out,
               std::string& why) {
  // The length limit applies to the whole text given, before "." and ".." are removed.
  if (text.size() > SitePath::maxLength) {
    why = "the name is longer than " + std::to_string(SitePath::maxLength) + " bytes";
    return false;
  }
  for (char c : text) {
    if (refusedByte(c)) {
      why = "the name holds a control byte or a backslash";
      return false;
    }
  }
  size_t at = 0;
  // The loop runs while at <= size so that the last segment is read; after it, at is size + 1.
  // "/sub//./a.html" gives ["sub", "a.html"].
  while (at <= text.size()) {
    size_t end = text.find('/', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view segment = text.substr(at, end - at);
    at = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // When climb is false, every ".." is refused, even one that would stay inside the site.
      if (!climb || out.empty()) {
        why = "the name climbs out of the site with ..";
        return false;
      }
      out.pop_back();
      continue;
    }
    if (keptByGit(segment)) {
      why = "the name holds a part git keeps for itself (.git)";
      return false;
    }
    if (segment.size() > SitePath::maxSegment) {
      why = "a part of the name is longer than " + std::to_string(SitePath::maxSegment) + " bytes";
      return false;
    }
    out.push_back(segment);
  }
  return true;
}

std::string join(const std::vector<std::string_view>& segments) {
  std::string path;
  for (std::string_view segment : segments) {
    if (!path.empty()) path += '/';
    path += segment;
  }
  return path;
}

}  // namespace

bool parseVersion(std::string_view text, unsigned& number) {
  number = 0;
  // "1.", "1.0" and "1.05" are refused; "1.12" gives 12.
  if (text.size() < 3 || text.substr(0, 2) != "1." || text[2] == '0') return false;
  unsigned long value = 0;
  for (char c : text.substr(2)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > maxVersion) return false;
  }
  number = static_cast<unsigned>(value);
  return true;
}

std::string versionName(unsigned number) { return "1." + std::to_string(number); }

bool SitePath::parse(std::string_view url, const std::vector<std::string>& hosts, SitePath& out,
                     std::string& why) {
  out = SitePath();
  std::string_view rest = withoutHost(url, hosts);
  // Only the last comma counts. "a.html,1.3" sets ver to "1.3" and leaves "a.html". "a,b.html"
  // keeps its comma because "b.html" has letters. The number is not checked here, so "7.3" is kept
  // as given.
  size_t comma = rest.rfind(',');
  if (comma != std::string_view::npos) {
    std::string_view tail = rest.substr(comma + 1);
    size_t dot = tail.find('.');
    bool looksLikeVersion = dot != std::string_view::npos && dot > 0 && dot + 1 < tail.size() &&
                            tail.find_first_not_of("0123456789.") == std::string_view::npos &&
                            tail.find('.', dot + 1) == std::string_view::npos;
    if (looksLikeVersion) {
      out.ver = std::string(tail);
      rest = rest.substr(0, comma);
    }
  }
  std::vector<std::string_view> segments;
  // Refused names leave out empty, with no partial path.
  if (!normalise(rest, false, segments, why)) return false;
  out.rel = join(segments);
  return true;
}

bool SitePath::fromRelative(std::string_view path, SitePath& out, std::string& why) {
  out = SitePath();
  std::vector<std::string_view> segments;
  if (!normalise(path, false, segments, why)) return false;
  out.rel = join(segments);
  return true;
}

std::string SitePath::directory() const {
  size_t slash = rel.rfind('/');
  // "sub/x/a.html" gives "sub/x/"; "a.html" gives "".
  return slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
}

std::vector<std::string> SitePath::segments() const {
  std::vector<std::string> parts;
  size_t at = 0;
  // rel is normalised, so there are no empty segments; "" gives an empty list.
  while (at < rel.size()) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    parts.push_back(rel.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool resolveRelative(std::string_view directory, std::string_view reference, std::string& out) {
  out.clear();
  std::string why;
  std::vector<std::string_view> segments;
  // A reference starting with "/" is site-absolute and ignores directory. For directory "sub/" and
  // reference "../img/x.png", the text "sub/../img/x.png" becomes "img/x.png". The whole string
  // stays alive through join(), which reads views into it.
  std::string whole = reference.substr(0, 1) == "/"
                          ? std::string(reference)
                          : std::string(directory) + std::string(reference);
  if (!normalise(whole, true, segments, why)) return false;
  out = join(segments);
  return true;
}

bool isHtmlName(std::string_view path) {
  size_t dot = path.rfind('.');
  // Only the text after the last dot is searched, so "a.htm.bak" is false and "a.shtml" is true.
  return dot != std::string_view::npos &&
         path.substr(dot + 1).find("htm") != std::string_view::npos;
}
