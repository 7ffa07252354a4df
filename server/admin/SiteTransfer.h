// zvsite export-git and zvsite migrate: a site's history written out as a
// plain git repository, and a whole site moved between stores. Each writes
// its result beside the destination under a scratch name and renames it into
// place at the end, so a failure leaves nothing half-made. They print what
// they did on stdout and return an exit status of AdminTool.h, with the
// reason on stderr on failure.
#ifndef ZV_SERVER_SITETRANSFER_H
#define ZV_SERVER_SITETRANSFER_H

#include <string>

// A bare git repository at `out` (new, or an empty folder) with every version
// of the site in `dir`: one commit per change, its author, time and message.
int exportGit(const std::string& dir, const std::string& out);

// The site in `dir`, whole (every version with its author, time and message,
// locks, lost locks, settings and activity), copied to the store `to` names:
// a folder (new or empty) for an embedded site, or a PostgreSQL connection
// string (postgresql://...) for a new site there named `name` (default: the
// site's name), which `dir` then names. No one writes to the site meanwhile:
// the migration holds its write lock (a write transaction of the store) from
// start to end, and the site's own records are never changed.
int migrate(const std::string& dir, const std::string& to, const std::string& name);

#endif
