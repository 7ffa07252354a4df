// The records a site's store keeps, alike in both stores (SiteStore.h): a
// document's versions, its lock, the locks their holders lost, the activity
// log, the last check of an HTML page, and one change of the site's log.
// Plain values; they own their texts.
#ifndef ZV_SERVER_STORERECORDS_H
#define ZV_SERVER_STORERECORDS_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct StoreVersion {
  unsigned number = 0;
  // The change that made it: a commit id of the history in the embedded
  // store, the change's number in the PostgreSQL store.
  std::string commit;
  // The git blob id of its bytes, the same in both stores.
  std::string blob;
  uint64_t size = 0;
  unsigned mode = 0;
  time_t time = 0;
  std::string user;
  std::string message;
};

struct StoreLock {
  std::string holder;
  time_t since = 0;
};

// A lock `holder` lost to `by`: "broken", "taken over" or "released" (the
// last two once it had expired).
struct StoreLostLock {
  std::string holder;
  std::string by;
  time_t time = 0;
  std::string how;
};

struct StoreEvent {
  time_t time = 0;
  std::string user;
  std::string action;
  std::string path;
  std::string detail;
};

// The last check of one HTML page: the version read and what was found.
struct StoreCheck {
  std::string blob;
  unsigned number = 0;
  time_t time = 0;
  size_t errors = 0;
  size_t warnings = 0;
  size_t broken = 0;
};

// One finding of a check: kind "error" or "warning" (tidy's), or "broken
// link" or "missing file" with the site path it names in `target`.
struct StoreCheckFinding {
  std::string kind;
  unsigned line = 0;
  unsigned column = 0;
  std::string text;
  std::string target;
};

// One change of the site, as its log shows it: who, when, why, and the
// documents it added, changed or removed.
struct StoreChange {
  std::string id;
  std::string author;
  std::string message;
  time_t time = 0;
  std::vector<std::string> paths;
};

#endif
