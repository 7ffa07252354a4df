// The PostgreSQL store behind SiteStore: every row of a site in one database
// that any number of zvsite front-ends share (several sites per database: a
// `sites` table and the site's id on every row). Document bytes are blobs
// keyed by their git blob id, so a version shares unchanged bytes with the
// ones before it and ids match the embedded store's. The schema carries its
// version (zv_schema); opening brings an older one up to date in one
// transaction and refuses one from a newer zvsite.
//
// A write is one transaction that starts by locking the site's row (SELECT
// ... FOR UPDATE): writers of one site take turns, every check a command
// makes holds until it commits, and a front-end that dies mid-write holds
// nothing (its transaction dies with its connection). The site's local folder
// (DIR) holds only .zv/store.conf, naming the connection and the site, and
// the parse slots. Connection settings are a libpq connection string;
// passwords come only through libpq's own means (.pgpass, PGPASSFILE): a
// string with one is refused. SQL runs only with bound parameters. A lost
// connection throws StoreUnavailable; the next call connects again. All of
// libpq stays inside PgStore.cpp.
#ifndef ZV_SERVER_PGSTORE_H
#define ZV_SERVER_PGSTORE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/store/SiteStore.h"

struct pg_conn;
struct pg_result;

class PgStore : public SiteStore {
 public:
  // What `zvsite create --store` takes and the site file names.
  static constexpr const char* storeName = "postgresql";
  // DIR's site file, relative to DIR.
  static constexpr const char* siteFile = "/.zv/store.conf";
  // The schema this program writes; open() applies the migrations after the
  // database's version, in order.
  static constexpr int schemaVersion = 1;

  // True when `dir` names a site of this store.
  static bool isSite(const std::string& dir);
  // False with the reason when `connection` is not a libpq connection string
  // this store takes (one that carries a password is refused).
  static bool checkConnection(const std::string& connection, std::string& why);
  // A new site named `name` in the database `connection` names, with one
  // sample page by `author`, and DIR (new or empty) naming it.
  static bool create(const std::string& dir, const std::string& connection, const std::string& name,
                     const std::string& author, std::string& why);
  // A new site named `name` in the database `connection` names, filled by
  // `fill` (its history, settings, locks...) inside the one transaction that
  // makes it, and the existing folder `dir` then naming it. A failure leaves
  // no site in the database and `dir` as it was.
  static bool createFilled(const std::string& dir, const std::string& connection,
                           const std::string& name,
                           const std::function<bool(SiteStore& store, std::string& why)>& fill,
                           std::string& why);
  // Opens the site DIR names; null with the reason (the database may be down).
  static std::unique_ptr<PgStore> open(const std::string& dir, std::string& why);

  ~PgStore() override;

  const std::string& dir() const override { return root; }
  bool servesPages() const override { return true; }

  std::string setting(const std::string& name, const std::string& fallback) override;
  std::vector<std::pair<std::string, std::string>> settings() override;
  std::string state(const std::string& name, const std::string& fallback) override;
  std::optional<Version> head(const std::string& path) override;
  std::optional<Version> version(const std::string& path, unsigned number) override;
  std::vector<Version> versions(const std::string& path) override;
  std::vector<std::pair<std::string, Version>> documents(const std::string& prefix) override;
  bool folderExists(const std::string& folder) override;
  std::string blob(const std::string& id) override;
  bool placeable(const std::string&, std::string&) override { return true; }
  std::optional<Lock> lock(const std::string& path) override;
  std::vector<std::pair<std::string, Lock>> locks() override;
  std::vector<LostLock> lostLocks(const std::string& path) override;
  std::optional<LostLock> lostLock(const std::string& path, const std::string& holder) override;
  std::vector<Event> events(const std::string& path) override;
  std::vector<StoreChange> recentChanges(size_t count) override;
  std::optional<StoreChange> lastChange() override;
  bool indexCurrent() override { return true; }
  // The record reads at once; the blobs one by one as `source` asks.
  bool changeLog(ChangeSource& source, std::string& why) override;

  void setSetting(const std::string& name, const std::string& value) override;
  void setState(const std::string& name, const std::string& value) override;
  void setLock(const std::string& path, const Lock& lock) override;
  void dropLock(const std::string& path) override;
  void addLostLock(const std::string& path, const LostLock& lost) override;
  void clearLostLock(const std::string& path, const std::string& holder) override;
  void addEvent(const Event& event) override;
  void setMode(const std::string& path, unsigned mode) override;
  bool change(const std::vector<Edit>& edits, const std::string& author, time_t when,
              const std::string& message, const std::map<std::string, unsigned>& modes,
              bool& conflict, std::string& why) override;
  void setLinks(const std::string& path, const std::string& blob,
                const std::vector<std::string>& targets) override;
  // Blobs the versions name exist and hash to their id, each document's head
  // is its newest version, locks lie only on documents. A repair drops the
  // stray locks; the rest it reports.
  // Always looks at every version's blob: `full` changes nothing and
  // `replayed` stays 0.
  using SiteStore::check;
  bool check(bool repair, bool full, size_t& replayed, std::vector<std::string>& found,
             std::vector<std::string>& remaining, std::string& why) override;

 protected:
  void beginWrite() override;
  void commitWrite() override;
  void rollbackWrite() noexcept override;

 private:
  // Opens the write that makes site `name`'s row and takes its id; false,
  // with the write rolled back, when the database has such a site already.
  bool beginNewSite(const std::string& name, std::string& why);
  // A statement parameter: text, or bytes sent as binary (bytea).
  struct Param {
    std::string value;
    bool binary = false;
  };
  class Rows;
  // Bytes a user wrote (paths, messages, values): kept as bytea, since the
  // protocol does not hold them to one encoding.
  static Param raw(const std::string& bytes) { return {bytes, true}; }

  PgStore(std::string dir, std::string connection, std::string name);
  // The open connection, connecting (and bringing the schema up to date)
  // when there is none; throws StoreUnavailable when that fails.
  pg_conn* connection();
  // Runs `sql` with `params` ($1 is always the site's id when `site` is set);
  // throws on failure.
  Rows run(const char* sql, const std::vector<Param>& params, bool binaryResult = false);
  void migrate();
  // The site's id, connecting first when needed (the id is looked up then).
  const std::string& site() {
    connection();
    return siteId;
  }
  std::optional<Version> oneVersion(const char* where, const std::vector<Param>& params);
  void findings(std::vector<std::string>& found);

  std::string root;
  std::string conninfo;
  std::string siteName;
  std::string siteId;
  pg_conn* conn = nullptr;
  bool writing = false;
};

#endif
