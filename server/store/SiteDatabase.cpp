/*
 * Keeps a site's records in SQLite: each document's versions and head, locks and lost locks, named
 * settings and state, pending files, the activity log, the links index and page checks. Statement
 * wraps one prepared statement and turns every SQLite failure into StoreError. Each SiteDatabase
 * method prepares its own Statement, binds its parameters and copies the rows into vectors or
 * optionals. open() sets up WAL and a busy timeout, then upgrade() runs the schema steps from
 * user_version to schemaVersion in one BEGIN IMMEDIATE transaction. Writes that touch several
 * tables, such as addVersion, open no transaction themselves, so callers bracket them with begin()
 * and commit() or with Transaction.
 */
#include "server/store/SiteDatabase.h"

#include <sqlite3.h>

#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "server/store/SitePath.h"

namespace {

// The tables as they were before the schema counted its versions.
const char* const firstSchema =
    "CREATE TABLE IF NOT EXISTS versions(path TEXT NOT NULL, n INTEGER NOT NULL,"
    " commit_id TEXT NOT NULL, blob TEXT NOT NULL, size INTEGER NOT NULL, mode INTEGER NOT NULL,"
    " time INTEGER NOT NULL, user TEXT NOT NULL, message TEXT NOT NULL,"
    " PRIMARY KEY(path, n)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS documents(path TEXT PRIMARY KEY, head INTEGER NOT NULL)"
    " WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS locks(path TEXT PRIMARY KEY, holder TEXT NOT NULL,"
    " since INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS state(name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS pending(path TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
    " user TEXT NOT NULL, action TEXT NOT NULL, path TEXT NOT NULL, detail TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_by_path ON events(path, id);"
    "CREATE INDEX IF NOT EXISTS versions_by_time ON versions(time);"
    "CREATE INDEX IF NOT EXISTS events_by_time ON events(time);";

// One row per holder and document; the rowid orders the losses.
const char* const lostLocksSchema =
    "CREATE TABLE lost_locks(id INTEGER PRIMARY KEY, path TEXT NOT NULL, holder TEXT NOT NULL,"
    " by_user TEXT NOT NULL, time INTEGER NOT NULL, how TEXT NOT NULL, UNIQUE(path, holder));";

// The links index (which page links to which), the HTML pages whose links it
// has not read since they changed (every page of a site made before it), and
// the last checks of the site's HTML pages: tidy's findings and the broken
// links, per page.
const char* const linksAndChecks =
    "CREATE TABLE IF NOT EXISTS links(source TEXT NOT NULL, target TEXT NOT NULL,"
    " PRIMARY KEY(source, target)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS links_by_target ON links(target, source);"
    "CREATE TABLE IF NOT EXISTS unread(path TEXT PRIMARY KEY) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO unread SELECT path FROM documents WHERE instr(path, '.') > 0 AND"
    " instr(substr(path, length(rtrim(path, replace(path, '.', ''))) + 1), 'htm') > 0;"
    "CREATE TABLE IF NOT EXISTS checks(path TEXT PRIMARY KEY, blob TEXT NOT NULL,"
    " n INTEGER NOT NULL, time INTEGER NOT NULL, errors INTEGER NOT NULL,"
    " warnings INTEGER NOT NULL, broken INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS check_findings(path TEXT NOT NULL, seq INTEGER NOT NULL,"
    " kind TEXT NOT NULL, line INTEGER NOT NULL, col INTEGER NOT NULL, text TEXT NOT NULL,"
    " target TEXT NOT NULL, PRIMARY KEY(path, seq)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS findings_by_target ON check_findings(target, path, seq)"
    " WHERE target <> '';";

// Step N takes the schema from version N to N + 1. A site made before the
// versions were counted is at 0 with the first tables present, and passes the
// first step unchanged.
const char* const schemaSteps[] = {firstSchema, lostLocksSchema, linksAndChecks};
// Adding a schema version means appending a step and raising schemaVersion together; if only one
// changes, the build fails here.
static_assert(std::size(schemaSteps) == SiteDatabase::schemaVersion,
              "one step to each version of the schema");
// The version that lost_locks first appears in. Step 1 (lostLocksSchema) takes 1 to 2, so
// upgrade() fills the table right after that step and at no other time.
constexpr int lostLocksVersion = 2;

// How the activity of a site from before the lost_locks table names a lost
// lock: its action, then these words, then the holder up to a comma or the
// end (a user name holds no comma), and how the holder lost it.
struct LostLockWords {
  const char* action;
  const char* words;
  const char* how;
};
// For example, a "take" event whose detail begins "took over the expired lock of " followed by
// "alice" yields holder "alice", lost in the way "taken over".
const LostLockWords lostLockWords[] = {{"break", "broke the lock of ", "broken"},
                                       {"take", "took over the expired lock of ", "taken over"},
                                       {"unlock", "released the expired lock of ", "released"}};

// The order must match Statement::version: n is at offset 0 and message at offset 7.
const char* const versionColumns = "n, commit_id, blob, size, mode, time, user, message";

// Reports the connection's last SQLite message; with no connection there is none to ask, so a
// fixed text is used.
[[noreturn]] void storeFailed(sqlite3* db) {
  throw StoreError(db != nullptr ? sqlite3_errmsg(db) : "the site database is not open");
}

// One prepared statement; binds texts and numbers by position, from 1. Every
// failure, preparing included, throws StoreError.
class Statement {
 public:
  // If preparing fails, the constructor throws and the destructor never runs, so the finalize here
  // is the only cleanup. Finalizing a null statement does nothing.
  Statement(sqlite3* db, const std::string& sql) : db(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      storeFailed(db);
    }
  }
  ~Statement() { sqlite3_finalize(statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int index, const std::string& value) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as prefixEnd(prefix) may
    // die before the step. The explicit length keeps embedded NULs.
    sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Statement& number(int index, int64_t value) {
    sqlite3_bind_int64(statement, index, value);
    return *this;
  }
  // True with a row to read, false when there are no more.
  bool row() {
    int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) return true;
    // BUSY after the timeout, or any other error, throws, so false always means the rows ran out.
    if (result != SQLITE_DONE) storeFailed(db);
    return false;
  }
  void run() {
    // Only for statements that yield no row: SQLITE_ROW is also treated as a failure.
    if (sqlite3_step(statement) != SQLITE_DONE) storeFailed(db);
  }
  std::string column(int index) const {
    // A NULL column reads as "". The byte count is taken after the text, so it measures the text
    // that was returned.
    const unsigned char* value = sqlite3_column_text(statement, index);
    return value != nullptr
               ? std::string(reinterpret_cast<const char*>(value),
                             static_cast<size_t>(sqlite3_column_bytes(statement, index)))
               : std::string();
  }
  int64_t integer(int index) const { return sqlite3_column_int64(statement, index); }
  // Ready to run again with new bindings.
  void reset() {
    // Clearing the bindings sets every parameter back to NULL, so a loop pass that skipped a bind
    // would not reuse the previous row's value.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }

  // The version columns, from column `first` on.
  SiteDatabase::Version version(int first) const {
    // Reads eight columns, in versionColumns order, starting at `first`. documents() passes 1
    // because its column 0 is the path.
    SiteDatabase::Version v;
    v.number = static_cast<unsigned>(integer(first));
    v.commit = column(first + 1);
    v.blob = column(first + 2);
    v.size = static_cast<uint64_t>(integer(first + 3));
    v.mode = static_cast<unsigned>(integer(first + 4));
    v.time = static_cast<time_t>(integer(first + 5));
    v.user = column(first + 6);
    v.message = column(first + 7);
    return v;
  }

 private:
  sqlite3* db;
  sqlite3_stmt* statement = nullptr;
};

// The first path that sorts after every path below `folder` ("sub/" -> "sub0").
std::string prefixEnd(const std::string& prefix) {
  // Raises the last byte by one: '/' + 1 is '0', so under SQLite's byte-wise text order, paths >=
  // "sub/" and < "sub0" are exactly those that begin with "sub/". The prefix must not be empty.
  // documents() checks for that, and folderExists() always appends "/".
  std::string end = prefix;
  end.back() = static_cast<char>(end.back() + 1);
  return end;
}

}  // namespace

// Closing a null handle does nothing. Every Statement is local to a call, so none is left
// unfinalized at this point.
SiteDatabase::~SiteDatabase() { sqlite3_close(db); }

void SiteDatabase::fail() const { storeFailed(db); }

void SiteDatabase::exec(const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void SiteDatabase::open(const std::string& path, bool create) {
  // Drops any earlier connection, so open() can be called again on the same object.
  sqlite3_close(db);
  db = nullptr;
  // NOMUTEX leaves SQLite's locking off for this connection, so one thread at a time may use it.
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // The message is read before close, since close frees the handle that holds it. db is then
    // nulled so the destructor does not close it twice.
    std::string why = sqlite3_errmsg(db);
    sqlite3_close(db);
    db = nullptr;
    throw StoreError("opening " + path + ": " + why);
  }
  // While another process holds the write lock, SQLite retries for up to 60 s; only after that
  // does SQLITE_BUSY become a StoreError.
  sqlite3_busy_timeout(db, busyTimeoutMillis);
  // The history is the record; the index can always be replayed from it, so
  // a commit need not wait for the disk (WAL keeps it whole across a crash;
  // Site.h says why a check-in stays durable).
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  // A CGI process is the last connection when it ends: it would copy the log
  // into the database and remove it (two syncs), and the next one would make
  // it again (two more). The log stays for the next process; the copy is
  // made when it has grown (wal_autocheckpoint), once in many writes.
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) fail();
  // Runs last, so the BEGIN IMMEDIATE inside upgrade() already benefits from the busy timeout.
  upgrade();
}

int SiteDatabase::userVersion() {
  Statement s(db, "PRAGMA user_version");
  // A fresh database reports 0, the same as a site made before versions were counted.
  return s.row() ? static_cast<int>(s.integer(0)) : 0;
}

void SiteDatabase::upgrade() {
  auto refuseNewer = [](int version) {
    if (version > schemaVersion)
      throw StoreError("the site database has schema version " + std::to_string(version) +
                       ", newer than this zvsite knows (" + std::to_string(schemaVersion) +
                       "); use the zvsite that wrote it");
  };
  // This first read takes no write lock, so an up-to-date database opens without waiting for other
  // writers.
  int version = userVersion();
  refuseNewer(version);
  if (version == schemaVersion) return;
  // BEGIN IMMEDIATE takes the write lock now, so a second program upgrading at the same moment
  // waits here.
  begin();
  try {
    // Read again under the write lock: another program may have upgraded it.
    version = userVersion();
    refuseNewer(version);
    // For example, a database at 1 runs schemaSteps[1], fills lost_locks, then runs schemaSteps[2]
    // and ends at 3. lostLocksSchema has no IF NOT EXISTS, so it depends on user_version being
    // right.
    for (; version < schemaVersion; ++version) {
      exec(schemaSteps[version]);
      if (version + 1 == lostLocksVersion) lostLocksFromActivity();
    }
    // The version is written only after every step, in the same transaction, so a failure keeps
    // both the old number and the old tables.
    exec(("PRAGMA user_version = " + std::to_string(schemaVersion)).c_str());
    commit();
  } catch (...) {
    // Undoes the partial steps and rethrows the original error to the caller of open().
    rollback();
    throw;
  }
}

// Walks the whole site's events newest first. A recorded loss, or any later lock, unlock or
// check-out by that user on that path, settles the holder there, so older events about them are
// ignored. For example, with "alice locks a.html" newer than "bob broke the lock of alice", alice
// is already settled when the break is read, and no loss is recorded.
void SiteDatabase::lostLocksFromActivity() {
  // Newest first: a holder's loss counts until a lock, unlock or logged
  // check-out of theirs came after it.
  std::map<std::string, std::set<std::string>> settled;
  std::vector<std::pair<std::string, LostLock>> found;
  for (const Event& event : events("")) {
    std::set<std::string>& done = settled[event.path];
    for (const LostLockWords& kind : lostLockWords) {
      std::string_view words = kind.words;
      if (event.action != kind.action || event.detail.compare(0, words.size(), words) != 0)
        continue;
      std::string holder = event.detail.substr(words.size());
      holder = holder.substr(0, holder.find(','));
      // Only a lock lost to someone else counts, and insert() succeeds just once per holder and
      // path, so only the newest loss is kept.
      if (holder != event.user && done.insert(holder).second)
        found.push_back({event.path, {holder, event.user, event.time, kind.how}});
    }
    // This comes after the match, so the event's own user is settled only for the older events
    // that follow.
    if (event.action == "lock" || event.action == "unlock" || event.action == "check-out")
      done.insert(event.user);
  }
  // Inserted oldest first, so the lost_locks ids rise with time and lostLocks() (ORDER BY id DESC)
  // lists the newest first.
  for (auto lost = found.rbegin(); lost != found.rend(); ++lost)
    addLostLock(lost->first, lost->second);
}

// IMMEDIATE takes the write lock at the start, so any wait for it happens here and not halfway
// through a transaction's writes.
void SiteDatabase::begin() { exec("BEGIN IMMEDIATE"); }
void SiteDatabase::commit() { exec("COMMIT"); }

void SiteDatabase::syncLog() {
  sqlite3_file* log = nullptr;
  // Fetches the WAL file's handle and syncs it directly. With no log file open, the pointer or its
  // methods are null and nothing is synced.
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) fail();
  if (log != nullptr && log->pMethods != nullptr &&
      log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) != SQLITE_OK)
    throw StoreError("syncing the site database's log failed");
}
// The result is ignored: there may be no open transaction, and this runs while an exception
// unwinds.
void SiteDatabase::rollback() noexcept { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

std::string SiteDatabase::named(const char* table, const std::string& name,
                                const std::string& fallback) {
  // The table name is spliced into the SQL. It only ever comes from settingsTable or stateTable;
  // name and value are always bound.
  Statement s(db, std::string("SELECT value FROM ") + table + " WHERE name = ?");
  s.text(1, name);
  return s.row() ? s.column(0) : fallback;
}

void SiteDatabase::setNamed(const char* table, const std::string& name, const std::string& value) {
  // Setting a name again overwrites its value.
  Statement s(db, std::string("INSERT OR REPLACE INTO ") + table + "(name, value) VALUES(?, ?)");
  s.text(1, name).text(2, value).run();
}

std::vector<std::pair<std::string, std::string>> SiteDatabase::settings() {
  std::vector<std::pair<std::string, std::string>> all;
  Statement s(db, "SELECT name, value FROM settings ORDER BY name");
  while (s.row()) all.emplace_back(s.column(0), s.column(1));
  return all;
}

std::optional<SiteDatabase::Version> SiteDatabase::head(const std::string& path) {
  // The subquery picks the head's number. This SQL has no ?2, so the 0 bound there is dropped.
  return oneVersion("(SELECT head FROM documents WHERE path = ?1)", path, 0);
}

std::optional<SiteDatabase::Version> SiteDatabase::version(const std::string& path,
                                                           unsigned number) {
  return oneVersion("?2", path, number);
}

std::optional<SiteDatabase::Version> SiteDatabase::oneVersion(const char* which,
                                                              const std::string& path,
                                                              unsigned number) {
  // `which` is spliced into the SQL and is only ever one of the two constants above.
  Statement s(db, std::string("SELECT ") + versionColumns +
                      " FROM versions WHERE path = ?1 AND n = " + which);
  // Binding ?2 where `which` has none is refused by SQLite and changes nothing.
  s.text(1, path).number(2, number);
  // The primary key (path, n) allows at most one row.
  if (s.row()) return s.version(0);
  return std::nullopt;
}

std::vector<SiteDatabase::Version> SiteDatabase::versions(const std::string& path) {
  std::vector<Version> out;
  Statement s(db, std::string("SELECT ") + versionColumns +
                      " FROM versions WHERE path = ? ORDER BY n DESC");
  s.text(1, path);
  while (s.row()) out.push_back(s.version(0));
  return out;
}

// If (path, n) already exists, the insert breaks the primary key and throws. The head then moves
// to v.number whether or not that number is higher.
void SiteDatabase::addVersion(const std::string& path, const Version& v) {
  Statement s(db,
              "INSERT INTO versions(path, n, commit_id, blob, size, mode, time, user, message)"
              " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.text(1, path).number(2, v.number).text(3, v.commit).text(4, v.blob);
  s.number(5, static_cast<int64_t>(v.size)).number(6, v.mode).number(7, v.time);
  s.text(8, v.user).text(9, v.message).run();
  // Creates the document's row or repoints its head.
  Statement d(db, "INSERT OR REPLACE INTO documents(path, head) VALUES(?, ?)");
  d.text(1, path).number(2, v.number).run();
  markUnread(path);
}

// Locks, lost locks and events are left alone; they have their own move methods. If `to` already
// holds a version with the same number, the UPDATE breaks the key and throws.
void SiteDatabase::moveDocument(const std::string& from, const std::string& to) {
  Statement v(db, "UPDATE versions SET path = ? WHERE path = ?");
  v.text(1, to).text(2, from).run();
  Statement d(db, "UPDATE documents SET path = ? WHERE path = ?");
  d.text(1, to).text(2, from).run();
  // Relative links mean other pages from another folder: the page is read anew.
  forgetLinks(from);
  markUnread(to);
}

void SiteDatabase::setHeadMode(const std::string& path, unsigned mode) {
  Statement s(db,
              "UPDATE versions SET mode = ? WHERE path = ? AND n = (SELECT head FROM documents "
              "WHERE path = ?)");
  // Only the head version's mode changes. `path` is bound twice: once for versions and once for
  // the subquery.
  s.number(1, mode).text(2, path).text(3, path).run();
}

void SiteDatabase::removeDocument(const std::string& path) {
  Statement v(db, "DELETE FROM versions WHERE path = ?");
  v.text(1, path).run();
  Statement d(db, "DELETE FROM documents WHERE path = ?");
  d.text(1, path).run();
  // Only the rows where this page is the source go. Links from other pages to it remain, so
  // linksTo() can still list them.
  forgetLinks(path);
}

void SiteDatabase::clearIndex() {
  // Empties the index and the links; checks, locks, lost locks, events, settings and state are
  // kept. sqlite3_exec stops at the first failing statement.
  exec("DELETE FROM versions; DELETE FROM documents; DELETE FROM links; DELETE FROM unread;");
}

void SiteDatabase::forgetLinks(const std::string& path) {
  Statement l(db, "DELETE FROM links WHERE source = ?");
  l.text(1, path).run();
  // A page whose links are forgotten is no longer listed as unread either.
  Statement r(db, "DELETE FROM unread WHERE path = ?");
  r.text(1, path).run();
}

void SiteDatabase::markUnread(const std::string& path) {
  forgetLinks(path);
  // Pages that isHtmlName rejects end with no links and no unread mark.
  if (!isHtmlName(path)) return;
  Statement s(db, "INSERT OR IGNORE INTO unread(path) VALUES(?)");
  s.text(1, path).run();
}

void SiteDatabase::setLinks(const std::string& path, const std::vector<std::string>& targets) {
  forgetLinks(path);
  // OR IGNORE folds duplicate targets into one row. An empty list leaves the page with no links
  // and no longer unread.
  Statement l(db, "INSERT OR IGNORE INTO links(source, target) VALUES(?, ?)");
  for (const std::string& target : targets) {
    l.text(1, path).text(2, target).run();
    l.reset();
  }
}

std::vector<std::string> SiteDatabase::linksTo(const std::string& target) {
  std::vector<std::string> out;
  // Served by the links_by_target index.
  Statement s(db, "SELECT source FROM links WHERE target = ? ORDER BY source");
  s.text(1, target);
  while (s.row()) out.push_back(s.column(0));
  return out;
}

void SiteDatabase::setCheck(const std::string& path, const Check& check,
                            const std::vector<CheckFinding>& findings) {
  Statement c(db,
              "INSERT OR REPLACE INTO checks(path, blob, n, time, errors, warnings, broken)"
              " VALUES(?, ?, ?, ?, ?, ?, ?)");
  // Replaces the page's summary row, then deletes its old findings and rewrites them.
  c.text(1, path).text(2, check.blob).number(3, check.number).number(4, check.time);
  c.number(5, static_cast<int64_t>(check.errors)).number(6, static_cast<int64_t>(check.warnings));
  c.number(7, static_cast<int64_t>(check.broken)).run();
  Statement gone(db, "DELETE FROM check_findings WHERE path = ?");
  gone.text(1, path).run();
  Statement f(db,
              "INSERT INTO check_findings(path, seq, kind, line, col, text, target)"
              " VALUES(?, ?, ?, ?, ?, ?, ?)");
  // seq runs 0, 1, 2… in the vector's order, so reading by (path, seq) returns findings in the
  // order they were given.
  int64_t seq = 0;
  for (const CheckFinding& finding : findings) {
    f.text(1, path).number(2, seq++).text(3, finding.kind).number(4, finding.line);
    f.number(5, finding.column).text(6, finding.text).text(7, finding.target).run();
    f.reset();
  }
}

std::vector<std::pair<std::string, SiteDatabase::Version>> SiteDatabase::documents(
    const std::string& prefix) {
  std::vector<std::pair<std::string, Version>> out;
  std::string sql = std::string("SELECT d.path, ") + versionColumns +
                    " FROM documents d JOIN versions v ON v.path = d.path AND v.n = d.head";
  // For example, prefix "sub/" gives the range ["sub/", "sub0").
  if (!prefix.empty()) sql += " WHERE d.path >= ? AND d.path < ?";
  sql += " ORDER BY d.path";
  Statement s(db, sql);
  if (!prefix.empty()) s.text(1, prefix).text(2, prefixEnd(prefix));
  while (s.row()) out.emplace_back(s.column(0), s.version(1));
  return out;
}

bool SiteDatabase::folderExists(const std::string& folder) {
  // folderExists("sub") searches ["sub/", "sub0"), so "subway.html" is not counted.
  std::string prefix = folder + "/";
  Statement s(db, "SELECT 1 FROM documents WHERE path >= ? AND path < ? LIMIT 1");
  s.text(1, prefix).text(2, prefixEnd(prefix));
  return s.row();
}

std::optional<SiteDatabase::Lock> SiteDatabase::lock(const std::string& path) {
  Statement s(db, "SELECT holder, since FROM locks WHERE path = ?");
  s.text(1, path);
  if (!s.row()) return std::nullopt;
  Lock held;
  held.holder = s.column(0);
  held.since = static_cast<time_t>(s.integer(1));
  return held;
}

void SiteDatabase::setLock(const std::string& path, const Lock& lock) {
  // A new lock on a path replaces whoever held it before.
  Statement s(db, "INSERT OR REPLACE INTO locks(path, holder, since) VALUES(?, ?, ?)");
  s.text(1, path).text(2, lock.holder).number(3, lock.since).run();
}

void SiteDatabase::dropLock(const std::string& path) {
  Statement s(db, "DELETE FROM locks WHERE path = ?");
  s.text(1, path).run();
}

void SiteDatabase::moveLock(const std::string& from, const std::string& to) {
  Statement s(db, "UPDATE locks SET path = ? WHERE path = ?");
  s.text(1, to).text(2, from).run();
}

std::vector<std::pair<std::string, SiteDatabase::Lock>> SiteDatabase::locks() {
  std::vector<std::pair<std::string, Lock>> out;
  Statement s(db, "SELECT path, holder, since FROM locks ORDER BY path");
  while (s.row()) {
    Lock held;
    held.holder = s.column(1);
    held.since = static_cast<time_t>(s.integer(2));
    out.emplace_back(s.column(0), held);
  }
  return out;
}

void SiteDatabase::addLostLock(const std::string& path, const LostLock& lost) {
  // UNIQUE(path, holder) turns a second loss into delete-then-insert, which gives it a new, higher
  // id, so it sorts as the newest.
  Statement s(db,
              "INSERT OR REPLACE INTO lost_locks(path, holder, by_user, time, how)"
              " VALUES(?, ?, ?, ?, ?)");
  s.text(1, path).text(2, lost.holder).text(3, lost.by).number(4, lost.time).text(5, lost.how);
  s.run();
}

std::vector<SiteDatabase::LostLock> SiteDatabase::lostLocks(const std::string& path) {
  std::vector<LostLock> out;
  Statement s(db,
              "SELECT holder, by_user, time, how FROM lost_locks WHERE path = ? ORDER BY id DESC");
  s.text(1, path);
  while (s.row())
    out.push_back({s.column(0), s.column(1), static_cast<time_t>(s.integer(2)), s.column(3)});
  return out;
}

std::optional<SiteDatabase::LostLock> SiteDatabase::lostLock(const std::string& path,
                                                             const std::string& holder) {
  Statement s(db,
              "SELECT holder, by_user, time, how FROM lost_locks WHERE path = ? AND holder = ?");
  s.text(1, path).text(2, holder);
  if (!s.row()) return std::nullopt;
  return LostLock{s.column(0), s.column(1), static_cast<time_t>(s.integer(2)), s.column(3)};
}

void SiteDatabase::clearLostLock(const std::string& path, const std::string& holder) {
  Statement s(db, "DELETE FROM lost_locks WHERE path = ? AND holder = ?");
  s.text(1, path).text(2, holder).run();
}

void SiteDatabase::moveLostLocks(const std::string& from, const std::string& to) {
  // Dropping the destination's losses first keeps UNIQUE(path, holder) from failing, so `to` ends
  // with only the moved document's losses.
  dropLostLocks(to);
  Statement s(db, "UPDATE lost_locks SET path = ? WHERE path = ?");
  s.text(1, to).text(2, from).run();
}

void SiteDatabase::dropLostLocks(const std::string& path) {
  Statement s(db, "DELETE FROM lost_locks WHERE path = ?");
  s.text(1, path).run();
}

void SiteDatabase::addPending(const std::string& path) {
  // A path already pending is ignored.
  Statement s(db, "INSERT OR IGNORE INTO pending(path) VALUES(?)");
  s.text(1, path).run();
}

std::vector<std::string> SiteDatabase::pending() {
  std::vector<std::string> out;
  Statement s(db, "SELECT path FROM pending ORDER BY path");
  while (s.row()) out.push_back(s.column(0));
  return out;
}

void SiteDatabase::clearPending() { exec("DELETE FROM pending"); }

void SiteDatabase::addEvent(const Event& event) {
  // id is the rowid and is left for SQLite to choose; events() orders by it to list events newest
  // first.
  Statement s(db, "INSERT INTO events(time, user, action, path, detail) VALUES(?, ?, ?, ?, ?)");
  s.number(1, event.time).text(2, event.user).text(3, event.action).text(4, event.path);
  s.text(5, event.detail).run();
}

std::vector<SiteDatabase::Event> SiteDatabase::events(const std::string& path) {
  std::vector<Event> out;
  std::string sql = "SELECT time, user, action, path, detail FROM events";
  // An empty path lists every event of the site; lostLocksFromActivity relies on this.
  if (!path.empty()) sql += " WHERE path = ?";
  sql += " ORDER BY id DESC";
  Statement s(db, sql);
  if (!path.empty()) s.text(1, path);
  while (s.row()) {
    Event event;
    event.time = static_cast<time_t>(s.integer(0));
    event.user = s.column(1);
    event.action = s.column(2);
    event.path = s.column(3);
    event.detail = s.column(4);
    out.push_back(event);
  }
  return out;
}

void SiteDatabase::moveEvents(const std::string& from, const std::string& to) {
  Statement s(db, "UPDATE events SET path = ? WHERE path = ?");
  s.text(1, to).text(2, from).run();
}
