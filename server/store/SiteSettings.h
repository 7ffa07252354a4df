// A site's settings and their rules, in one place: initdb and `zvsite
// settings` store only what normalise() lets through, in the form the
// commands read back. Lists (homepages, dirskip, admins) are entries joined
// by their separator; list() splits one.
//
//   name         the site's name: text, not empty
//   homepages    site paths joined by ";" ("/index.html"), at least one
//   dirskip      folders `gettree` leaves out, site paths joined by ";"
//   lock-expiry  seconds after which a lock stops blocking; 0 never
//   log          "no" turns off the check-out log
//   admins       under authentication, the users who may run initdb (set
//                the site up, change its settings), joined by ","; empty:
//                no one. Only `zvsite settings` sets it.
//   auto-pack    loose objects after which a write packs the history
//                (Site::setAutoPack); 0 never
//   email, server, vcs, mode   texts kept as given
//
// A text is at most maxText bytes, holds no control bytes and never the
// error tag (a reply that carries it would read as a failure).
#ifndef ZV_SERVER_SITESETTINGS_H
#define ZV_SERVER_SITESETTINGS_H

#include <cstddef>
#include <string>
#include <vector>

class SiteSettings {
 public:
  static constexpr size_t maxText = 1024;

  enum class Verdict { ok, tooLong, refused };

  // Checks `value` for setting `name` and rewrites it in its stored form
  // (site paths as "/path"). `hosts`: names a request reached the server by,
  // dropped from the front of a path as SitePath does. The reason of a
  // refusal is in `why`.
  static Verdict normalise(const std::string& name, std::string& value,
                           const std::vector<std::string>& hosts, std::string& why);

  // The entries of a stored list setting, empty ones left out.
  static std::vector<std::string> list(const std::string& name, const std::string& value);

  // Every setting name, for messages.
  static const char* names();
};

#endif
