// One site on disk: DIR/docs is the live site, DIR/.zv holds history.git (the
// record of every change), site.db (the index and everything else), lock (held
// by writers) and tmp (scratch files of publishing). A change is made in this
// order, with these syncs (four for a check-in into folders the live site has):
//  1. commit to the history: the objects and the branch's new text (git's lock
//     file) are written unsynced, one syncfs of the history's file system
//     makes them durable, the lock is renamed over the branch and the
//     branch's folder synced (SiteHistory::commit). The change is durable.
//  2. index the commit and note the live files to publish, in one database
//     transaction (WAL, synchronous=NORMAL: no sync);
//  3. publish each noted file: a scratch file written and synced, renamed
//     into place, its folder synced (and each folder made for it, in its own);
//  4. clear the note (no sync); only then is the change acknowledged.
// Why each is enough when the machine stops at any moment:
//  - the branch is renamed only after its objects and its text are on disk,
//    so it never names a lost or torn object; a torn object of a commit that
//    never finished is written again by the next commit that needs it
//    (SiteHistory.cpp);
//  - the index need not be durable: SQLite in WAL mode with NORMAL may lose
//    its last transactions, but keeps the ones before whole, and the history
//    holds every acknowledged commit. The next writer's catchUp() indexes
//    what the index lacks as the write did (the mode a check-in asks for is
//    0644 or 0755, which the history's executable bit gives back; locks and
//    activity follow the documents alike), notes the files again and
//    publishes them, so an acknowledged check-in survives with all it did.
//    Until a writer comes, readers of a site whose machine stopped may see
//    the index as it was before the last check-ins;
//  - a live file is renamed into place only after the history and its bytes
//    are durable, so it shows an old or a new version whole, never one the
//    history lacks, and its folder is synced before the note is cleared, so
//    a cleared note never outlives a file that is not in place;
//  - a write that changes the database alone (a lock, a release, a setting)
//    has nothing in the history to be replayed from: SiteWriter syncs the
//    database's log after its commit, so it is durable too.
// catchUp() finishes whatever a crash interrupted; check() compares the three
// and can rebuild the index from the history. Methods return false with the reason in
// `why` (for the server's log or the admin, never a reply: it may hold paths);
// a failure of the database throws StoreError, whose message is alike.
#ifndef ZV_SERVER_SITE_H
#define ZV_SERVER_SITE_H

#include <map>
#include <string>
#include <vector>

#include "server/store/HistoryExport.h"
#include "server/store/SiteDatabase.h"
#include "server/store/SiteFiles.h"
#include "server/store/SiteHistory.h"

class Site {
 public:
  static constexpr unsigned defaultMode = 0644;
  static constexpr unsigned executableMode = 0755;
  // Where the server finds its sites: the variable names one site, or a
  // folder of sites in which "/" names the site `defaultSite`.
  static constexpr const char* rootVariable = "ZVSITE_ROOT";
  static constexpr const char* defaultSite = "default";
  // The Host names the scripts accept, separated by spaces (RequestGuard.h).
  static constexpr const char* hostsVariable = "ZVSITE_HOSTS";

  // The permission bits a live file gets for the bits a client asked for:
  // only the owner writes, everyone reads (the web server serves it), and the
  // executable bit is kept (it is all the history keeps of a mode).
  static constexpr unsigned liveMode(unsigned asked) {
    return (asked & 0111) != 0 ? executableMode : defaultMode;
  }

  // Serialises the writers of one site (flock on DIR/.zv/lock) for its lifetime.
  class WriteLock {
   public:
    explicit WriteLock(Site& site);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    bool held() const { return locked; }

   private:
    int fd;
    bool locked;
  };

  Site() = default;
  ~Site();
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // A new site in `dir` (which must not exist or be empty) named `name`, with
  // one sample page committed by `author`.
  static bool create(const std::string& dir, const std::string& name, const std::string& author,
                     std::string& why);
  // A new site in `dir` (which must not exist or be empty) whose history is
  // the changes of `changes` made again, indexed and published, with no
  // sample page and no settings; the caller adds the rest of the site. On
  // failure `dir` is left as it was found.
  static bool createFromHistory(const std::string& dir, const ChangeSource& changes,
                                std::string& why);
  // True when `dir` holds a site.
  static bool isSite(const std::string& dir);
  // A folder a new site (of either store) may be made in: true when `dir`
  // is missing or empty, with `existed` saying which. abandonFolder() leaves
  // nothing of a half-made site behind.
  static bool claimFolder(const std::string& dir, bool& existed, std::string& why);
  static void abandonFolder(const std::string& dir, bool existed);
  // The git folder of the history of the site in `dir`.
  static std::string historyPath(const std::string& dir);
  // The page a new site starts with (in every store), and its bytes.
  static const char* firstPage();
  static std::string firstPageContent(const std::string& name);

  bool open(const std::string& dir, std::string& why);
  const std::string& dir() const { return root; }
  SiteHistory& history() { return log; }
  SiteDatabase& database() { return db; }
  SiteFiles& files() { return live; }

  // Indexes commit `id`, the one after the indexed head, inside the caller's
  // transaction, and notes the live files it changes as pending. `modes` are
  // the permission bits the change asked for, by path. Locks and activity
  // follow the documents (indexCommit with settleLocks), so a write that a
  // crash cut short leaves them as the finished write would have.
  bool index(const std::string& id, const std::map<std::string, unsigned>& modes, std::string& why);
  // Publishes the pending live files from the index and clears the note.
  bool publishPending(std::string& why);
  // Under a WriteLock: indexes commits a crash left unindexed and publishes
  // what a crash left pending.
  bool catchUp(std::string& why);

  // Compares history, index and live files under a WriteLock; every
  // disagreement becomes one line of `found`. With `repair`, rebuilds the
  // index from the history, drops locks on documents that are gone,
  // republishes live files, sets aside files the history does not know (in
  // DIR/.zv/lost-found) and removes scratch files; `remaining` is what a
  // second look still finds (empty after a full repair; equal to `found`
  // without `repair`).
  bool check(bool repair, std::vector<std::string>& found, std::vector<std::string>& remaining,
             std::string& why);
  // The same; without `full` it replays only the commits after the one the
  // last check found sound (the state "checked"), seeded with the index's
  // rows of older commits, and compares the index's documents with the
  // head's tree; a fault in the rows of older commits waits for a full
  // check. `replayed` is how many commits it replayed.
  bool check(bool repair, bool full, size_t& replayed, std::vector<std::string>& found,
             std::vector<std::string>& remaining, std::string& why);

  // Packing the history (SiteHistory::pack). maintain() packs everything
  // into one pack (waiting for a packer that runs); after a write,
  // maintainIfDue() packs the new commits once about `autoPackLooseObjects`
  // loose objects have gathered, and everything when more than
  // `autoPackLimit` packs would stand, unless another packer runs. Packing
  // only adds and then drops what is held twice, so writers go on beside
  // it: the WriteLock is held only for a moment at the end, to drop the
  // emptied folders and, after a full pack, old loose objects no commit
  // reaches.
  static constexpr size_t autoPackLooseObjects = 1024;
  static constexpr size_t autoPackLimit = 16;
  struct MaintainReport {
    bool packed = false;
    bool full = false;
    bool busy = false;  // another packer held the lock: nothing done
    SiteHistory::PackReport pack;
  };
  bool maintain(MaintainReport& report, std::string& why);
  bool maintainIfDue(MaintainReport& report, std::string& why);
  // The loose objects that start maintainIfDue(); 0 never. open() takes it
  // from the site's setting `auto-pack` when it is set.
  void setAutoPack(size_t looseObjects) { autoPackLoose = looseObjects; }
  // What a write calls once its lock is let go: maintainIfDue(), or, when a
  // background maintainer is set and the pack is due and no packer runs,
  // `PROGRAM maintain --auto DIR` started fully detached, so the writer's
  // request is answered while it packs. A failure to start it is only logged.
  void maintainAfterWrite();
  // The zvsite program (an absolute path) that packs in the background; set
  // once by the server's front at start. Unset, writes pack themselves.
  static void setBackgroundMaintainer(const std::string& program);

 private:
  static bool makeSite(const std::string& dir, const std::string& name, const std::string& author,
                       std::string& why);
  static bool makeSiteFrom(const std::string& dir, const ChangeSource& changes, std::string& why);
  static bool makeFolders(const std::string& dir, std::string& why);
  bool indexAndNote(const std::string& id, const std::map<std::string, unsigned>& modes,
                    bool settleLocks, std::string& why);
  bool rebuildIndex(std::string& why);
  bool packWith(int lockFlags, bool full, MaintainReport& report, std::string& why);
  bool packDue();
  bool startMaintainer(std::string& why);

  std::string root;
  int lockFd = -1;
  size_t autoPackLoose = autoPackLooseObjects;
  SiteHistory log;
  SiteDatabase db;
  SiteFiles live;
};

// Indexes commit `id` of `history` into `db` (see Site::index); shared by the
// live index and check()'s replay into a scratch database. With
// `settleLocks`, for a commit new to the site: locks go with the documents a
// commit removes, follow a move when its author holds them (activity always
// follows), and a new document starts unlocked.
bool indexCommit(SiteHistory& history, SiteDatabase& db, const std::string& id,
                 const std::map<std::string, unsigned>& modes, bool settleLocks,
                 std::vector<std::string>& touched, std::string& why);

#endif
