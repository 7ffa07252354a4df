// A small reference site server: the CGI program behind "zelvion.cgi" and
// "zvdbf.cgi", for trying the examples against a real web server
// (scripts/run-site-example.sh runs it under lighttpd on 127.0.0.1). It keeps
// the documents as files below $ZV_SITE_ROOT/site and its log and locks below
// $ZV_SITE_ROOT/state, and answers the commands the examples use: init,
// getver, put, handlelock, getvcslog, getmeta (field 310: the relative src=
// references of an HTML document), gettree, updatedb and initdb. Anything
// else is answered with a "ZV_ERROR:" reply. Values arrive unencoded, exactly
// as the client sends them.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "examples/SiteCommand.h"

namespace {

// An unset variable yields "", so callers treat unset and empty alike; main relies on this for
// ZV_SITE_ROOT and CONTENT_LENGTH.
std::string env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// Example: errorReply(404, "empty site") gives "ZV_ERROR:404:empty site\r\n", the prefix that
// checkOut tests with rfind(..., 0).
std::string errorReply(int number, const std::string& message) {
  return "ZV_ERROR:" + std::to_string(number) + ":" + message + "\r\n";
}

// A document URL is usable when it is an absolute path without "..".
bool safeUrl(const std::string& url) {
  if (url.empty() || url[0] != '/' || url.find('\0') != std::string::npos) return false;
  // The appended '/' also catches a trailing "..": "/a/.." becomes "/a/../" and is refused. A NUL
  // byte is refused before this.
  std::string segments = url + "/";
  return segments.find("/../") == std::string::npos;
}

// Creates every directory prefix but not the last component, starting the search at 1 so "" is
// never made. For "/r/state/log" it makes "/r" and "/r/state". An existing directory is fine; any
// other failure stops with false.
bool makeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

class SiteServer {
 public:
  explicit SiteServer(const std::string& root) : site(root + "/site"), state(root + "/state") {}

  // init, initdb, updatedb, gettree and getvcslog are answered before the URL check. getvcslog
  // uses url only as a filter, where empty means every entry.
  std::string handle(const SiteCommand& c) {
    std::string cmd = c["cmd"];
    if (cmd == "init")
      return "http://" + env("HTTP_HOST") +
             "/site\n1\nzvsiteserver\nnone\n/index.html;/home.html\n";
    if (cmd == "initdb" || cmd == "updatedb") return "OK\n";
    if (cmd == "gettree") return tree();
    if (cmd == "getvcslog") return log(c["url"]);
    std::string url = c["url"];
    if (!safeUrl(url)) return errorReply(400, "bad document URL");
    if (cmd == "getver") return checkOut(c, url);
    if (cmd == "put") return checkIn(c, url);
    // Only "1" sets the lock; any other value, missing included, clears it.
    if (cmd == "handlelock") return lock(url, c["usr"], c["lock"] == "1");
    if (cmd == "getmeta") return metadata(url, c["fieldid"]);
    return errorReply(501, "command not supported: " + cmd);
  }

 private:
  // The document is read before locking, so a missing document takes no lock. A lock held by
  // someone else is returned unchanged, and nothing is logged then.
  std::string checkOut(const SiteCommand& c, const std::string& url) {
    std::string bytes;
    if (!readWhole(site + url, bytes)) return errorReply(404, "no such document: " + url);
    if (c["lock"] == "1") {
      std::string failure = lock(url, c["usr"], true);
      if (failure.rfind("ZV_ERROR:", 0) == 0) return failure;
    }
    record("getver " + url + " by " + c["usr"] + ": " + c["msg"]);
    return bytes;
  }

  // A check-in is refused only when another user holds the lock. It leaves the lock in place, so
  // releasing it needs a separate handlelock.
  std::string checkIn(const SiteCommand& c, const std::string& url) {
    std::string holder = lockHolder(url);
    if (!holder.empty() && holder != c["usr"]) return errorReply(423, "locked by " + holder);
    std::string path = site + url;
    if (!makeParents(path)) return errorReply(500, "cannot create the directory");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << c.content;
    if (!out.flush()) return errorReply(500, "cannot write the document");
    record("put " + url + " by " + c["usr"] + ": " + c["msg"]);
    return "OK\n";
  }

  // Each '/' becomes '%' so the lock is one flat file: "/docs/a.html" maps to locks/%docs%a.html.
  std::string lockPath(const std::string& url) {
    std::string name = url;
    for (char& ch : name) {
      if (ch == '/') ch = '%';
    }
    return state + "/locks/" + name;
  }

  // A missing lock file leaves holder empty, which every caller reads as unlocked.
  std::string lockHolder(const std::string& url) {
    std::string holder;
    readWhole(lockPath(url), holder);
    return holder;
  }

  // Clearing with no lock file present still answers OK, because unlink's result is not checked.
  std::string lock(const std::string& url, const std::string& user, bool set) {
    std::string holder = lockHolder(url);
    if (!holder.empty() && holder != user) return errorReply(423, "locked by " + holder);
    std::string path = lockPath(url);
    if (set) {
      makeParents(path);
      std::ofstream(path, std::ios::trunc) << user;
    } else {
      unlink(path.c_str());
    }
    record((set ? "lock " : "unlock ") + url + " by " + user);
    return "OK\n";
  }

  // Field 310: the relative src= references of an HTML document, as site paths.
  std::string metadata(const std::string& url, const std::string& field) {
    if (field != "310") return errorReply(404, "no metadata field " + field);
    std::string bytes;
    if (!readWhole(site + url, bytes)) return errorReply(404, "no such document: " + url);
    // Keeps the trailing slash: "/docs/index.html" gives "/docs/".
    std::string directory = url.substr(0, url.rfind('/') + 1);
    std::string list;
    for (size_t at = bytes.find("src=\""); at != std::string::npos;
         at = bytes.find("src=\"", at + 5)) {
      size_t end = bytes.find('"', at + 5);
      if (end == std::string::npos) break;
      std::string reference = bytes.substr(at + 5, end - at - 5);
      // Empty references and ones with a scheme are skipped. A leading '/' is already a site path;
      // anything else is joined to the directory, so "logo.gif" in "/index.html" becomes
      // "/logo.gif".
      if (reference.empty() || reference.find("://") != std::string::npos) continue;
      std::string target = reference[0] == '/' ? reference : directory + reference;
      // Targets that climb out with ".." are dropped; the rest are joined with ';'.
      if (safeUrl(target)) list += (list.empty() ? "" : ";") + target;
    }
    return list.empty() ? errorReply(404, "no dependents") : list;
  }

  std::string tree() {
    // nftw takes a plain function pointer, so the lambda cannot capture. These statics carry the
    // result and the prefix length and are set again before each walk.
    static std::string* listing;
    static size_t prefix;
    std::string result;
    listing = &result;
    prefix = site.size();
    nftw(
        site.c_str(),
        [](const char* path, const struct stat*, int type, struct FTW*) {
          // Only regular files are listed. Cutting site.size() bytes leaves paths that begin with
          // '/', such as "/index.html".
          if (type == FTW_F) *listing += std::string(path + prefix) + "\n";
          return 0;
        },
        16, FTW_PHYS);
    return result.empty() ? errorReply(404, "empty site") : result;
  }

  std::string log(const std::string& url) {
    std::string all;
    readWhole(state + "/log", all);
    std::istringstream lines(all);
    std::string line;
    std::string result;
    while (std::getline(lines, line)) {
      // Matching " url " picks lines like "put /a.html by ..." or "lock /a.html by ...".
      if (url.empty() || line.find(" " + url + " ") != std::string::npos) result += line + "\n";
    }
    return result.empty() ? errorReply(404, "no log entries") : result;
  }

  void record(const std::string& line) {
    makeParents(state + "/log");
    // Each entry is appended as one line; log reads them back line by line.
    std::ofstream(state + "/log", std::ios::app) << line << "\n";
  }

  std::string site;
  std::string state;
};

}  // namespace

int main() {
  std::string root = env("ZV_SITE_ROOT");
  // A missing CONTENT_LENGTH parses as 0. The resize to gcount drops whatever a short stdin did
  // not supply.
  unsigned long length = std::strtoul(env("CONTENT_LENGTH").c_str(), nullptr, 10);
  std::string body(length, '\0');
  std::cin.read(&body[0], static_cast<std::streamsize>(length));
  body.resize(static_cast<size_t>(std::cin.gcount()));

  std::string reply;
  if (root.empty())
    reply = errorReply(500, "ZV_SITE_ROOT is not set");
  else if (env("REQUEST_METHOD") != "POST")
    reply = errorReply(405, "commands are posted");
  else
    reply = SiteServer(root).handle(SiteCommand(body));
  std::cout << "Content-Type: text/plain\r\nContent-Length: " << reply.size() << "\r\n\r\n"
            << reply;
  return 0;
}
