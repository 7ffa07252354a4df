// A site's database (DIR/.zv/site.db, SQLite in WAL mode): the version index
// that mirrors the history (every version of every document with its commit,
// blob, size, mode, time, user and message), locks with holder and time, the
// site's settings, its state, the activity log and the live files still to be
// published. SQL runs only with bound parameters. Writers bracket their
// changes with begin() (BEGIN IMMEDIATE) and commit(); methods return false on
// failure with SQLite's reason in error() (for the server's log, not a reply).
#ifndef ZV_SERVER_SITEDATABASE_H
#define ZV_SERVER_SITEDATABASE_H

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

class SiteDatabase {
 public:
  static constexpr int busyTimeoutMillis = 60000;

  struct Version {
    unsigned number = 0;
    std::string commit;
    std::string blob;
    uint64_t size = 0;
    unsigned mode = 0;
    time_t time = 0;
    std::string user;
    std::string message;
  };
  struct Lock {
    std::string holder;
    time_t since = 0;
  };
  struct Event {
    time_t time = 0;
    std::string user;
    std::string action;
    std::string path;
    std::string detail;
  };

  SiteDatabase() = default;
  ~SiteDatabase();
  SiteDatabase(const SiteDatabase&) = delete;
  SiteDatabase& operator=(const SiteDatabase&) = delete;

  // Opens (creating when `create` is set) the database and its tables.
  bool open(const std::string& path, bool create);
  const std::string& error() const { return failure; }

  bool begin();
  bool commit();
  void rollback();

  // Settings and state: named texts; `fallback` when a name is not set.
  std::string setting(const std::string& name, const std::string& fallback = "") {
    return named(settingsTable, name, fallback);
  }
  bool setSetting(const std::string& name, const std::string& value) {
    return setNamed(settingsTable, name, value);
  }
  std::vector<std::pair<std::string, std::string>> settings();
  std::string state(const std::string& name, const std::string& fallback = "") {
    return named(stateTable, name, fallback);
  }
  bool setState(const std::string& name, const std::string& value) {
    return setNamed(stateTable, name, value);
  }

  // The version index. head() is false when the document is not indexed
  // (or on failure, with error() set).
  bool head(const std::string& path, Version& out);
  bool version(const std::string& path, unsigned number, Version& out);
  // Newest first.
  bool versions(const std::string& path, std::vector<Version>& out);
  bool addVersion(const std::string& path, const Version& version);
  bool moveDocument(const std::string& from, const std::string& to);
  bool setHeadMode(const std::string& path, unsigned mode);
  bool removeDocument(const std::string& path);
  bool clearIndex();
  // Heads of the documents whose paths begin with `prefix` ("" for all, else
  // a folder such as "sub/"), by path.
  bool documents(const std::string& prefix, std::vector<std::pair<std::string, Version>>& out);
  // True when some document lies below folder `folder` ("sub" for "sub/...").
  bool folderExists(const std::string& folder);

  // Locks.
  bool lock(const std::string& path, Lock& out);
  bool setLock(const std::string& path, const Lock& lock);
  bool dropLock(const std::string& path);
  bool moveLock(const std::string& from, const std::string& to);
  bool locks(std::vector<std::pair<std::string, Lock>>& out);

  // Live files whose publication a write has not yet finished.
  bool addPending(const std::string& path);
  bool pending(std::vector<std::string>& out);
  bool clearPending();

  // The activity log: check-outs with a message, locks, releases, breaks.
  bool addEvent(const Event& event);
  // Newest first; `path` "" for the whole site.
  bool events(const std::string& path, std::vector<Event>& out);
  // The events of a document that moved follow it.
  bool moveEvents(const std::string& from, const std::string& to);

 private:
  static constexpr const char* settingsTable = "settings";
  static constexpr const char* stateTable = "state";

  // A value of the name/value table `table` (one of the two above; never
  // outside input, which only ever reaches SQL as a bound parameter).
  std::string named(const char* table, const std::string& name, const std::string& fallback);
  bool setNamed(const char* table, const std::string& name, const std::string& value);
  // The version of `path` whose number is the SQL `which` (a constant of
  // head() or version(); ?1 is `path`, and ?2, if it uses it, `number`).
  bool oneVersion(const char* which, const std::string& path, unsigned number, Version& out);
  bool exec(const char* sql);
  bool fail();

  sqlite3* db = nullptr;
  std::string failure;
};

#endif
