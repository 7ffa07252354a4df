#include "server/store/SiteWriter.h"

#include "server/store/PgStore.h"
#include "server/store/StoreError.h"

SiteWriter::SiteWriter(Site& site) : site(site) {
  lock.emplace(site);
  if (!lock->held()) throw StoreError("cannot take the site's write lock");
  // A writer that waited out a migration into PostgreSQL (zvsite migrate)
  // would write to files the site no longer reads: it fails instead.
  if (PgStore::isSite(site.dir()))
    throw StoreError(site.dir() + " was moved into PostgreSQL; its server must open it again");
  std::string why;
  if (!site.catchUp(why)) throw StoreError(why);
  site.database().begin();
  open = true;
  indexed = site.database().state("indexed");
}

SiteWriter::~SiteWriter() {
  if (open) site.database().rollback();
}

void SiteWriter::commit() {
  // A write that reached the history is durable there, and the index is
  // replayed from it (Site.h); one that changed the database alone (a lock,
  // a setting) is made durable here.
  bool databaseOnly = site.database().state("indexed") == indexed;
  site.database().commit();
  open = false;
  if (databaseOnly) site.database().syncLog();
  std::string why;
  if (!site.publishPending(why)) throw StoreError(why);
  lock.reset();
  site.maintainAfterWrite();
}
