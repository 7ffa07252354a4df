#include "server/store/SiteWriter.h"

#include "server/commands/CommandError.h"

SiteWriter::SiteWriter(Site& site) : site(site), lock(site) {
  if (!lock.held()) throw internalError("cannot take the site's write lock");
  std::string why;
  if (!site.catchUp(why)) throw internalError(why);
  if (!site.database().begin()) throw internalError(site.database().error());
  open = true;
}

SiteWriter::~SiteWriter() {
  if (open) site.database().rollback();
}

void SiteWriter::commit() {
  if (!site.database().commit()) throw internalError(site.database().error());
  open = false;
  std::string why;
  if (!site.publishPending(why)) throw internalError(why);
}
