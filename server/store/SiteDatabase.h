// A site's database (DIR/.zv/site.db, SQLite in WAL mode): the version index
// that mirrors the history (every version of every document with its commit,
// blob, size, mode, time, user and message), locks with holder and time, the
// site's settings, its state, the activity log, the locks their holders lost
// and have not heard of, the live files still to be published, the links
// index and the last checks of the HTML pages. The schema carries its version
// (SQLite's user_version); open() brings an older database up to date and
// refuses one from a newer zvsite. SQL runs only with bound parameters.
// Writers bracket their changes with begin() (BEGIN IMMEDIATE) and commit().
// Absence is an empty optional or list; every SQLite failure (a busy lock past
// the timeout, a read-only or damaged file) throws StoreError with SQLite's
// reason, so no caller can take a failed read for "no such row".
#ifndef ZV_SERVER_SITEDATABASE_H
#define ZV_SERVER_SITEDATABASE_H

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/store/StoreError.h"
#include "server/store/StoreRecords.h"

struct sqlite3;

class SiteDatabase {
 public:
  static constexpr int busyTimeoutMillis = 60000;

  // One transaction (begin()) that rolls back unless committed, also when a
  // store error unwinds through it.
  class Transaction {
   public:
    explicit Transaction(SiteDatabase& db) : db(db) { db.begin(); }
    ~Transaction() {
      if (open) db.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
      db.commit();
      open = false;
    }

   private:
    SiteDatabase& db;
    bool open = true;
  };
  // The schema this program writes; open() upgrades older ones step by step.
  static constexpr int schemaVersion = 3;

  using Version = StoreVersion;
  using Lock = StoreLock;
  using LostLock = StoreLostLock;
  using Event = StoreEvent;
  using Check = StoreCheck;
  using CheckFinding = StoreCheckFinding;

  SiteDatabase() = default;
  ~SiteDatabase();
  SiteDatabase(const SiteDatabase&) = delete;
  SiteDatabase& operator=(const SiteDatabase&) = delete;

  // Opens (creating when `create` is set) the database and its tables, and
  // brings an older site's tables up to this version's.
  void open(const std::string& path, bool create);
  // PRAGMA user_version: the schema version the database has.
  int userVersion();

  void begin();
  void commit();
  // Never throws: it runs while a failure unwinds.
  void rollback() noexcept;
  // Makes the commits so far durable: synchronous=NORMAL leaves the log
  // unsynced until its next checkpoint.
  void syncLog();

  // Settings and state: named texts; `fallback` when a name is not set.
  std::string setting(const std::string& name, const std::string& fallback = "") {
    return named(settingsTable, name, fallback);
  }
  void setSetting(const std::string& name, const std::string& value) {
    setNamed(settingsTable, name, value);
  }
  std::vector<std::pair<std::string, std::string>> settings();
  std::string state(const std::string& name, const std::string& fallback = "") {
    return named(stateTable, name, fallback);
  }
  void setState(const std::string& name, const std::string& value) {
    setNamed(stateTable, name, value);
  }

  // The version index; empty when the document (or version) is not indexed.
  std::optional<Version> head(const std::string& path);
  std::optional<Version> version(const std::string& path, unsigned number);
  // Newest first.
  std::vector<Version> versions(const std::string& path);
  void addVersion(const std::string& path, const Version& version);
  void moveDocument(const std::string& from, const std::string& to);
  void setHeadMode(const std::string& path, unsigned mode);
  void removeDocument(const std::string& path);
  void clearIndex();
  // Heads of the documents whose paths begin with `prefix` ("" for all, else
  // a folder such as "sub/"), by path.
  std::vector<std::pair<std::string, Version>> documents(const std::string& prefix);
  // True when some document lies below folder `folder` ("sub" for "sub/...").
  bool folderExists(const std::string& folder);

  // The links index: the site paths an HTML page links to. A new version or
  // a move of an HTML page forgets its links and notes it unread until they
  // are set again; a removal forgets them.
  void setLinks(const std::string& path, const std::vector<std::string>& targets);
  void forgetLinks(const std::string& path);
  // The pages that link to `target`, by path.
  std::vector<std::string> linksTo(const std::string& target);

  // The last check of a page, replacing the one before with its findings.
  void setCheck(const std::string& path, const Check& check,
                const std::vector<CheckFinding>& findings);

  // Locks; lock() is empty when the document is not locked.
  std::optional<Lock> lock(const std::string& path);
  void setLock(const std::string& path, const Lock& lock);
  void dropLock(const std::string& path);
  void moveLock(const std::string& from, const std::string& to);
  std::vector<std::pair<std::string, Lock>> locks();

  // Lost locks their holders have not heard of, one per holder and document;
  // a new loss replaces the holder's older one. Newest first.
  void addLostLock(const std::string& path, const LostLock& lost);
  std::vector<LostLock> lostLocks(const std::string& path);
  std::optional<LostLock> lostLock(const std::string& path, const std::string& holder);
  void clearLostLock(const std::string& path, const std::string& holder);
  // They follow a document that moves and go with one that goes.
  void moveLostLocks(const std::string& from, const std::string& to);
  void dropLostLocks(const std::string& path);

  // Live files whose publication a write has not yet finished.
  void addPending(const std::string& path);
  std::vector<std::string> pending();
  void clearPending();

  // The activity log: check-outs with a message, locks, releases, breaks.
  void addEvent(const Event& event);
  // Newest first; `path` "" for the whole site.
  std::vector<Event> events(const std::string& path);
  // The events of a document that moved follow it.
  void moveEvents(const std::string& from, const std::string& to);

 private:
  static constexpr const char* settingsTable = "settings";
  static constexpr const char* stateTable = "state";

  // A value of the name/value table `table` (one of the two above; never
  // outside input, which only ever reaches SQL as a bound parameter).
  std::string named(const char* table, const std::string& name, const std::string& fallback);
  void setNamed(const char* table, const std::string& name, const std::string& value);
  // The version of `path` whose number is the SQL `which` (a constant of
  // head() or version(); ?1 is `path`, and ?2, if it uses it, `number`).
  std::optional<Version> oneVersion(const char* which, const std::string& path, unsigned number);
  // Brings the schema up to schemaVersion inside one write transaction, so
  // that two programs opening an old site upgrade it once.
  void upgrade();
  // Fills lost_locks, when it is made, from what the activity of an older
  // site says of the losses not yet settled.
  void lostLocksFromActivity();
  void exec(const char* sql);
  void markUnread(const std::string& path);
  [[noreturn]] void fail() const;

  sqlite3* db = nullptr;
};

#endif
