// The embedded store behind SiteStore: a thin adapter over Site (Site.h), the
// git history, SQLite index and live docs/ folder of one machine. A Writer is
// a SiteWriter (the site's flock, catchUp, one BEGIN IMMEDIATE transaction,
// publication after commit). Owns the Site it opens, or borrows one.
#ifndef ZV_SERVER_EMBEDDEDSTORE_H
#define ZV_SERVER_EMBEDDEDSTORE_H

#include <memory>

#include "server/store/Site.h"
#include "server/store/SiteStore.h"
#include "server/store/SiteWriter.h"

// Each SiteStore query goes straight to the site's database, live files or history; a write runs
// between beginWrite and commitWrite or rollbackWrite under the one SiteWriter held in writer.
class EmbeddedStore : public SiteStore {
 public:
  // Borrows `site`, which must outlive the store.
  explicit EmbeddedStore(Site& site) : site(site) {}
  // Opens the site in `dir`; null with the reason.
  static std::unique_ptr<EmbeddedStore> open(const std::string& dir, std::string& why);

  const std::string& dir() const override { return site.dir(); }
  // Hands out the site itself, so callers can reach what SiteStore does not expose; the pointer
  // lives as long as the store's site.
  Site* embedded() override { return &site; }

  std::string setting(const std::string& name, const std::string& fallback) override {
    return site.database().setting(name, fallback);
  }
  std::vector<std::pair<std::string, std::string>> settings() override {
    return site.database().settings();
  }
  std::string state(const std::string& name, const std::string& fallback) override {
    return site.database().state(name, fallback);
  }
  std::optional<Version> head(const std::string& path) override {
    return site.database().head(path);
  }
  std::optional<Version> version(const std::string& path, unsigned number) override {
    return site.database().version(path, number);
  }
  std::vector<Version> versions(const std::string& path) override {
    return site.database().versions(path);
  }
  std::vector<std::pair<std::string, Version>> documents(const std::string& prefix) override {
    return site.database().documents(prefix);
  }
  bool folderExists(const std::string& folder) override {
    return site.database().folderExists(folder);
  }
  std::string blob(const std::string& id) override;
  // From the live copy while it hashes to the head's blob.
  std::string headBytes(const std::string& path, const Version& head) override;
  // Whether a path may be placed is decided by the live docs/ folder, not the database.
  bool placeable(const std::string& path, std::string& why) override {
    return site.files().placeable(path, why);
  }
  std::optional<Lock> lock(const std::string& path) override { return site.database().lock(path); }
  std::vector<std::pair<std::string, Lock>> locks() override { return site.database().locks(); }
  std::vector<LostLock> lostLocks(const std::string& path) override {
    return site.database().lostLocks(path);
  }
  std::optional<LostLock> lostLock(const std::string& path, const std::string& holder) override {
    return site.database().lostLock(path, holder);
  }
  std::vector<Event> events(const std::string& path) override {
    return site.database().events(path);
  }
  std::vector<StoreChange> recentChanges(size_t count) override;
  std::optional<StoreChange> lastChange() override;
  bool indexCurrent() override;
  // Fills source with closures over the history (historyChanges) that hold a reference to it, so
  // the site must outlive the source.
  bool changeLog(ChangeSource& source, std::string& why) override {
    return historyChanges(site.history(), source, why);
  }

  void setSetting(const std::string& name, const std::string& value) override {
    site.database().setSetting(name, value);
  }
  void setState(const std::string& name, const std::string& value) override {
    site.database().setState(name, value);
  }
  void setLock(const std::string& path, const Lock& lock) override {
    site.database().setLock(path, lock);
  }
  void dropLock(const std::string& path) override { site.database().dropLock(path); }
  void addLostLock(const std::string& path, const LostLock& lost) override {
    site.database().addLostLock(path, lost);
  }
  void clearLostLock(const std::string& path, const std::string& holder) override {
    site.database().clearLostLock(path, holder);
  }
  void addEvent(const Event& event) override { site.database().addEvent(event); }
  // The mode is written to the database head and the path queued as pending, both in the database
  // only.
  void setMode(const std::string& path, unsigned mode) override;
  bool change(const std::vector<Edit>& edits, const std::string& author, time_t when,
              const std::string& message, const std::map<std::string, unsigned>& modes,
              bool& conflict, std::string& why) override;
  void setLinks(const std::string& path, const std::string& blob,
                const std::vector<std::string>& targets) override;
  using SiteStore::check;
  // The using-declaration above keeps SiteStore's other check overloads visible beside this
  // override; the arguments pass unchanged to Site::check.
  bool check(bool repair, bool full, size_t& replayed, std::vector<std::string>& found,
             std::vector<std::string>& remaining, std::string& why) override {
    return site.check(repair, full, replayed, found, remaining, why);
  }

 protected:
  // Constructing the SiteWriter is what starts the write; the store holds it until commitWrite or
  // rollbackWrite.
  void beginWrite() override { writer = std::make_unique<SiteWriter>(site); }
  void commitWrite() override;
  // Rollback is only destroying the writer without calling commit(); noexcept lets it run while an
  // exception unwinds.
  void rollbackWrite() noexcept override { writer.reset(); }

 private:
  // Set only by open() and null when the site is borrowed. Members are destroyed in reverse order,
  // so writer goes before owned and never outlives the Site it was made on.
  std::unique_ptr<Site> owned;
  // Refers to *owned or to a borrowed Site.
  Site& site;
  std::unique_ptr<SiteWriter> writer;
};

#endif
