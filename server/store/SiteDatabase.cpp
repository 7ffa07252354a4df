#include "server/store/SiteDatabase.h"

#include <sqlite3.h>

namespace {

const char* const schema =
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

const char* const versionColumns = "n, commit_id, blob, size, mode, time, user, message";

// One prepared statement; binds texts and numbers by position, from 1.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      statement = nullptr;
  }
  ~Statement() { sqlite3_finalize(statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return statement != nullptr; }
  Statement& text(int index, const std::string& value) {
    if (statement != nullptr)
      sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT);
    return *this;
  }
  Statement& number(int index, int64_t value) {
    if (statement != nullptr) sqlite3_bind_int64(statement, index, value);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return statement != nullptr ? sqlite3_step(statement) : SQLITE_MISUSE; }
  bool run() { return step() == SQLITE_DONE; }
  std::string column(int index) const {
    const unsigned char* value = sqlite3_column_text(statement, index);
    return value != nullptr
               ? std::string(reinterpret_cast<const char*>(value),
                             static_cast<size_t>(sqlite3_column_bytes(statement, index)))
               : std::string();
  }
  int64_t integer(int index) const { return sqlite3_column_int64(statement, index); }

  // The version columns, from column `first` on.
  SiteDatabase::Version version(int first) const {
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
  sqlite3_stmt* statement = nullptr;
};

// The first path that sorts after every path below `folder` ("sub/" -> "sub0").
std::string prefixEnd(const std::string& prefix) {
  std::string end = prefix;
  end.back() = static_cast<char>(end.back() + 1);
  return end;
}

}  // namespace

SiteDatabase::~SiteDatabase() { sqlite3_close(db); }

bool SiteDatabase::fail() {
  failure = db != nullptr ? sqlite3_errmsg(db) : "the site database is not open";
  return false;
}

bool SiteDatabase::exec(const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail();
  return true;
}

bool SiteDatabase::open(const std::string& path, bool create) {
  sqlite3_close(db);
  db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    fail();
    sqlite3_close(db);
    db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db, busyTimeoutMillis);
  // The history is the record; the index can always be replayed from it, so
  // a commit need not wait for the disk (WAL keeps it whole across a crash).
  return exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") && exec(schema);
}

bool SiteDatabase::begin() { return exec("BEGIN IMMEDIATE"); }
bool SiteDatabase::commit() { return exec("COMMIT"); }
void SiteDatabase::rollback() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }

std::string SiteDatabase::named(const char* table, const std::string& name,
                                const std::string& fallback) {
  Statement s(db, std::string("SELECT value FROM ") + table + " WHERE name = ?");
  s.text(1, name);
  return s.step() == SQLITE_ROW ? s.column(0) : fallback;
}

bool SiteDatabase::setNamed(const char* table, const std::string& name, const std::string& value) {
  Statement s(db, std::string("INSERT OR REPLACE INTO ") + table + "(name, value) VALUES(?, ?)");
  return s.text(1, name).text(2, value).run() || fail();
}

std::vector<std::pair<std::string, std::string>> SiteDatabase::settings() {
  std::vector<std::pair<std::string, std::string>> all;
  Statement s(db, "SELECT name, value FROM settings ORDER BY name");
  while (s.step() == SQLITE_ROW) all.emplace_back(s.column(0), s.column(1));
  return all;
}

bool SiteDatabase::head(const std::string& path, Version& out) {
  return oneVersion("(SELECT head FROM documents WHERE path = ?1)", path, 0, out);
}

bool SiteDatabase::version(const std::string& path, unsigned number, Version& out) {
  return oneVersion("?2", path, number, out);
}

bool SiteDatabase::oneVersion(const char* which, const std::string& path, unsigned number,
                              Version& out) {
  out = Version();
  failure.clear();
  Statement s(db, std::string("SELECT ") + versionColumns +
                      " FROM versions WHERE path = ?1 AND n = " + which);
  // Binding ?2 where `which` has none is refused by SQLite and changes nothing.
  s.text(1, path).number(2, number);
  int result = s.step();
  if (result == SQLITE_ROW) {
    out = s.version(0);
    return true;
  }
  if (result != SQLITE_DONE) fail();
  return false;
}

bool SiteDatabase::versions(const std::string& path, std::vector<Version>& out) {
  out.clear();
  Statement s(db, std::string("SELECT ") + versionColumns +
                      " FROM versions WHERE path = ? ORDER BY n DESC");
  s.text(1, path);
  int result;
  while ((result = s.step()) == SQLITE_ROW) out.push_back(s.version(0));
  return result == SQLITE_DONE || fail();
}

bool SiteDatabase::addVersion(const std::string& path, const Version& v) {
  Statement s(db,
              "INSERT INTO versions(path, n, commit_id, blob, size, mode, time, user, message)"
              " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
  s.text(1, path).number(2, v.number).text(3, v.commit).text(4, v.blob);
  s.number(5, static_cast<int64_t>(v.size)).number(6, v.mode).number(7, v.time);
  s.text(8, v.user).text(9, v.message);
  if (!s.run()) return fail();
  Statement d(db, "INSERT OR REPLACE INTO documents(path, head) VALUES(?, ?)");
  return d.text(1, path).number(2, v.number).run() || fail();
}

bool SiteDatabase::moveDocument(const std::string& from, const std::string& to) {
  Statement v(db, "UPDATE versions SET path = ? WHERE path = ?");
  if (!v.text(1, to).text(2, from).run()) return fail();
  Statement d(db, "UPDATE documents SET path = ? WHERE path = ?");
  return d.text(1, to).text(2, from).run() || fail();
}

bool SiteDatabase::setHeadMode(const std::string& path, unsigned mode) {
  Statement s(db,
              "UPDATE versions SET mode = ? WHERE path = ? AND n = (SELECT head FROM documents "
              "WHERE path = ?)");
  return s.number(1, mode).text(2, path).text(3, path).run() || fail();
}

bool SiteDatabase::removeDocument(const std::string& path) {
  Statement v(db, "DELETE FROM versions WHERE path = ?");
  if (!v.text(1, path).run()) return fail();
  Statement d(db, "DELETE FROM documents WHERE path = ?");
  return d.text(1, path).run() || fail();
}

bool SiteDatabase::clearIndex() { return exec("DELETE FROM versions; DELETE FROM documents;"); }

bool SiteDatabase::documents(const std::string& prefix,
                             std::vector<std::pair<std::string, Version>>& out) {
  out.clear();
  std::string sql = std::string("SELECT d.path, ") + versionColumns +
                    " FROM documents d JOIN versions v ON v.path = d.path AND v.n = d.head";
  if (!prefix.empty()) sql += " WHERE d.path >= ? AND d.path < ?";
  sql += " ORDER BY d.path";
  Statement s(db, sql);
  if (!prefix.empty()) s.text(1, prefix).text(2, prefixEnd(prefix));
  int result;
  while ((result = s.step()) == SQLITE_ROW) out.emplace_back(s.column(0), s.version(1));
  return result == SQLITE_DONE || fail();
}

bool SiteDatabase::folderExists(const std::string& folder) {
  std::string prefix = folder + "/";
  Statement s(db, "SELECT 1 FROM documents WHERE path >= ? AND path < ? LIMIT 1");
  s.text(1, prefix).text(2, prefixEnd(prefix));
  return s.step() == SQLITE_ROW;
}

bool SiteDatabase::lock(const std::string& path, Lock& out) {
  out = Lock();
  failure.clear();
  Statement s(db, "SELECT holder, since FROM locks WHERE path = ?");
  s.text(1, path);
  int result = s.step();
  if (result == SQLITE_ROW) {
    out.holder = s.column(0);
    out.since = static_cast<time_t>(s.integer(1));
    return true;
  }
  if (result != SQLITE_DONE) fail();
  return false;
}

bool SiteDatabase::setLock(const std::string& path, const Lock& lock) {
  Statement s(db, "INSERT OR REPLACE INTO locks(path, holder, since) VALUES(?, ?, ?)");
  return s.text(1, path).text(2, lock.holder).number(3, lock.since).run() || fail();
}

bool SiteDatabase::dropLock(const std::string& path) {
  Statement s(db, "DELETE FROM locks WHERE path = ?");
  return s.text(1, path).run() || fail();
}

bool SiteDatabase::moveLock(const std::string& from, const std::string& to) {
  Statement s(db, "UPDATE locks SET path = ? WHERE path = ?");
  return s.text(1, to).text(2, from).run() || fail();
}

bool SiteDatabase::locks(std::vector<std::pair<std::string, Lock>>& out) {
  out.clear();
  Statement s(db, "SELECT path, holder, since FROM locks ORDER BY path");
  int result;
  while ((result = s.step()) == SQLITE_ROW) {
    Lock lock;
    lock.holder = s.column(1);
    lock.since = static_cast<time_t>(s.integer(2));
    out.emplace_back(s.column(0), lock);
  }
  return result == SQLITE_DONE || fail();
}

bool SiteDatabase::addPending(const std::string& path) {
  Statement s(db, "INSERT OR IGNORE INTO pending(path) VALUES(?)");
  return s.text(1, path).run() || fail();
}

bool SiteDatabase::pending(std::vector<std::string>& out) {
  out.clear();
  Statement s(db, "SELECT path FROM pending ORDER BY path");
  int result;
  while ((result = s.step()) == SQLITE_ROW) out.push_back(s.column(0));
  return result == SQLITE_DONE || fail();
}

bool SiteDatabase::clearPending() { return exec("DELETE FROM pending"); }

bool SiteDatabase::addEvent(const Event& event) {
  Statement s(db, "INSERT INTO events(time, user, action, path, detail) VALUES(?, ?, ?, ?, ?)");
  s.number(1, event.time).text(2, event.user).text(3, event.action).text(4, event.path);
  return s.text(5, event.detail).run() || fail();
}

bool SiteDatabase::events(const std::string& path, std::vector<Event>& out) {
  out.clear();
  std::string sql = "SELECT time, user, action, path, detail FROM events";
  if (!path.empty()) sql += " WHERE path = ?";
  sql += " ORDER BY id DESC";
  Statement s(db, sql);
  if (!path.empty()) s.text(1, path);
  int result;
  while ((result = s.step()) == SQLITE_ROW) {
    Event event;
    event.time = static_cast<time_t>(s.integer(0));
    event.user = s.column(1);
    event.action = s.column(2);
    event.path = s.column(3);
    event.detail = s.column(4);
    out.push_back(event);
  }
  return result == SQLITE_DONE || fail();
}

bool SiteDatabase::moveEvents(const std::string& from, const std::string& to) {
  Statement s(db, "UPDATE events SET path = ? WHERE path = ?");
  return s.text(1, to).text(2, from).run() || fail();
}
