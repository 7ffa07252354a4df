// One write to a site, as every changing command makes it: takes the site's
// WriteLock, finishes what a crash left (Site::catchUp), and opens one
// database transaction (BEGIN IMMEDIATE). commit() ends the transaction (and
// syncs the database's log when nothing reached the history), then publishes
// the live files it changed, lets the lock go and packs the history when
// enough has gathered (Site::maintainAfterWrite, in the background when the
// server set a maintainer; a failure there is only logged: the change is made). A writer destroyed without commit() rolls back.
// Failures throw StoreError (a command answers 500), also when the site was
// moved into PostgreSQL while the writer waited.
#ifndef ZV_SERVER_SITEWRITER_H
#define ZV_SERVER_SITEWRITER_H

#include <optional>

#include "server/store/Site.h"

class SiteWriter {
 public:
  explicit SiteWriter(Site& site);
  ~SiteWriter();
  SiteWriter(const SiteWriter&) = delete;
  SiteWriter& operator=(const SiteWriter&) = delete;

  void commit();

 private:
  Site& site;
  std::optional<Site::WriteLock> lock;
  bool open = false;
  // The commit the index ended at when the write began.
  std::string indexed;
};

#endif
