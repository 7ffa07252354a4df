#include "server/store/SiteWriter.h"

#include <cstdio>

#include "server/store/StoreError.h"

SiteWriter::SiteWriter(Site& site) : site(site) {
  lock.emplace(site);
  if (!lock->held()) throw StoreError("cannot take the site's write lock");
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
  lock.reset();
  Site::MaintainReport report;
  if (!site.maintainIfDue(report, why))
    fprintf(stderr, "zvsite: packing the history of %s: %s\n", site.dir().c_str(), why.c_str());
}
