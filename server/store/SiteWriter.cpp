#include "server/store/SiteWriter.h"

#include "server/store/PgStore.h"
#include "server/store/StoreError.h"

SiteWriter::SiteWriter(Site& site) : site(site), lock(site) {
  if (!lock.held()) throw StoreError("cannot take the site's write lock");
  // A writer that waited out a migration into PostgreSQL (zvsite migrate)
  // would write to files the site no longer reads: it fails instead.
  if (PgStore::isSite(site.dir()))
    throw StoreError(site.dir() + " was moved into PostgreSQL; its server must open it again");
  std::string why;
  if (!site.catchUp(why)) throw StoreError(why);
  site.database().begin();
  open = true;
}

SiteWriter::~SiteWriter() {
  if (open) site.database().rollback();
}

void SiteWriter::commit() {
  site.database().commit();
  open = false;
  std::string why;
  if (!site.publishPending(why)) throw StoreError(why);
}
