/*
 * Gives both stores the same blob ids and diffs through one shared SiteHistory, and picks the
 * store for a folder: a folder that PgStore recognises opens as PostgreSQL, and every other folder
 * goes to the embedded store.
 */
#include "server/store/SiteStore.h"

#include "server/store/EmbeddedStore.h"
#include "server/store/PgStore.h"
#include "server/store/Site.h"

namespace {

// Hashing and diffing need libgit2 started, not a repository.
const SiteHistory& pureGit() {
  // Built once, on the first call; every later blobId and diff uses the same object.
  static const SiteHistory git;
  return git;
}

}  // namespace

std::string SiteStore::blobId(std::string_view content) { return pureGit().blobId(content); }

std::string SiteStore::diff(std::string_view before, std::string_view after,
                            const std::string& path) {
  return pureGit().diff(before, after, path);
}

bool isSiteFolder(const std::string& dir) { return Site::isSite(dir) || PgStore::isSite(dir); }

std::unique_ptr<SiteStore> openSiteStore(const std::string& dir, std::string& why) {
  // PostgreSQL is checked first; EmbeddedStore::open gives the reason when the folder holds no
  // site.
  if (PgStore::isSite(dir)) return PgStore::open(dir, why);
  return EmbeddedStore::open(dir, why);
}
