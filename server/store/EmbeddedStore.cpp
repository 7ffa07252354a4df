/*
 * Implements the EmbeddedStore methods that do more than forward to the site's database: reading
 * blobs and head bytes, turning commits into StoreChange records, committing and indexing edits,
 * and ending a write through its SiteWriter. History failures surface as StoreError in the readers
 * and as false with a reason in change().
 */
#include "server/store/EmbeddedStore.h"

#include "server/base/GitBlobId.h"

namespace {

// Copies the commit's id, author, message and time, and takes one path per delta in delta order;
// the deltas' kinds and blobs are not kept.
StoreChange changeOf(const SiteHistory::CommitInfo& info) {
  StoreChange change{info.id, info.author, info.message, info.time, {}};
  for (const SiteHistory::Delta& delta : info.deltas) change.paths.push_back(delta.path);
  return change;
}

}  // namespace

std::unique_ptr<EmbeddedStore> EmbeddedStore::open(const std::string& dir, std::string& why) {
  auto made = std::make_unique<Site>();
  if (!made->open(dir, why)) return nullptr;
  // The store is bound to the Site before ownership moves into owned; moving the unique_ptr does
  // not move the Site, so the reference stays valid.
  auto store = std::make_unique<EmbeddedStore>(*made);
  store->owned = std::move(made);
  return store;
}

std::string EmbeddedStore::blob(const std::string& id) {
  std::string bytes, why;
  if (!site.history().readBlob(id, bytes, why)) throw StoreError(why);
  return bytes;
}

std::string EmbeddedStore::headBytes(const std::string& path, const Version& head) {
  // A published head's live copy is its bytes: reading it instead of the
  // history spares a check-out loading and starting libgit2, most of what
  // a CGI request would cost. The copy counts only while it hashes to the
  // head's blob (not yet republished after a crash, or changed by hand).
  std::string bytes, id, why;
  if (site.files().read(path, bytes, why, head.size) && gitBlobId(bytes, id, why) &&
      id == head.blob)
    return bytes;
  return blob(head.blob);
}

std::vector<StoreChange> EmbeddedStore::recentChanges(size_t count) {
  std::vector<std::string> ids;
  std::string why;
  if (!site.history().recentCommits(count, ids, why)) throw StoreError(why);
  std::vector<StoreChange> changes;
  for (const std::string& id : ids) {
    SiteHistory::CommitInfo info;
    if (!site.history().describe(id, info, why)) throw StoreError(why);
    changes.push_back(changeOf(info));
  }
  return changes;
}

std::optional<StoreChange> EmbeddedStore::lastChange() {
  // No indexed commit, or one the history cannot describe, gives no last change rather than an
  // error.
  std::string indexed = site.database().state("indexed");
  SiteHistory::CommitInfo info;
  std::string why;
  if (indexed.empty() || !site.history().describe(indexed, info, why)) return std::nullopt;
  return changeOf(info);
}

bool EmbeddedStore::indexCurrent() {
  std::string why;
  return site.history().head(why) == site.database().state("indexed");
}

void EmbeddedStore::commitWrite() {
  // The writer is moved out first, so it is released even when commit() throws and no writer is
  // left behind for a later rollbackWrite.
  std::unique_ptr<SiteWriter> done = std::move(writer);
  done->commit();
}

void EmbeddedStore::setMode(const std::string& path, unsigned mode) {
  site.database().setHeadMode(path, mode);
  site.database().addPending(path);
}

bool EmbeddedStore::change(const std::vector<Edit>& edits, const std::string& author, time_t when,
                           const std::string& message, const std::map<std::string, unsigned>& modes,
                           bool& conflict, std::string& why) {
  std::string commitId;
  conflict = false;
  // The index is brought up to the new commit only after the commit succeeds; a failed commit
  // skips indexing.
  return site.history().commit(edits, author, when, message, commitId, conflict, why) &&
         site.index(commitId, modes, why);
}

void EmbeddedStore::setLinks(const std::string& path, const std::string& blob,
                             const std::vector<std::string>& targets) {
  SiteDatabase& db = site.database();
  SiteDatabase::Transaction transaction(db);
  std::optional<SiteDatabase::Version> head = db.head(path);
  // Links are stored only while the path's head, read inside the same transaction, is still the
  // blob they were found in, so links parsed from an older version cannot replace those of a newer
  // head.
  if (head && head->blob == blob) db.setLinks(path, targets);
  transaction.commit();
}
