#include "cli/ZvcRecords.h"

#include <git2.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace {

// How long a command waits for another zvc in the same work directory to
// finish writing before it gives up.
constexpr int busyWaitMilliseconds = 5000;

const char* const schema =
    "CREATE TABLE IF NOT EXISTS documents ("
    " path TEXT PRIMARY KEY,"
    " version TEXT NOT NULL,"
    " hash TEXT NOT NULL,"
    " size INTEGER NOT NULL,"
    " time INTEGER NOT NULL,"
    " locked INTEGER NOT NULL,"
    " conflict INTEGER NOT NULL DEFAULT 0)";

std::string column(sqlite3_stmt* row, int index) {
  const unsigned char* text = sqlite3_column_text(row, index);
  return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The records with the columns recordOf() reads, in its order.
const std::string selectRecords =
    "SELECT path, version, hash, size, time, locked, conflict FROM documents";

ZvcRecord recordOf(sqlite3_stmt* row) {
  ZvcRecord r;
  r.path = column(row, 0);
  r.version = column(row, 1);
  r.hash = column(row, 2);
  r.size = sqlite3_column_int64(row, 3);
  r.time = sqlite3_column_int64(row, 4);
  r.locked = sqlite3_column_int(row, 5) != 0;
  r.conflict = sqlite3_column_int(row, 6) != 0;
  return r;
}

// One prepared statement, finalized however the caller leaves.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &row, nullptr); }
  ~Statement() { sqlite3_finalize(row); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return row; }

 private:
  sqlite3_stmt* row = nullptr;
};

}  // namespace

std::string contentHash(const std::string& bytes) {
  // libgit2 sets its hash functions up once per process.
  struct Library {
    Library() { git_libgit2_init(); }
    ~Library() { git_libgit2_shutdown(); }
  };
  static Library library;
  git_oid id;
  if (git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return "";
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &id);
  return hex;
}

bool readLocalFile(const std::string& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.is_open() && !in.bad()) return true;
  error = "cannot read " + path + (errno != 0 ? std::string(": ") + std::strerror(errno) : "");
  return false;
}

bool inspectLocalFile(const std::string& path, ZvcLocalFile& out, std::string& error) {
  out = ZvcLocalFile();
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  if (!readLocalFile(path, text, error)) return false;
  out.exists = true;
  out.size = static_cast<long long>(text.size());
  out.hash = contentHash(text);
  return true;
}

ZvcRecords::ZvcRecords(std::string workDir) : file(std::move(workDir) + "/" + zvcRecordsName) {}

ZvcRecords::~ZvcRecords() { sqlite3_close(db); }

bool ZvcRecords::fail(const std::string& what) {
  why = what + " " + file + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  return false;
}

bool ZvcRecords::open(bool create) {
  if (db != nullptr) return true;
  if (!create) {
    struct stat info;
    if (stat(file.c_str(), &info) != 0 && errno == ENOENT) return true;
  }
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    fail("cannot open");
    sqlite3_close(db);
    db = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db, busyWaitMilliseconds);
  int version = 0;
  {
    Statement read(db, "PRAGMA user_version");
    if (read.get() == nullptr || sqlite3_step(read.get()) != SQLITE_ROW) return fail("cannot read");
    version = sqlite3_column_int(read.get(), 0);
  }
  if (version > schemaVersion) {
    why = file + " was written by a newer zvc (records version " + std::to_string(version) +
          "; this zvc knows " + std::to_string(schemaVersion) + ")";
    return false;
  }
  if (version < schemaVersion) {
    std::string setup = std::string("BEGIN IMMEDIATE; ") + schema +
                        "; PRAGMA user_version = " + std::to_string(schemaVersion) + "; COMMIT;";
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return fail("cannot set up");
    }
  }
  return true;
}

bool ZvcRecords::find(const std::string& path, std::optional<ZvcRecord>& out) {
  out.reset();
  if (!open(false)) return false;
  if (db == nullptr) return true;
  Statement query(db, (selectRecords + " WHERE path = ?").c_str());
  if (query.get() == nullptr) return fail("cannot read");
  sqlite3_bind_text(query.get(), 1, path.c_str(), -1, SQLITE_TRANSIENT);
  int step = sqlite3_step(query.get());
  if (step == SQLITE_ROW) {
    out = recordOf(query.get());
    return true;
  }
  return step == SQLITE_DONE || fail("cannot read");
}

bool ZvcRecords::all(std::vector<ZvcRecord>& out) {
  out.clear();
  if (!open(false)) return false;
  if (db == nullptr) return true;
  Statement query(db, (selectRecords + " ORDER BY path").c_str());
  if (query.get() == nullptr) return fail("cannot read");
  int step;
  while ((step = sqlite3_step(query.get())) == SQLITE_ROW) out.push_back(recordOf(query.get()));
  return step == SQLITE_DONE || fail("cannot read");
}

bool ZvcRecords::store(const ZvcRecord& record) {
  if (!open(true)) return false;
  Statement write(db,
                  "INSERT OR REPLACE INTO documents (path, version, hash, size, time, locked, "
                  "conflict) VALUES (?, ?, ?, ?, ?, ?, ?)");
  if (write.get() == nullptr) return fail("cannot write");
  sqlite3_bind_text(write.get(), 1, record.path.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(write.get(), 2, record.version.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(write.get(), 3, record.hash.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(write.get(), 4, record.size);
  sqlite3_bind_int64(write.get(), 5, record.time);
  sqlite3_bind_int(write.get(), 6, record.locked ? 1 : 0);
  sqlite3_bind_int(write.get(), 7, record.conflict ? 1 : 0);
  return sqlite3_step(write.get()) == SQLITE_DONE || fail("cannot write");
}

bool ZvcRecords::forget(const std::string& path) {
  if (!open(false)) return false;
  if (db == nullptr) return true;
  Statement remove(db, "DELETE FROM documents WHERE path = ?");
  if (remove.get() == nullptr) return fail("cannot write");
  sqlite3_bind_text(remove.get(), 1, path.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(remove.get()) == SQLITE_DONE || fail("cannot write");
}

bool ZvcRecords::setLocked(const std::string& path, bool locked) {
  if (!open(false)) return false;
  if (db == nullptr) return true;
  Statement update(db, "UPDATE documents SET locked = ? WHERE path = ?");
  if (update.get() == nullptr) return fail("cannot write");
  sqlite3_bind_int(update.get(), 1, locked ? 1 : 0);
  sqlite3_bind_text(update.get(), 2, path.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(update.get()) == SQLITE_DONE || fail("cannot write");
}
