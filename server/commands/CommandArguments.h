// What each command reads from its request: one struct per command, filled
// and checked by its read() before the command touches the site. read()
// throws CommandError (400 for a missing or malformed key or a refused name,
// 413 and 422 for content and texts the server will not take). Reading needs
// no site, so the request fuzzer reaches every command's checks. `hosts` are
// the names the request reached the server by (SitePath::parse).
#ifndef ZV_SERVER_COMMANDARGUMENTS_H
#define ZV_SERVER_COMMANDARGUMENTS_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/commands/WireRequest.h"
#include "server/store/SitePath.h"

using Hosts = std::vector<std::string>;

// init: nothing but the caller.
struct NoArguments {
  static NoArguments read(const WireRequest& request, const Hosts& hosts);
};

// getver: url, version (or the url's version suffix), lock, msg.
struct GetverArguments {
  SitePath path;
  std::string version;  // "" for the head
  bool lock = false;
  std::string message;  // one line
  static GetverArguments read(const WireRequest& request, const Hosts& hosts);
};

// getmeta: fieldid, url.
struct GetmetaArguments {
  long field = 0;
  SitePath path;
  static GetmetaArguments read(const WireRequest& request, const Hosts& hosts);
};

// put: url, content (a view into the request), msg, fmode, base.
struct PutArguments {
  SitePath path;
  std::string base;  // the version the change builds on; "" when not given
  std::string_view content;
  std::string message;
  bool modeGiven = false;
  long mode = 0;
  static PutArguments read(const WireRequest& request, const Hosts& hosts);
};

// handlelock: url, lock (required).
struct HandlelockArguments {
  SitePath path;
  bool lock = false;
  static HandlelockArguments read(const WireRequest& request, const Hosts& hosts);
};

// updatedb: breaklock (must be 1), url.
struct UpdatedbArguments {
  SitePath path;
  static UpdatedbArguments read(const WireRequest& request, const Hosts& hosts);
};

// remove: url, base, all.
struct RemoveArguments {
  SitePath path;
  std::string base;  // "" when not given
  bool all = false;
  static RemoveArguments read(const WireRequest& request, const Hosts& hosts);
};

// rename, mv, copy: url, newurl (a document name that may be made), base.
struct MoveArguments {
  SitePath from;
  SitePath to;
  std::string base;  // of the source; "" when not given
  static MoveArguments read(const WireRequest& request, const Hosts& hosts);
};

// validate: url, vtype, content (optional: the site's copy otherwise).
struct ValidateArguments {
  enum Kind : long { markup = 1, links = 2, both = 3 };
  SitePath path;
  long kind = markup;
  bool contentGiven = false;
  std::string_view content;
  static ValidateArguments read(const WireRequest& request, const Hosts& hosts);
};

// gettree, gethtree: url (optional; the site's root when absent).
struct TreeArguments {
  SitePath path;
  static TreeArguments read(const WireRequest& request, const Hosts& hosts);
};

// getvcslog: url (a document's log), or count (the site's log, without url).
struct LogArguments {
  bool siteWide = false;
  SitePath path;
  long count = 0;  // the most changes the site's log lists
  static LogArguments read(const WireRequest& request, const Hosts& hosts);
};

// getvcsdiff: url, version (or the url's version suffix; required).
struct DiffArguments {
  SitePath path;
  std::string version;
  static DiffArguments read(const WireRequest& request, const Hosts& hosts);
};

// updatestate: bgettree (required).
struct UpdatestateArguments {
  bool withTree = false;
  static UpdatestateArguments read(const WireRequest& request, const Hosts& hosts);
};

// getstate: bupdatestate (optional).
struct GetstateArguments {
  bool update = false;
  static GetstateArguments read(const WireRequest& request, const Hosts& hosts);
};

// initdb: the settings it sets, checked by SiteSettings::normalise, as
// (setting, stored value) pairs.
struct InitdbArguments {
  std::vector<std::pair<std::string, std::string>> settings;
  static InitdbArguments read(const WireRequest& request, const Hosts& hosts);
};

#endif
