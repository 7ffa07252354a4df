#include "server/admin/SiteTransfer.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "server/admin/AdminTool.h"
#include "server/store/EmbeddedStore.h"
#include "server/store/HistoryExport.h"
#include "server/store/PgStore.h"
#include "server/store/Site.h"
#include "server/store/SiteStore.h"

namespace {

int complain(const std::string& message) {
  fprintf(stderr, "zvsite: %s\n", message.c_str());
  return exitFailed;
}

std::string fullPath(const std::string& path) {
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  std::string text = error ? path : full.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// False with `why` when `destination` is taken: what goes there replaces
// nothing but an empty folder.
bool destinationFree(const std::string& destination, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::exists(destination, error) &&
      (!fs::is_directory(destination, error) || !fs::is_empty(destination, error))) {
    why = destination + " exists and is not an empty folder";
    return false;
  }
  return true;
}

// False with `why` when `destination` lies inside the site's folder, where a
// copy could be served to anyone (docs/) or taken for the site's own files.
bool outsideSite(const std::string& site, const std::string& destination, std::string& why) {
  if (destination == site || destination.rfind(site + "/", 0) == 0) {
    why = destination + " is inside the site's folder " + site;
    return false;
  }
  return true;
}

// A new folder beside `destination`, named after it, for building what goes
// there; "" with `why` when it cannot be made or `destination` is taken.
std::string scratchBeside(const std::string& destination, std::string& why) {
  namespace fs = std::filesystem;
  if (!destinationFree(destination, why)) return "";
  fs::path target(destination);
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".zvsite-XXXXXX")).string();
  if (mkdtemp(&pattern[0]) == nullptr) {
    why = "cannot make a scratch folder beside " + destination;
    return "";
  }
  // It becomes the destination, which gets the bits any new folder would.
  mode_t mask = umask(0);
  umask(mask);
  chmod(pattern.c_str(), 0777 & ~mask);
  return pattern;
}

// Puts the finished `scratch` in place of `destination` (absent or an empty
// folder, which rename replaces) or removes it.
bool putInPlace(const std::string& scratch, const std::string& destination, std::string& why) {
  if (rename(scratch.c_str(), destination.c_str()) == 0) return true;
  why = "cannot move the result to " + destination;
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  return false;
}

// What a site holds besides its history, read from one store and written to
// another; the lists run oldest first, the order they are written in.
struct SiteContents {
  std::vector<std::pair<std::string, std::string>> settings;
  std::vector<std::pair<std::string, StoreLock>> locks;
  std::vector<std::pair<std::string, StoreLostLock>> lostLocks;
  std::vector<StoreEvent> events;
  // Each document's head, whose permission bits the history keeps only in
  // part (the executable bit) and whose record the copy must match.
  std::map<std::string, StoreVersion> heads;
};

SiteContents contentsOf(SiteStore& store) {
  SiteContents contents;
  contents.settings = store.settings();
  contents.locks = store.locks();
  for (auto& [path, head] : store.documents("")) {
    std::vector<StoreLostLock> lost = store.lostLocks(path);
    for (auto at = lost.rbegin(); at != lost.rend(); ++at)
      contents.lostLocks.emplace_back(path, *at);
    contents.heads.emplace(path, head);
  }
  contents.events = store.events("");
  std::reverse(contents.events.begin(), contents.events.end());
  return contents;
}

// Inside a Writer of `store`, whose history is already the source's.
void addContents(SiteStore& store, const SiteContents& contents) {
  for (const auto& [name, value] : contents.settings) store.setSetting(name, value);
  for (const auto& [path, lock] : contents.locks) store.setLock(path, lock);
  for (const auto& [path, lost] : contents.lostLocks) store.addLostLock(path, lost);
  for (const StoreEvent& event : contents.events) store.addEvent(event);
  for (const auto& [path, head] : contents.heads) {
    std::optional<StoreVersion> now = store.head(path);
    if (now && now->mode != head.mode) store.setMode(path, head.mode);
  }
}

// Where the copy differs from the source's record; "" when it does not. The
// change a version names is the store's own (a commit id or a number), so it
// is left out.
std::string difference(SiteStore& copy, const SiteContents& source) {
  SiteContents made = contentsOf(copy);
  if (made.heads.size() != source.heads.size()) return "the copy has another set of documents";
  for (const auto& [path, head] : source.heads) {
    auto at = made.heads.find(path);
    if (at == made.heads.end()) return "the copy lacks /" + path;
    const StoreVersion& other = at->second;
    if (other.number != head.number || other.blob != head.blob || other.size != head.size ||
        other.mode != head.mode || other.time != head.time || other.user != head.user ||
        other.message != head.message)
      return "the copy's head of /" + path + " differs";
  }
  if (made.locks.size() != source.locks.size() || made.events.size() != source.events.size() ||
      made.lostLocks.size() != source.lostLocks.size())
    return "the copy's locks or activity differ";
  return "";
}

// A new embedded site at `scratch` holding everything of `source`.
bool copyToEmbedded(SiteStore& source, const std::string& scratch, std::string& why) {
  ChangeSource changes;
  if (!source.changeLog(changes, why)) return false;
  SiteContents contents = contentsOf(source);
  if (!Site::createFromHistory(scratch, changes, why)) return false;
  std::unique_ptr<EmbeddedStore> copy = EmbeddedStore::open(scratch, why);
  if (!copy) return false;
  SiteStore::Writer writer(*copy);
  addContents(*copy, contents);
  writer.commit();
  why = difference(*copy, contents);
  return why.empty();
}

// The changes of `changes` made again in `store`, inside its Writer.
bool replayInto(SiteStore& store, const ChangeSource& changes, std::string& why) {
  SiteHistory::CommitInfo change;
  size_t count = 0;
  while (changes.next(change, why)) {
    std::vector<std::string> contents;
    std::vector<SiteStore::Edit> edits;
    bool conflict = false;
    if (!editsOf(change, changes, contents, edits, why) ||
        !store.change(edits, change.author, change.time, change.message, {}, conflict, why)) {
      why = "making change " + std::to_string(count + 1) + " again: " + why;
      return false;
    }
    ++count;
  }
  return why.empty();
}

// Connection strings that name a PostgreSQL database (libpq's URI forms);
// anything else is a folder.
bool namesDatabase(const std::string& to) {
  return to.rfind("postgresql://", 0) == 0 || to.rfind("postgres://", 0) == 0;
}

// The embedded site `source` (in `dir`) into a new site of the database
// `connection` names; `dir` then names that site.
int migrateIntoDatabase(SiteStore& source, const std::string& dir, const std::string& connection,
                        std::string name) {
  if (source.embedded() == nullptr) return complain(dir + " is kept in PostgreSQL already");
  if (name.empty()) name = source.setting("name", std::filesystem::path(dir).filename().string());
  std::string why;
  bool moved = false;
  try {
    // Held to the end and never committed: writers wait, and the site is
    // read as one moment of it.
    SiteStore::Writer hold(source);
    ChangeSource changes;
    if (source.changeLog(changes, why)) {
      SiteContents contents = contentsOf(source);
      moved = PgStore::createFilled(
          dir, connection, name,
          [&](SiteStore& copy, std::string& why) {
            if (!replayInto(copy, changes, why)) return false;
            addContents(copy, contents);
            why = difference(copy, contents);
            return why.empty();
          },
          why);
    }
  } catch (const StoreError& failure) {
    why = failure.what();
  }
  if (!moved) return complain("the site was not migrated: " + why);
  printf(
      "migrated %s into PostgreSQL as the site %s; %s names it from now on (its embedded "
      "files stay as they were)\n",
      dir.c_str(), name.c_str(), dir.c_str());
  return exitDone;
}

}  // namespace

int migrate(const std::string& dir, const std::string& to, const std::string& name) {
  std::string site = fullPath(dir), why;
  std::unique_ptr<SiteStore> source = openSiteStore(site, why);
  if (!source) return complain(why);
  if (namesDatabase(to)) return migrateIntoDatabase(*source, site, to, name);
  std::string destination = fullPath(to);
  if (!outsideSite(site, destination, why) || !destinationFree(destination, why))
    return complain(why);
  std::string scratch;
  bool copied = false;
  try {
    // Held to the end and never committed: writers wait, and the site is
    // read as one moment of it.
    SiteStore::Writer hold(*source);
    scratch = scratchBeside(destination, why);
    copied = !scratch.empty() && copyToEmbedded(*source, scratch, why);
  } catch (const StoreError& failure) {
    why = failure.what();
  }
  if (!copied) {
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
    return complain("the site was not migrated: " + why);
  }
  if (!putInPlace(scratch, destination, why)) return complain(why);
  printf("migrated %s to %s\n", site.c_str(), destination.c_str());
  return exitDone;
}

int exportGit(const std::string& dir, const std::string& out) {
  std::string site = fullPath(dir), destination = fullPath(out), why;
  std::unique_ptr<SiteStore> store = openSiteStore(site, why);
  if (!store) return complain(why);
  if (!outsideSite(site, destination, why)) return complain(why);
  std::string scratch = scratchBeside(destination, why);
  if (scratch.empty()) return complain(why);
  std::string head;
  bool written = false;
  try {
    if (store->embedded() != nullptr) {
      // The history's objects never change once written and "main" moves in
      // one step, so a copy taken beside a writer is a consistent one.
      written = copyHistory(Site::historyPath(site), scratch, head, why);
    } else {
      // Made again from one moment of the record: writers wait meanwhile.
      SiteStore::Writer hold(*store);
      ChangeSource changes;
      size_t count = 0;
      written = store->changeLog(changes, why) && replayHistory(changes, scratch, head, count, why);
    }
  } catch (const StoreError& failure) {
    why = failure.what();
  }
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return complain(why);
  }
  if (!putInPlace(scratch, destination, why)) return complain(why);
  printf("exported the history of %s to %s (main at %s)\n", site.c_str(), destination.c_str(),
         head.empty() ? "no commit" : head.c_str());
  return exitDone;
}
