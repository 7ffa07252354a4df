/*
 * Keeps a site's documents, versions, blobs, locks, events, settings and record of changes in
 * PostgreSQL tables, every row keyed by the site's id so one database can hold many sites. Every
 * query goes through run, which gets its connection from connection(); connecting happens at first
 * use and brings the schema up to date and looks up the site id by name. beginWrite, commitWrite
 * and rollbackWrite bracket a transaction and share the `writing` flag with run and connection, so
 * a connection lost mid-write fails the write instead of reconnecting outside it. change records
 * each change in changes and change_paths as well as in per-document versions, and changeLog reads
 * that record back as a ChangeSource. createFilled makes the database rows in one transaction and
 * writes the site file only after they commit.
 */
#include "server/store/PgStore.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "server/base/LazyLibrary.h"
#include "server/store/Site.h"
#include "server/store/SiteSettings.h"

namespace {

// libpq, opened on the first use of a site kept in PostgreSQL: the many
// libraries it brings (Kerberos, LDAP, OpenSSL) are mapped by no request of
// an embedded site.
// clang-format off
#define ZV_PQ_FUNCTIONS(X) \
  X(PQclear) X(PQconnectdb) X(PQconninfoFree) X(PQconninfoParse) X(PQerrorMessage) X(PQexec) \
  X(PQexecParams) X(PQfinish) X(PQfreemem) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) \
  X(PQntuples) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus) \
  X(PQsetNoticeProcessor) X(PQstatus) X(PQtransactionStatus) X(PQunescapeBytea)
// clang-format on

ZV_LAZY_LIBRARY(Pq, pq, ZV_PQ_FUNCTIONS, ZV_LIBPQ_SONAME, "libpq")

constexpr mode_t privateFolder = 0700;
// Mode of the site file createFilled writes, readable by its owner only; the file carries the
// connection string.
constexpr mode_t privateFile = 0600;
// Serialises two programs bringing one database's schema up to date; held
// for that transaction only.
constexpr const char* migrationLockKey = "7959737127001";
// Blobs check() reads at once.
constexpr const char* checkBatch = "64";

// Each step takes the schema from its index to the next version; a step is
// never changed once released, a new one is added.
const std::vector<std::vector<const char*>> migrations = {
    {
        "CREATE TABLE sites (id bigserial PRIMARY KEY, name text NOT NULL UNIQUE,"
        " last_change bigint NOT NULL DEFAULT 0)",
        "CREATE TABLE blobs (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " id text NOT NULL, size bigint NOT NULL, content bytea NOT NULL,"
        " PRIMARY KEY (site_id, id))",
        "CREATE TABLE changes (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " id bigint NOT NULL, time bigint NOT NULL, author text NOT NULL, message bytea NOT NULL,"
        " PRIMARY KEY (site_id, id))",
        // What a change did to each path: the blob and mode it wrote there,
        // or nulls for a removal; enough to make the change again elsewhere.
        "CREATE TABLE change_paths (site_id bigint NOT NULL, change_id bigint NOT NULL,"
        " path bytea NOT NULL, blob text, mode integer, PRIMARY KEY (site_id, change_id, path),"
        " FOREIGN KEY (site_id, change_id) REFERENCES changes(site_id, id) ON DELETE CASCADE)",
        // A removed document keeps its versions with a null path.
        "CREATE TABLE documents (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " id bigserial, path bytea, head integer NOT NULL,"
        " PRIMARY KEY (site_id, id), UNIQUE (site_id, path))",
        "CREATE TABLE versions (site_id bigint NOT NULL, document_id bigint NOT NULL,"
        " number integer NOT NULL, change_id bigint NOT NULL, blob text NOT NULL,"
        " size bigint NOT NULL, mode integer NOT NULL, time bigint NOT NULL,"
        " author text NOT NULL, message bytea NOT NULL,"
        " PRIMARY KEY (site_id, document_id, number),"
        " FOREIGN KEY (site_id, document_id) REFERENCES documents(site_id, id) ON DELETE CASCADE,"
        " FOREIGN KEY (site_id, change_id) REFERENCES changes(site_id, id),"
        " FOREIGN KEY (site_id, blob) REFERENCES blobs(site_id, id))",
        "CREATE TABLE locks (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " path bytea NOT NULL, holder text NOT NULL, since bigint NOT NULL,"
        " PRIMARY KEY (site_id, path))",
        "CREATE TABLE lost_locks (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " id bigserial, path bytea NOT NULL, holder text NOT NULL,"
        " by_user text NOT NULL, time bigint NOT NULL, how text NOT NULL,"
        " PRIMARY KEY (site_id, id), UNIQUE (site_id, path, holder))",
        "CREATE TABLE events (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " id bigserial, time bigint NOT NULL, user_name text NOT NULL, action text NOT NULL,"
        " path bytea NOT NULL, detail bytea NOT NULL, PRIMARY KEY (site_id, id))",
        "CREATE INDEX events_by_path ON events (site_id, path, id)",
        "CREATE TABLE settings (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " name text NOT NULL, value bytea NOT NULL, PRIMARY KEY (site_id, name))",
        "CREATE TABLE state (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " name text NOT NULL, value bytea NOT NULL, PRIMARY KEY (site_id, name))",
        "CREATE TABLE links (site_id bigint NOT NULL REFERENCES sites(id) ON DELETE CASCADE,"
        " source bytea NOT NULL, target bytea NOT NULL,"
        " PRIMARY KEY (site_id, source, target))",
    },
};

// The eight columns Rows::version reads, in its order: the number at the column it is given, then
// change id, blob, size, mode, time, author and message in the seven after it.
const char* const versionColumns =
    "v.number, v.change_id, v.blob, v.size, v.mode, v.time, v.author, v.message";
// Pairs each document with the version its head names; $1 must be the site id, and callers append
// further conditions beginning with AND.
const char* const headJoin =
    " FROM documents d JOIN versions v ON v.site_id = d.site_id AND v.document_id = d.id"
    " AND v.number = d.head WHERE d.site_id = $1";

// SQLSTATE classes that mean the server went away or is not there yet.
bool connectionLost(const char* state) {
  // No SQLSTATE (as with a null result) is not counted here; run catches that case through
  // CONNECTION_BAD. Class 08 covers connection failures, and the three 57P codes cover a server
  // that is shutting down or not yet accepting connections.
  if (state == nullptr) return false;
  return strncmp(state, "08", 2) == 0 || strcmp(state, "57P01") == 0 ||
         strcmp(state, "57P02") == 0 || strcmp(state, "57P03") == 0;
}

// libpq's messages end in a line feed; trailing line feeds and spaces are dropped so a message
// fits into one line of `why`. Null gives an empty text.
std::string trimmed(const char* text) {
  std::string out = text != nullptr ? text : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The smallest text after every text that starts with `prefix` ("a/" -> "a0").
std::string prefixEnd(const std::string& prefix) {
  // Raises the last byte by one, so every text starting with the prefix lies in the range [prefix,
  // end): "a/b" and "a/c/d" do, while "a0" and "ab" do not. The prefix must not be empty.
  std::string end = prefix;
  end.back() = static_cast<char>(end.back() + 1);
  return end;
}

// Only whether any execute bit is set counts: two modes without one agree, and a mode with 0111
// bits set does not agree with one without.
bool sameExecutable(unsigned a, unsigned b) { return ((a & 0111) != 0) == ((b & 0111) != 0); }

}  // namespace

// Owns one PGresult and clears it when destroyed; it can be moved but not copied, so a result is
// cleared by one owner only.
class PgStore::Rows {
 public:
  explicit Rows(PGresult* result) : result(result) {}
  ~Rows() { pq().PQclear(result); }
  Rows(Rows&& other) noexcept : result(other.result) { other.result = nullptr; }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  ExecStatusType status() const { return pq().PQresultStatus(result); }
  int count() const { return pq().PQntuples(result); }
  // Copies PQgetlength bytes rather than stopping at a zero byte, so a result in binary format (as
  // blob() asks for) keeps its bytes whole.
  std::string text(int row, int column) const {
    return std::string(pq().PQgetvalue(result, row, column),
                       static_cast<size_t>(pq().PQgetlength(result, row, column)));
  }
  // Parses the column's text form with atoll; text that is not a number gives 0.
  long long number(int row, int column) const {
    return std::atoll(pq().PQgetvalue(result, row, column));
  }
  // A bytea column, read in text form ("\\x" and hex digits).
  std::string bytes(int row, int column) const {
    // Decodes the hex text form PostgreSQL sends for bytea; the buffer libpq allocates is copied
    // into the returned string and freed with PQfreemem.
    size_t length = 0;
    unsigned char* raw = pq().PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(pq().PQgetvalue(result, row, column)), &length);
    // The throw happens before anything is allocated that would need freeing.
    if (raw == nullptr) throw StoreError("the site's database sent bytes that do not decode");
    std::string out(reinterpret_cast<const char*>(raw), length);
    pq().PQfreemem(raw);
    return out;
  }
  PGresult* get() const { return result; }
  // Reads the eight versionColumns starting at `column`: documents() passes 1 because its column 0
  // holds the path, the other callers pass 0.
  StoreVersion version(int row, int column) const {
    StoreVersion v;
    v.number = static_cast<unsigned>(number(row, column));
    v.commit = text(row, column + 1);
    v.blob = text(row, column + 2);
    v.size = static_cast<uint64_t>(number(row, column + 3));
    v.mode = static_cast<unsigned>(number(row, column + 4));
    v.time = static_cast<time_t>(number(row, column + 5));
    v.user = text(row, column + 6);
    v.message = bytes(row, column + 7);
    return v;
  }

 private:
  // Null after the Rows has been moved from.
  PGresult* result;
};

// Makes no connection; the first query does, through connection().
PgStore::PgStore(std::string dir, std::string connection, std::string name)
    : root(std::move(dir)), conninfo(std::move(connection)), siteName(std::move(name)) {}

PgStore::~PgStore() {
  if (conn != nullptr) pq().PQfinish(conn);
}

// A folder is a site of this store when it holds siteFile as a regular file; what the file says is
// read only by open.
bool PgStore::isSite(const std::string& dir) {
  struct stat status;
  return stat((dir + siteFile).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Checks a connection string before it goes into a site file, without connecting: it must be a
// single line and parse as a PostgreSQL connection string, and it must not carry a password.
bool PgStore::checkConnection(const std::string& connection, std::string& why) {
  // The site file is made of key=value lines, so a line break inside the value would split it and
  // the part after the break would be read as another key.
  if (connection.find_first_of("\r\n") != std::string::npos) {
    why = "a connection string is one line";
    return false;
  }
  // A nonempty failure means libpq could not be loaded, and none of its functions can be called.
  if (!pq().failure.empty()) {
    why = pq().failure;
    return false;
  }
  char* error = nullptr;
  // PQconninfoParse only parses the text; on failure `error` holds the reason, or stays null when
  // memory ran out.
  PQconninfoOption* options = pq().PQconninfoParse(connection.c_str(), &error);
  if (options == nullptr) {
    why = "not a PostgreSQL connection string: " +
          (error != nullptr ? trimmed(error) : std::string("out of memory"));
    pq().PQfreemem(error);
    return false;
  }
  bool password = false;
  // The option array ends at a null keyword; a password option given with an empty value counts as
  // no password.
  for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    if (strcmp(option->keyword, "password") == 0 && option->val != nullptr && *option->val)
      password = true;
  }
  pq().PQconninfoFree(options);
  if (password) {
    why =
        "the connection string carries a password; give it through ~/.pgpass or PGPASSFILE "
        "instead, so it is in no site file";
    return false;
  }
  return true;
}

// Returns the open connection if it is still good, otherwise makes a new one; each new connection
// is migrated before use and, unless siteId is already known, looks the site up by name.
pg_conn* PgStore::connection() {
  if (conn != nullptr && pq().PQstatus(conn) == CONNECTION_OK) return conn;
  // A connection in a bad state is finished first so the new one replaces it.
  if (conn != nullptr) {
    pq().PQfinish(conn);
    conn = nullptr;
  }
  // The transaction ended with the old connection; carrying on over a new one would run the rest
  // of the write outside any transaction.
  if (writing) throw StoreUnavailable("the connection to the site's database broke during a write");
  if (!pq().failure.empty()) throw StoreError(pq().failure);
  conn = pq().PQconnectdb(conninfo.c_str());
  if (pq().PQstatus(conn) != CONNECTION_OK) {
    std::string why = "connecting to the site's database: " + trimmed(pq().PQerrorMessage(conn));
    pq().PQfinish(conn);
    conn = nullptr;
    throw StoreUnavailable(why);
  }
  // Notices, such as those CREATE TABLE IF NOT EXISTS raises, are discarded instead of going to
  // libpq's default handler.
  pq().PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // migrate runs its statements through run, which calls connection() again; conn is already set
  // and good, so that inner call returns at once.
  migrate();
  // beginNewSite sets siteId to "0" before connecting, so this lookup is skipped while the site's
  // row does not exist yet.
  if (siteId.empty()) {
    Rows found = run("SELECT id FROM sites WHERE name = $1", {{siteName}});
    if (found.count() == 0) throw StoreError("the database holds no site " + siteName);
    siteId = found.text(0, 0);
  }
  return conn;
}

// Sends one statement with its parameters, each as text or, where a Param is binary, as raw bytes;
// results come back as text unless binaryResult is set. It returns the rows on success and
// otherwise throws: StoreUnavailable when the connection is lost, StoreError for any other
// failure.
PgStore::Rows PgStore::run(const char* sql, const std::vector<Param>& params, bool binaryResult) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& param : params) {
    // The pointers go into the Params, which outlive the call.
    values.push_back(param.value.data());
    lengths.push_back(static_cast<int>(param.value.size()));
    formats.push_back(param.binary ? 1 : 0);
  }
  // A statement outside a transaction changes nothing when it fails, so one
  // that finds the connection gone (the server restarted since the last
  // request) is tried once more on a new one.
  for (int attempt = 0;; ++attempt) {
    // connection() may throw StoreUnavailable itself, for instance when the server cannot be
    // reached.
    PGconn* c = connection();
    Rows rows(pq().PQexecParams(c, sql, static_cast<int>(params.size()), nullptr, values.data(),
                                lengths.data(), formats.data(), binaryResult ? 1 : 0));
    ExecStatusType status = rows.status();
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return rows;
    // A null result gives a null state, which connectionLost treats as not lost.
    const char* state = pq().PQresultErrorField(rows.get(), PG_DIAG_SQLSTATE);
    // A null result carries no message of its own, so the connection's message is used.
    std::string why = trimmed(rows.get() != nullptr ? pq().PQresultErrorMessage(rows.get())
                                                    : pq().PQerrorMessage(c));
    if (pq().PQstatus(c) == CONNECTION_BAD || connectionLost(state)) {
      // c and conn are the same connection; clearing conn makes the next connection() reconnect.
      pq().PQfinish(conn);
      conn = nullptr;
      // Only the first failure of a statement outside a write is retried; inside a write the open
      // transaction went with the connection.
      if (!writing && attempt == 0) continue;
      throw StoreUnavailable("the site's database: " + why);
    }
    throw StoreError("the site's database: " + why);
  }
}

// Brings the database's schema up to schemaVersion in one transaction. It sets `writing` so that a
// lost connection partway through is not retried outside that transaction, and it restores the
// caller's value of the flag on every path out.
void PgStore::migrate() {
  bool wasWriting = writing;
  writing = true;
  try {
    run("BEGIN", {});
    // The advisory lock is held until COMMIT or ROLLBACK; a second program starting at the same
    // time waits here, then reads the version the first one wrote and has nothing left to do.
    run("SELECT pg_advisory_xact_lock($1)", {{migrationLockKey}});
    // zv_schema holds at most one row, the version the schema has reached.
    run("CREATE TABLE IF NOT EXISTS zv_schema (version integer NOT NULL)", {});
    Rows found = run("SELECT version FROM zv_schema", {});
    // No row means a database this code has not touched: version 0, so every step runs.
    int have = found.count() > 0 ? static_cast<int>(found.number(0, 0)) : 0;
    // A schema newer than this program knows is refused rather than used with tables it may not
    // understand.
    if (have > schemaVersion)
      throw StoreError("the site's database has schema version " + std::to_string(have) +
                       ", newer than this zvsite's " + std::to_string(schemaVersion));
    // migrations[step] takes version step to step + 1: with have = 0 and a schemaVersion of 1,
    // only migrations[0] runs.
    for (int step = have; step < schemaVersion; ++step) {
      for (const char* statement : migrations[static_cast<size_t>(step)]) run(statement, {});
    }
    // The first migration inserts the row; later ones update it, and a database already up to date
    // is left unchanged.
    if (found.count() == 0)
      run("INSERT INTO zv_schema (version) VALUES ($1)", {{std::to_string(schemaVersion)}});
    else if (have != schemaVersion)
      run("UPDATE zv_schema SET version = $1", {{std::to_string(schemaVersion)}});
    run("COMMIT", {});
  } catch (...) {
    // rollbackWrite clears `writing`; the caller's value is then put back before the failure goes
    // on to it.
    rollbackWrite();
    writing = wasWriting;
    throw;
  }
  writing = wasWriting;
}

// Reads the site file's key=value lines. Lines without '=' are skipped, a key given twice keeps
// its last value, and everything after the first '=' is the value, so a connection string may
// contain '=' itself.
std::unique_ptr<PgStore> PgStore::open(const std::string& dir, std::string& why) {
  std::ifstream file(dir + siteFile);
  if (!file) {
    why = dir + " holds no site";
    return nullptr;
  }
  std::string line, store, connection, name;
  while (std::getline(file, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "store") store = value;
    if (key == "connection") connection = value;
    if (key == "site") name = value;
  }
  // The file must name this store and a site; an empty connection string is left for
  // checkConnection to judge.
  if (store != storeName || name.empty()) {
    why = dir + siteFile + " names no " + storeName + " site";
    return nullptr;
  }
  // The connection string in the file must meet the same rules as one given at creation, so a
  // password written into the file later is refused here.
  if (!checkConnection(connection, why)) {
    why = dir + siteFile + ": " + why;
    return nullptr;
  }
  // The database is reached at the first request, so a front-end started
  // while it is down serves as soon as it is back.
  return std::unique_ptr<PgStore>(new PgStore(dir, connection, name));
}

// Opens the write transaction and inserts the site's row inside it. On success the transaction
// stays open with `writing` set, and the caller must commit or roll it back.
bool PgStore::beginNewSite(const std::string& name, std::string& why) {
  // Creating the site's row is part of the first write: a failure leaves
  // no site behind in the database either. Until the row is made the id
  // is a placeholder, so connecting does not look the site up.
  siteId = "0";
  connection();
  run("BEGIN", {});
  writing = true;
  // With ON CONFLICT DO NOTHING a taken name yields no returned row instead of an error, so it can
  // be reported as such.
  Rows made = run("INSERT INTO sites (name) VALUES ($1) ON CONFLICT (name) DO NOTHING RETURNING id",
                  {{name}});
  if (made.count() == 0) {
    why = "the database holds a site named " + name + " already";
    rollbackWrite();
    return false;
  }
  // From here on every query of this store uses the new row's id.
  siteId = made.text(0, 0);
  return true;
}

// Claims the folder, makes its private .zv folder, then creates the site in the database with a
// first change holding the site's settings and first page. On any failure the folder is handed
// back through abandonFolder with the `existed` that claimFolder reported.
bool PgStore::create(const std::string& dir, const std::string& connection, const std::string& name,
                     const std::string& author, std::string& why) {
  bool existed = false;
  if (!Site::claimFolder(dir, existed, why)) return false;
  std::error_code error;
  std::filesystem::create_directories(dir + "/.zv", error);
  if (error) {
    why = "making " + dir + "/.zv: " + error.message();
    Site::abandonFolder(dir, existed);
    return false;
  }
  // Only the owner may enter .zv.
  chmod((dir + "/.zv").c_str(), privateFolder);
  // Runs inside the transaction beginNewSite opened, so the settings and the first page are
  // committed, or rolled back, together with the site's row.
  auto firstChange = [&](SiteStore& store, std::string& failure) {
    store.setSetting("name", name);
    store.setSetting("homepages", std::string("/") + Site::firstPage());
    store.setSetting("lock-expiry", "0");
    std::string content = Site::firstPageContent(name);
    Edit edit;
    edit.path = Site::firstPage();
    edit.content = content;
    bool conflict = false;
    // The mode map gives the first page Site::defaultMode explicitly rather than leaving change to
    // choose it.
    return store.change({edit}, author, time(nullptr), "Create the site " + name,
                        {{edit.path, Site::defaultMode}}, conflict, failure);
  };
  if (createFilled(dir, connection, name, firstChange, why)) return true;
  Site::abandonFolder(dir, existed);
  return false;
}

// Opens a transaction for a write; one store object takes one write at a time and throws if a
// write is already open.
void PgStore::beginWrite() {
  if (writing) throw StoreError("a write of the site is under way already");
  // BEGIN is sent before `writing` is set, so run may still retry it on a new connection.
  run("BEGIN", {});
  writing = true;
  try {
    // Writers of one site take turns on its row; the lock goes with the
    // transaction, whether it commits, rolls back or loses its connection.
    run("SELECT id FROM sites WHERE id = $1 FOR UPDATE", {{siteId}});
  } catch (...) {
    // The transaction is rolled back and `writing` cleared before the failure reaches the caller.
    rollbackWrite();
    throw;
  }
}

// A COMMIT that fails leaves nothing committed; rollbackWrite then clears `writing` and ends any
// transaction still open on a live connection.
void PgStore::commitWrite() {
  try {
    run("COMMIT", {});
  } catch (...) {
    rollbackWrite();
    throw;
  }
  writing = false;
}

// Usable in catch blocks because it throws nothing. ROLLBACK is sent only while a transaction is
// open on a good connection, since a lost connection's transaction has ended on the server
// already; its result is discarded.
void PgStore::rollbackWrite() noexcept {
  writing = false;
  if (conn != nullptr && pq().PQstatus(conn) == CONNECTION_OK &&
      pq().PQtransactionStatus(conn) != PQTRANS_IDLE)
    pq().PQclear(pq().PQexec(conn, "ROLLBACK"));
}

// Values are stored as bytea and decoded with bytes(); an unknown name gives `fallback`.
std::string PgStore::setting(const std::string& name, const std::string& fallback) {
  Rows rows =
      run("SELECT value FROM settings WHERE site_id = $1 AND name = $2", {{site()}, {name}});
  return rows.count() > 0 ? rows.bytes(0, 0) : fallback;
}

std::vector<std::pair<std::string, std::string>> PgStore::settings() {
  // COLLATE "C" sorts the names by their bytes, whatever the database's locale.
  Rows rows = run("SELECT name, value FROM settings WHERE site_id = $1 ORDER BY name COLLATE \"C\"",
                  {{site()}});
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < rows.count(); ++i) out.emplace_back(rows.text(i, 0), rows.bytes(i, 1));
  return out;
}

std::string PgStore::state(const std::string& name, const std::string& fallback) {
  Rows rows = run("SELECT value FROM state WHERE site_id = $1 AND name = $2", {{site()}, {name}});
  return rows.count() > 0 ? rows.bytes(0, 0) : fallback;
}

// Inserts the setting, or overwrites its value when the name is present already.
void PgStore::setSetting(const std::string& name, const std::string& value) {
  run("INSERT INTO settings (site_id, name, value) VALUES ($1, $2, $3)"
      " ON CONFLICT (site_id, name) DO UPDATE SET value = EXCLUDED.value",
      {{site()}, {name}, raw(value)});
}

void PgStore::setState(const std::string& name, const std::string& value) {
  run("INSERT INTO state (site_id, name, value) VALUES ($1, $2, $3)"
      " ON CONFLICT (site_id, name) DO UPDATE SET value = EXCLUDED.value",
      {{site()}, {name}, raw(value)});
}

// Adds `where` to a query on one path of the site, so `params` must hold the site id as $1, the
// path as $2 and any $3 that `where` uses. Removed documents have a null path and are never found.
std::optional<StoreVersion> PgStore::oneVersion(const char* where,
                                                const std::vector<Param>& params) {
  std::string sql = std::string("SELECT ") + versionColumns +
                    " FROM documents d JOIN versions v ON v.site_id = d.site_id"
                    " AND v.document_id = d.id WHERE d.site_id = $1 AND d.path = $2 AND " +
                    where;
  Rows rows = run(sql.c_str(), params);
  if (rows.count() == 0) return std::nullopt;
  return rows.version(0, 0);
}

std::optional<StoreVersion> PgStore::head(const std::string& path) {
  return oneVersion("v.number = d.head", {{site()}, raw(path)});
}

std::optional<StoreVersion> PgStore::version(const std::string& path, unsigned number) {
  return oneVersion("v.number = $3", {{site()}, raw(path), {std::to_string(number)}});
}

// Every version of the document at `path`, newest first; an unknown or removed path gives none.
std::vector<StoreVersion> PgStore::versions(const std::string& path) {
  std::string sql = std::string("SELECT ") + versionColumns +
                    " FROM documents d JOIN versions v ON v.site_id = d.site_id"
                    " AND v.document_id = d.id WHERE d.site_id = $1 AND d.path = $2"
                    " ORDER BY v.number DESC";
  Rows rows = run(sql.c_str(), {{site()}, raw(path)});
  std::vector<StoreVersion> out;
  for (int i = 0; i < rows.count(); ++i) out.push_back(rows.version(i, 0));
  return out;
}

// With a prefix, only paths in [prefix, prefixEnd(prefix)) are listed: "a/" lists "a/b" and
// "a/c/d" but not "ab". An empty prefix lists every document that has a path, removed documents
// left out.
std::vector<std::pair<std::string, StoreVersion>> PgStore::documents(const std::string& prefix) {
  std::string sql =
      std::string("SELECT d.path, ") + versionColumns + headJoin + " AND d.path IS NOT NULL";
  std::vector<Param> params{{site()}};
  if (!prefix.empty()) {
    sql += " AND d.path >= $2 AND d.path < $3";
    params.push_back(raw(prefix));
    params.push_back(raw(prefixEnd(prefix)));
  }
  sql += " ORDER BY d.path";
  Rows rows = run(sql.c_str(), params);
  std::vector<std::pair<std::string, StoreVersion>> out;
  for (int i = 0; i < rows.count(); ++i) out.emplace_back(rows.bytes(i, 0), rows.version(i, 1));
  return out;
}

// No rows stand for folders: a folder exists while any document has a path beginning with it and a
// slash.
bool PgStore::folderExists(const std::string& folder) {
  std::string prefix = folder + "/";
  return run("SELECT 1 FROM documents WHERE site_id = $1 AND path >= $2 AND path < $3 LIMIT 1",
             {{site()}, raw(prefix), raw(prefixEnd(prefix))})
             .count() > 0;
}

// Asks for a binary result, so the content arrives as raw bytes and is read with text() rather
// than decoded with bytes().
std::string PgStore::blob(const std::string& id) {
  Rows rows =
      run("SELECT content FROM blobs WHERE site_id = $1 AND id = $2", {{site()}, {id}}, true);
  if (rows.count() == 0) throw StoreError("the site's database has no blob " + id);
  return rows.text(0, 0);
}

std::optional<StoreLock> PgStore::lock(const std::string& path) {
  Rows rows = run("SELECT holder, since FROM locks WHERE site_id = $1 AND path = $2",
                  {{site()}, raw(path)});
  if (rows.count() == 0) return std::nullopt;
  return StoreLock{rows.text(0, 0), static_cast<time_t>(rows.number(0, 1))};
}

std::vector<std::pair<std::string, StoreLock>> PgStore::locks() {
  Rows rows =
      run("SELECT path, holder, since FROM locks WHERE site_id = $1 ORDER BY path", {{site()}});
  std::vector<std::pair<std::string, StoreLock>> out;
  for (int i = 0; i < rows.count(); ++i)
    out.emplace_back(rows.bytes(i, 0),
                     StoreLock{rows.text(i, 1), static_cast<time_t>(rows.number(i, 2))});
  return out;
}

// Takes the lock for `lock.holder`, replacing any holder and time already recorded for the path.
void PgStore::setLock(const std::string& path, const Lock& lock) {
  run("INSERT INTO locks (site_id, path, holder, since) VALUES ($1, $2, $3, $4)"
      " ON CONFLICT (site_id, path) DO UPDATE SET holder = EXCLUDED.holder, since = EXCLUDED.since",
      {{site()}, raw(path), {lock.holder}, {std::to_string(lock.since)}});
}

void PgStore::dropLock(const std::string& path) {
  run("DELETE FROM locks WHERE site_id = $1 AND path = $2", {{site()}, raw(path)});
}

std::vector<StoreLostLock> PgStore::lostLocks(const std::string& path) {
  Rows rows =
      run("SELECT holder, by_user, time, how FROM lost_locks WHERE site_id = $1 AND path = $2"
          " ORDER BY id DESC",
          {{site()}, raw(path)});
  std::vector<StoreLostLock> out;
  for (int i = 0; i < rows.count(); ++i)
    out.push_back({rows.text(i, 0), rows.text(i, 1), static_cast<time_t>(rows.number(i, 2)),
                   rows.text(i, 3)});
  return out;
}

std::optional<StoreLostLock> PgStore::lostLock(const std::string& path, const std::string& holder) {
  Rows rows =
      run("SELECT holder, by_user, time, how FROM lost_locks WHERE site_id = $1 AND path = $2"
          " AND holder = $3",
          {{site()}, raw(path), {holder}});
  if (rows.count() == 0) return std::nullopt;
  return StoreLostLock{rows.text(0, 0), rows.text(0, 1), static_cast<time_t>(rows.number(0, 2)),
                       rows.text(0, 3)};
}

// lost_locks allows one row per path and holder, so the older record is removed first; the new row
// gets a new id and lostLocks then lists it first.
void PgStore::addLostLock(const std::string& path, const LostLock& lost) {
  clearLostLock(path, lost.holder);
  run("INSERT INTO lost_locks (site_id, path, holder, by_user, time, how)"
      " VALUES ($1, $2, $3, $4, $5, $6)",
      {{site()}, raw(path), {lost.holder}, {lost.by}, {std::to_string(lost.time)}, {lost.how}});
}

void PgStore::clearLostLock(const std::string& path, const std::string& holder) {
  run("DELETE FROM lost_locks WHERE site_id = $1 AND path = $2 AND holder = $3",
      {{site()}, raw(path), {holder}});
}

void PgStore::addEvent(const Event& event) {
  run("INSERT INTO events (site_id, time, user_name, action, path, detail)"
      " VALUES ($1, $2, $3, $4, $5, $6)",
      {{site()},
       {std::to_string(event.time)},
       {event.user},
       {event.action},
       raw(event.path),
       raw(event.detail)});
}

// An empty path lists the events of the whole site, newest first.
std::vector<StoreEvent> PgStore::events(const std::string& path) {
  std::vector<Param> params{{site()}};
  std::string sql = "SELECT time, user_name, action, path, detail FROM events WHERE site_id = $1";
  if (!path.empty()) {
    sql += " AND path = $2";
    params.push_back(raw(path));
  }
  sql += " ORDER BY id DESC";
  Rows rows = run(sql.c_str(), params);
  std::vector<StoreEvent> out;
  for (int i = 0; i < rows.count(); ++i)
    out.push_back({static_cast<time_t>(rows.number(i, 0)), rows.text(i, 1), rows.text(i, 2),
                   rows.bytes(i, 3), rows.bytes(i, 4)});
  return out;
}

// The newest `count` changes, by id descending; each change's paths are read with a query of their
// own, sorted by path.
std::vector<StoreChange> PgStore::recentChanges(size_t count) {
  Rows rows = run(
      "SELECT id, author, message, time FROM changes WHERE site_id = $1 ORDER BY id DESC LIMIT $2",
      {{site()}, {std::to_string(count)}});
  std::vector<StoreChange> out;
  for (int i = 0; i < rows.count(); ++i) {
    // The time is read from column 3 though the query lists it last.
    StoreChange change{rows.text(i, 0),
                       rows.text(i, 1),
                       rows.bytes(i, 2),
                       static_cast<time_t>(rows.number(i, 3)),
                       {}};
    Rows paths =
        run("SELECT path FROM change_paths WHERE site_id = $1 AND change_id = $2 ORDER BY path",
            {{site()}, {change.id}});
    for (int j = 0; j < paths.count(); ++j) change.paths.push_back(paths.bytes(j, 0));
    out.push_back(std::move(change));
  }
  return out;
}

std::optional<StoreChange> PgStore::lastChange() {
  std::vector<StoreChange> last = recentChanges(1);
  if (last.empty()) return std::nullopt;
  return last.front();
}

// Changes the mode of the head version in place: no new version or change is made, and a path with
// no document changes nothing.
void PgStore::setMode(const std::string& path, unsigned mode) {
  run("UPDATE versions v SET mode = $3 FROM documents d WHERE d.site_id = $1 AND d.path = $2"
      " AND v.site_id = d.site_id AND v.document_id = d.id AND v.number = d.head",
      {{site()}, raw(path), {std::to_string(mode)}});
}

// Applies the edits as one change. The removals and any document–folder clash are checked before
// anything is written; a clash sets `conflict`, a removal of a missing document only sets `why`.
// After that the change's row, its versions and its change_paths are written by many statements
// that depend on one another; createFilled runs this inside the transaction beginNewSite opened.
bool PgStore::change(const std::vector<Edit>& edits, const std::string& author, time_t when,
                     const std::string& message, const std::map<std::string, unsigned>& modes,
                     bool& conflict, std::string& why) {
  conflict = false;
  const std::string& id = site();
  std::vector<const Edit*> removed, written;
  // Paths removed in this change, which then stand in the way of no folder.
  std::set<std::string> going;
  for (const Edit& edit : edits) {
    (edit.remove ? removed : written).push_back(&edit);
    if (edit.remove) going.insert(edit.path);
  }
  for (const Edit* edit : removed) {
    if (!head(edit->path)) {
      why = "no document /" + edit->path + " to remove";
      return false;
    }
  }
  // A document may not stand where a folder is needed, nor a folder where
  // a document is written, once the removals are made.
  for (const Edit* edit : written) {
    // Each folder above a written path must not be a document: for "a/b/c" both "a" and "a/b" are
    // looked up.
    for (size_t slash = edit->path.find('/'); slash != std::string::npos;
         slash = edit->path.find('/', slash + 1)) {
      std::string folder = edit->path.substr(0, slash);
      if (!going.count(folder) && head(folder)) conflict = true;
    }
    // A document written at a path must not have documents below it, unless all of them are
    // removed in this change.
    for (const auto& [below, version] : documents(edit->path + "/")) {
      if (!going.count(below)) conflict = true;
    }
  }
  if (conflict) {
    why = "a document stands where a folder is needed";
    return false;
  }

  // A counter in the site's row numbers its changes 1, 2, 3 and so on; the update returns the new
  // value and holds the row's lock until the transaction ends.
  std::string changeId =
      run("UPDATE sites SET last_change = last_change + 1 WHERE id = $1 RETURNING last_change",
          {{id}})
          .text(0, 0);
  run("INSERT INTO changes (site_id, id, time, author, message) VALUES ($1, $2, $3, $4, $5)",
      {{id}, {changeId}, {std::to_string(when)}, {author}, raw(message)});
  // Each path once, in sorted order, even when two edits name it.
  std::set<std::string> paths;
  for (const Edit& edit : edits) paths.insert(edit.path);
  // The blob and mode each written path got; the rest were removed.
  std::map<std::string, std::pair<std::string, unsigned>> wrote;

  // Content brought by an edit is stored under its blob id, once per site because of ON CONFLICT,
  // and sent as bytes; an edit naming a blob instead must find it stored already, and its size is
  // read from there.
  auto blobOf = [&](const Edit& edit, uint64_t& size) {
    if (edit.blob.empty()) {
      std::string blobId = SiteStore::blobId(edit.content);
      size = edit.content.size();
      run("INSERT INTO blobs (site_id, id, size, content) VALUES ($1, $2, $3, $4)"
          " ON CONFLICT (site_id, id) DO NOTHING",
          {{id}, {blobId}, {std::to_string(size)}, {std::string(edit.content), true}});
      return blobId;
    }
    Rows found = run("SELECT size FROM blobs WHERE site_id = $1 AND id = $2", {{id}, {edit.blob}});
    if (found.count() == 0) throw StoreError("the site's database has no blob " + edit.blob);
    size = static_cast<uint64_t>(found.number(0, 0));
    return edit.blob;
  };
  // Adds the next version for one written edit. The mode comes from `modes` when the path is
  // listed there; otherwise the old head's mode is kept when it agrees with the edit on
  // executability, else the default or executable mode is taken. For example, an old mode with no
  // execute bit is kept for a non-executable edit but replaced by Site::executableMode for an
  // executable one.
  auto addVersion = [&](const Edit& edit) {
    uint64_t size = 0;
    std::string blobId = blobOf(edit, size);
    std::optional<StoreVersion> before = head(edit.path);
    unsigned fallback = edit.executable ? Site::executableMode : Site::defaultMode;
    auto asked = modes.find(edit.path);
    unsigned mode = asked != modes.end()                               ? asked->second
                    : before && sameExecutable(before->mode, fallback) ? before->mode
                                                                       : fallback;
    // Version numbers of one document go 1, 2, 3 and so on; head always names the newest.
    unsigned number = before ? before->number + 1 : 1;
    std::string documentId;
    if (before) {
      documentId = run("UPDATE documents SET head = $3 WHERE site_id = $1 AND path = $2"
                       " RETURNING id",
                       {{id}, raw(edit.path), {std::to_string(number)}})
                       .text(0, 0);
    } else {
      // A new document starts unlocked, whatever was held under its name.
      dropLock(edit.path);
      documentId = run("INSERT INTO documents (site_id, path, head) VALUES ($1, $2, 1)"
                       " RETURNING id",
                       {{id}, raw(edit.path)})
                       .text(0, 0);
    }
    wrote[edit.path] = {blobId, mode};
    run("INSERT INTO versions (site_id, document_id, number, change_id, blob, size, mode, time,"
        " author, message) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
        {{id},
         {documentId},
         {std::to_string(number)},
         {changeId},
         {blobId},
         {std::to_string(size)},
         {std::to_string(mode)},
         {std::to_string(when)},
         {author},
         raw(message)});
    // Its links are read again from the new version.
    run("DELETE FROM links WHERE site_id = $1 AND source = $2", {{id}, raw(edit.path)});
  };

  // A move is a change of exactly one removal and one write.
  std::optional<StoreVersion> movedFrom =
      removed.size() == 1 && written.size() == 1 ? head(removed[0]->path) : std::nullopt;
  uint64_t ignored = 0;
  // It counts as a move only when nothing stands at the target and the written bytes are the
  // removed document's blob. blobOf stores those bytes here, so addVersion's second call finds
  // them in place.
  if (movedFrom && !head(written[0]->path) && blobOf(*written[0], ignored) == movedFrom->blob) {
    // A rename or move: its versions, activity and lost locks follow it, and
    // its lock when the one who moved it holds it.
    const std::string& from = removed[0]->path;
    const std::string& to = written[0]->path;
    // The document's row moves to the new path, so its versions move with it; addVersion then
    // finds it as `before` and adds the next number instead of starting again at 1.
    run("UPDATE documents SET path = $3 WHERE site_id = $1 AND path = $2",
        {{id}, raw(from), raw(to)});
    // The source's lock is read before the target's is dropped; it moves only when the author
    // holds it.
    std::optional<StoreLock> held = lock(from);
    dropLock(to);
    if (held && held->holder == author)
      run("UPDATE locks SET path = $3 WHERE site_id = $1 AND path = $2",
          {{id}, raw(from), raw(to)});
    else
      dropLock(from);
    run("UPDATE events SET path = $3 WHERE site_id = $1 AND path = $2", {{id}, raw(from), raw(to)});
    // Lost locks at the target go before those of the source move in, since a path may hold one
    // lost lock per holder.
    run("DELETE FROM lost_locks WHERE site_id = $1 AND path = $2", {{id}, raw(to)});
    run("UPDATE lost_locks SET path = $3 WHERE site_id = $1 AND path = $2",
        {{id}, raw(from), raw(to)});
    // The source's links go; addVersion clears those of the target.
    run("DELETE FROM links WHERE site_id = $1 AND source = $2", {{id}, raw(from)});
    addVersion(*written[0]);
  } else {
    // Each removed document keeps its versions under a null path, so its path is free for a new
    // document.
    for (const Edit* edit : removed) {
      run("UPDATE documents SET path = NULL WHERE site_id = $1 AND path = $2",
          {{id}, raw(edit->path)});
      dropLock(edit->path);
      run("DELETE FROM lost_locks WHERE site_id = $1 AND path = $2", {{id}, raw(edit->path)});
      run("DELETE FROM links WHERE site_id = $1 AND source = $2", {{id}, raw(edit->path)});
    }
    for (const Edit* edit : written) addVersion(*edit);
  }
  // A written path is recorded with its blob and mode, a removed one with nulls; a path both
  // removed and written in this change is recorded as written.
  for (const std::string& path : paths) {
    auto written = wrote.find(path);
    if (written == wrote.end()) {
      run("INSERT INTO change_paths (site_id, change_id, path) VALUES ($1, $2, $3)",
          {{id}, {changeId}, raw(path)});
    } else {
      run("INSERT INTO change_paths (site_id, change_id, path, blob, mode)"
          " VALUES ($1, $2, $3, $4, $5)",
          {{id},
           {changeId},
           raw(path),
           {written->second.first},
           {std::to_string(written->second.second)}});
    }
  }
  // The state "changes" always holds the id of the latest change.
  setState("changes", changeId);
  return true;
}

// Replaces the links of `path` in a transaction of its own, but only while its head still has
// `blob`, so links read from an older version do not overwrite those of a newer one.
void PgStore::setLinks(const std::string& path, const std::string& blob,
                       const std::vector<std::string>& targets) {
  const std::string& id = site();
  run("BEGIN", {});
  writing = true;
  try {
    std::optional<StoreVersion> now = head(path);
    if (now && now->blob == blob) {
      run("DELETE FROM links WHERE site_id = $1 AND source = $2", {{id}, raw(path)});
      for (const std::string& target : targets)
        run("INSERT INTO links (site_id, source, target) VALUES ($1, $2, $3)"
            " ON CONFLICT DO NOTHING",
            {{id}, raw(path), raw(target)});
    }
    commitWrite();
  } catch (...) {
    rollbackWrite();
    throw;
  }
}

// Lists what is inconsistent in the site's rows: versions naming missing blobs, blobs whose bytes
// or size do not match, heads that are not the newest version, sizes that differ from their
// blob's, and locks on paths with no document.
void PgStore::findings(std::vector<std::string>& found) {
  found.clear();
  const std::string& id = site();
  // Only documents that still have a path are checked for missing blobs.
  Rows missing = run(
      "SELECT d.path, v.number, v.blob FROM versions v JOIN documents d ON d.site_id = v.site_id"
      " AND d.id = v.document_id LEFT JOIN blobs b ON b.site_id = v.site_id AND b.id = v.blob"
      " WHERE v.site_id = $1 AND d.path IS NOT NULL AND b.id IS NULL ORDER BY d.path, v.number",
      {{id}});
  for (int i = 0; i < missing.count(); ++i)
    found.push_back("version " + missing.text(i, 1) + " of /" + missing.bytes(i, 0) +
                    " names blob " + missing.text(i, 2) + ", which is missing");
  // Blobs are read a few at a time: a site's bytes need not fit in memory.
  std::string after;
  // Each batch is at most checkBatch blobs, starting after the last id of the batch before, so no
  // query stays open and the bytes are read one blob at a time.
  for (;;) {
    Rows batch =
        run("SELECT id, size FROM blobs WHERE site_id = $1 AND id > $2 ORDER BY id"
            " LIMIT $3",
            {{id}, {after}, {checkBatch}});
    for (int i = 0; i < batch.count(); ++i) {
      std::string blobId = batch.text(i, 0);
      // The blob is read again by itself and its bytes hashed; a mismatch with the id and a wrong
      // size are reported as separate cases.
      std::string content = blob(blobId);
      if (SiteStore::blobId(content) != blobId)
        found.push_back("blob " + blobId + " holds bytes of another id");
      else if (std::to_string(content.size()) != batch.text(i, 1))
        found.push_back("blob " + blobId + " has the wrong size");
      after = blobId;
    }
    // The first empty batch ends the loop.
    if (batch.count() == 0) break;
  }
  // IS DISTINCT FROM also reports a document with no versions, whose newest number is null.
  Rows heads =
      run("SELECT d.path FROM documents d WHERE d.site_id = $1 AND d.path IS NOT NULL AND d.head IS"
          " DISTINCT FROM (SELECT max(v.number) FROM versions v WHERE v.site_id = d.site_id"
          " AND v.document_id = d.id) ORDER BY d.path",
          {{id}});
  for (int i = 0; i < heads.count(); ++i)
    found.push_back("the head of /" + heads.bytes(i, 0) + " is not its newest version");
  // Compares each version's recorded size with the size stored with its blob.
  Rows sizes =
      run(std::string("SELECT d.path, v.number" +
                      std::string(" FROM documents d JOIN"
                                  " versions v ON v.site_id = d.site_id AND v.document_id = d.id"
                                  " JOIN blobs b ON b.site_id = v.site_id AND b.id = v.blob"
                                  " WHERE d.site_id = $1 AND v.size <> b.size ORDER BY d.path"))
              .c_str(),
          {{id}});
  for (int i = 0; i < sizes.count(); ++i)
    found.push_back("version " + sizes.text(i, 1) + " of /" + sizes.bytes(i, 0) +
                    " has another size than its blob");
  // A lock is a stray when no document, removed ones aside, has its path.
  Rows strays = run(
      "SELECT l.path FROM locks l WHERE l.site_id = $1 AND NOT EXISTS (SELECT 1 FROM documents d"
      " WHERE d.site_id = l.site_id AND d.path = l.path) ORDER BY l.path",
      {{id}});
  for (int i = 0; i < strays.count(); ++i)
    found.push_back("a lock on /" + strays.bytes(i, 0) + ", which is not a document");
}

// Reports the findings and, when asked to repair, removes only stray locks; every other finding
// stays in `remaining`, which is read again after the repair. `replayed` stays 0, and a StoreError
// becomes false with its message in `why`.
bool PgStore::check(bool repair, bool full, size_t& replayed, std::vector<std::string>& found,
                    std::vector<std::string>& remaining, std::string& why) {
  (void)full;
  replayed = 0;
  try {
    findings(found);
    remaining = found;
    if (!repair || found.empty()) return true;
    // The deletion is made inside a write and committed with writer.commit().
    Writer writer(*this);
    run("DELETE FROM locks l WHERE l.site_id = $1 AND NOT EXISTS (SELECT 1 FROM documents d"
        " WHERE d.site_id = l.site_id AND d.path = l.path)",
        {{site()}});
    writer.commit();
    // Read again, so a stray lock removed above no longer appears.
    findings(remaining);
  } catch (const StoreError& failure) {
    why = failure.what();
    return false;
  }
  return true;
}

// Reads the whole record of changes into memory, then hands out copies one at a time, in id order,
// through source.next. source.blob reads blobs from this store when asked, so this store must
// outlive `source`.
bool PgStore::changeLog(ChangeSource& source, std::string& why) {
  why.clear();
  // One read of the whole record, so the source holds no query open between
  // the changes it hands out (the record is the size of the history's
  // metadata; the bytes are read one blob at a time).
  auto changes = std::make_shared<std::vector<SiteHistory::CommitInfo>>();
  // Ordering by the bigint id gives changes in the order they were made.
  Rows heads = run("SELECT id, time, author, message FROM changes WHERE site_id = $1 ORDER BY id",
                   {{site()}});
  // Maps each change id, in text form, to its place in `changes`.
  std::map<std::string, size_t> byId;
  for (int row = 0; row < heads.count(); ++row) {
    SiteHistory::CommitInfo change;
    change.id = heads.text(row, 0);
    change.time = static_cast<time_t>(heads.number(row, 1));
    change.author = heads.text(row, 2);
    change.message = heads.bytes(row, 3);
    byId[change.id] = changes->size();
    changes->push_back(std::move(change));
  }
  Rows paths =
      run("SELECT change_id, path, blob, mode FROM change_paths WHERE site_id = $1"
          " ORDER BY change_id, path",
          {{site()}});
  for (int row = 0; row < paths.count(); ++row) {
    auto at = byId.find(paths.text(row, 0));
    if (at == byId.end()) throw StoreError("a change's path names no change");
    SiteHistory::Delta delta;
    delta.path = paths.bytes(row, 1);
    // A null blob means the path was removed; of a written path's mode only the execute bits are
    // kept.
    if (pq().PQgetisnull(paths.get(), row, 2)) {
      delta.kind = SiteHistory::Delta::deleted;
    } else {
      delta.kind = SiteHistory::Delta::modified;
      delta.blob = paths.text(row, 2);
      delta.executable = (paths.number(row, 3) & 0111) != 0;
    }
    (*changes)[at->second].deltas.push_back(std::move(delta));
  }
  // The position is shared, so copies of the lambda advance together through one list.
  auto at = std::make_shared<size_t>(0);
  source.next = [changes, at](SiteHistory::CommitInfo& change, std::string& why) {
    why.clear();
    if (*at == changes->size()) return false;
    change = (*changes)[(*at)++];
    return true;
  };
  // Reading a blob turns a StoreError into false with the reason.
  source.blob = [this](const std::string& id, std::string& content, std::string& why) {
    try {
      content = blob(id);
      return true;
    } catch (const StoreError& failure) {
      why = failure.what();
      return false;
    }
  };
  return true;
}

// Validates the name and connection, refuses a folder whose site file exists, then creates the
// site's row and runs `fill` in one transaction. After the commit the site file is written; if
// that fails, the site's row is deleted again.
bool PgStore::createFilled(const std::string& dir, const std::string& connection,
                           const std::string& name,
                           const std::function<bool(SiteStore& store, std::string& why)>& fill,
                           std::string& why) {
  std::string checkedName = name;
  if (SiteSettings::normalise("name", checkedName, {}, why) != SiteSettings::Verdict::ok ||
      !checkConnection(connection, why))
    return false;
  if (isSite(dir)) {
    why = dir + " names a site in PostgreSQL already";
    return false;
  }
  // A store of its own for this creation; its destructor closes the connection on every return.
  PgStore store(dir, connection, name);
  try {
    if (!store.beginNewSite(name, why)) return false;
    if (!fill(store, why)) {
      store.rollbackWrite();
      return false;
    }
    store.commitWrite();
  } catch (const StoreError& failure) {
    why = failure.what();
    store.rollbackWrite();
    return false;
  }
  // The site file goes in last and whole (written beside it, then renamed);
  // without it the site is taken out of the database again.
  std::string text =
      std::string("store=") + storeName + "\nconnection=" + connection + "\nsite=" + name + "\n";
  std::string file = dir + siteFile, temporary = file + ".new";
  // O_TRUNC discards a .new left behind earlier; the file is made with privateFile mode.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateFile);
  bool written = fd >= 0 &&
                 write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                 fsync(fd) == 0;
  if (fd >= 0) close(fd);
  // isSite found no site file, and rename puts the new one in place whole in one step, so a reader
  // finds either the complete file or none.
  if (written && rename(temporary.c_str(), file.c_str()) == 0) return true;
  why = "writing " + file + ": " + strerror(errno);
  unlink(temporary.c_str());
  try {
    // Deleting the site's row takes with it the rows of every table declared ON DELETE CASCADE on
    // sites.
    store.run("DELETE FROM sites WHERE id = $1", {{store.siteId}});
  } catch (const StoreError& failure) {
    why += "; the site stays in the database: " + std::string(failure.what());
  }
  return false;
}
