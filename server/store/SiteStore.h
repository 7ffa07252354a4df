// What the server's commands speak to: one site's versions, heads, locks,
// settings, activity and live content, wherever they are kept. Two stores
// honour it: the embedded one (EmbeddedStore.h: the git history, SQLite index
// and docs/ folder of one machine, the default) and the PostgreSQL one
// (PgStore.h: every row of the site in one database that any number of
// front-ends share). A client cannot tell them apart.
//
// Reads may run at any time. Every change runs inside a Writer: between its
// start and commit() no other writer of the site changes anything, the
// checks a command makes (base version, locks) hold until it commits, and a
// writer destroyed without commit() leaves nothing behind. Absence is an
// empty optional or list; a failure of the storage throws StoreError (or
// StoreUnavailable when the database cannot be reached), whose message is for
// the server's log only. Blob ids and versions are the same in both stores.
#ifndef ZV_SERVER_SITESTORE_H
#define ZV_SERVER_SITESTORE_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/store/HistoryExport.h"
#include "server/store/SiteHistory.h"
#include "server/store/StoreError.h"
#include "server/store/StoreRecords.h"

class Site;

class SiteStore {
 public:
  // The script that serves the live pages of a store that keeps them itself
  // (PgStore): the web server sends it every GET and HEAD of the site's
  // pages, from this folder of its own (no password asked).
  static constexpr const char* pageScript = "zvpage.cgi";
  static constexpr const char* pageFolder = "zv-pages";

  using Version = StoreVersion;
  using Lock = StoreLock;
  using LostLock = StoreLostLock;
  using Event = StoreEvent;
  // One change of a write: a document's new bytes (or an existing blob), or
  // its removal.
  using Edit = SiteHistory::Change;

  // One write (see above); commit() makes its changes visible and, in the
  // embedded store, publishes the live files.
  class Writer {
   public:
    explicit Writer(SiteStore& store) : store(store) { store.beginWrite(); }
    ~Writer() {
      if (open) store.rollbackWrite();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    void commit() {
      open = false;
      store.commitWrite();
    }

   private:
    SiteStore& store;
    bool open = true;
  };

  SiteStore() = default;
  virtual ~SiteStore() = default;
  SiteStore(const SiteStore&) = delete;
  SiteStore& operator=(const SiteStore&) = delete;

  // The local folder the site was opened from (DIR of zvsite create): the
  // parse slots of its server processes live there.
  virtual const std::string& dir() const = 0;
  // The embedded site, for the parts that read its files directly (the
  // view); null for a store that has none.
  virtual Site* embedded() { return nullptr; }
  // True when the live pages are served from the store (pageScript), not
  // from files in DIR/docs.
  virtual bool servesPages() const { return false; }

  // Settings and state: named texts; `fallback` when a name is not set.
  virtual std::string setting(const std::string& name, const std::string& fallback = "") = 0;
  virtual std::vector<std::pair<std::string, std::string>> settings() = 0;
  virtual std::string state(const std::string& name, const std::string& fallback = "") = 0;

  // The version index; empty when the document (or version) is not there.
  virtual std::optional<Version> head(const std::string& path) = 0;
  virtual std::optional<Version> version(const std::string& path, unsigned number) = 0;
  // Newest first.
  virtual std::vector<Version> versions(const std::string& path) = 0;
  // Heads of the documents whose paths begin with `prefix` ("" for all, else
  // a folder such as "sub/"), by path.
  virtual std::vector<std::pair<std::string, Version>> documents(const std::string& prefix) = 0;
  // True when some document lies below folder `folder` ("sub" for "sub/...").
  virtual bool folderExists(const std::string& folder) = 0;
  // The bytes of blob `id`.
  virtual std::string blob(const std::string& id) = 0;
  // The bytes of `head`, the head version of `path`: blob(head.blob) unless
  // the store has a cheaper copy it can prove to hold the same bytes.
  virtual std::string headBytes(const std::string& path, const Version& head) {
    (void)path;
    return blob(head.blob);
  }
  // True when `path` can take a document as far as the live content goes
  // (the embedded store's docs/ may have something in the way); `why` says
  // what is in the way.
  virtual bool placeable(const std::string& path, std::string& why) = 0;

  virtual std::optional<Lock> lock(const std::string& path) = 0;
  virtual std::vector<std::pair<std::string, Lock>> locks() = 0;
  // Lost locks their holders have not heard of, newest first.
  virtual std::vector<LostLock> lostLocks(const std::string& path) = 0;
  virtual std::optional<LostLock> lostLock(const std::string& path, const std::string& holder) = 0;
  // The activity log, newest first; `path` "" for the whole site.
  virtual std::vector<Event> events(const std::string& path) = 0;

  // The site's changes, newest first, at most `count`.
  virtual std::vector<StoreChange> recentChanges(size_t count) = 0;
  // The last change the index holds; empty on a site without one.
  virtual std::optional<StoreChange> lastChange() = 0;
  // False when the index stops short of the record of changes (only the
  // embedded store, whose history and index are apart, can say so).
  virtual bool indexCurrent() = 0;
  // Every change of the site, oldest first, with what it did to each
  // document, for writing the history out or moving the site to another
  // store (HistoryExport.h); `source` reads this store, which must outlive
  // it. False with the reason when the record cannot be read.
  virtual bool changeLog(ChangeSource& source, std::string& why) = 0;

  // Inside a Writer only.
  virtual void setSetting(const std::string& name, const std::string& value) = 0;
  virtual void setState(const std::string& name, const std::string& value) = 0;
  virtual void setLock(const std::string& path, const Lock& lock) = 0;
  virtual void dropLock(const std::string& path) = 0;
  // A new loss replaces the holder's older one of the document.
  virtual void addLostLock(const std::string& path, const LostLock& lost) = 0;
  virtual void clearLostLock(const std::string& path, const std::string& holder) = 0;
  virtual void addEvent(const Event& event) = 0;
  // New permission bits for the head of `path`, without a new version.
  virtual void setMode(const std::string& path, unsigned mode) = 0;
  // Makes `edits` one change by `author` at `when` with `message`, with the
  // permission bits `modes` asked for by path; new versions for the changed
  // documents, locks, lost locks and activity following a move or removal
  // as SiteDatabase.h and Site.h describe. False with `conflict` when a
  // document would need a folder where a document stands (or the other way
  // round); false with `why` on another failure.
  virtual bool change(const std::vector<Edit>& edits, const std::string& author, time_t when,
                      const std::string& message, const std::map<std::string, unsigned>& modes,
                      bool& conflict, std::string& why) = 0;

  // Outside a Writer, in a transaction of its own: the pages HTML page
  // `path` links to, read from blob `blob`; nothing when the page's head is
  // another blob by now.
  virtual void setLinks(const std::string& path, const std::string& blob,
                        const std::vector<std::string>& targets) = 0;

  // Compares what the store keeps against itself (see zvsite check); every
  // disagreement is one line of `found`; with `repair`, fixes what it can
  // and `remaining` is what a second look still finds.
  // `full` goes through every change the store has recorded; else a store
  // that keeps what its last sound check reached (the embedded one) goes
  // only through the changes since, and counts them in `replayed`.
  virtual bool check(bool repair, bool full, size_t& replayed, std::vector<std::string>& found,
                     std::vector<std::string>& remaining, std::string& why) = 0;
  bool check(bool repair, std::vector<std::string>& found, std::vector<std::string>& remaining,
             std::string& why) {
    size_t replayed = 0;
    return check(repair, true, replayed, found, remaining, why);
  }

  // The git blob id of `content`: pure, alike for both stores.
  static std::string blobId(std::string_view content);
  // A unified diff from `before` to `after` (SiteHistory::diff).
  static std::string diff(std::string_view before, std::string_view after, const std::string& path);

 protected:
  virtual void beginWrite() = 0;
  virtual void commitWrite() = 0;
  // Never throws: it runs while a failure unwinds.
  virtual void rollbackWrite() noexcept = 0;
};

// True when `dir` holds a site of either store.
bool isSiteFolder(const std::string& dir);
// Opens the site in `dir` with the store it names; null with the reason.
std::unique_ptr<SiteStore> openSiteStore(const std::string& dir, std::string& why);

#endif
