#include "server/store/Site.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "server/base/HtmlText.h"
#include "server/store/SiteSettings.h"
#include "server/store/SiteTime.h"

namespace {

const char* const privateDir = "/.zv";
const char* const historyDir = "/.zv/history.git";
const char* const databaseFile = "/.zv/site.db";
const char* const lockFile = "/.zv/lock";
const char* const packerLockFile = "/.zv/maintain";
const char* const scratchDir = "/.zv/tmp";
const char* const lostFoundDir = "/.zv/lost-found";
const char* const samplePage = "index.html";

std::string sampleContent(const std::string& name) {
  std::string title = escapeHtml(name);
  return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
         "</title>\n</head>\n<body>\n<h1>" + title +
         "</h1>\n<p>This site is kept by zvsite. Check this page out, edit it and check it back "
         "in.</p>\n</body>\n</html>\n";
}

constexpr mode_t privateFolder = 0700;
// The site setting that overrides Site::autoPackLooseObjects.
constexpr const char* autoPackSetting = "auto-pack";
// The exit status of a packer child that could not run the program.
constexpr int exitCannotRun = 127;
constexpr mode_t privateFile = 0600;

// Only the owner may reach the history, the database and the scratch files:
// .zv/ is the owner's alone, and so are the database and its -wal and -shm
// (SQLite gives those the database's bits). Sites made before keep working:
// their bits are narrowed when they are opened.
void keepPrivate(const std::string& dir) {
  struct stat status;
  for (const std::string& folder : {dir + privateDir, dir + scratchDir, dir + lostFoundDir}) {
    if (stat(folder.c_str(), &status) == 0 && (status.st_mode & 0777) != privateFolder)
      chmod(folder.c_str(), privateFolder);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string file = dir + databaseFile + suffix;
    if (stat(file.c_str(), &status) == 0 && (status.st_mode & 0777) != privateFile)
      chmod(file.c_str(), privateFile);
  }
}

unsigned modeFor(bool executable) { return executable ? Site::executableMode : Site::defaultMode; }

bool sameExecutable(unsigned a, unsigned b) { return ((a & 0111) != 0) == ((b & 0111) != 0); }

bool sysFailed(const std::string& what, std::string& why) {
  why = what + ": " + strerror(errno);
  return false;
}

// Kinds of disagreement check() finds, each repaired its own way.
enum class Problem { gitStale, packStale, index, lock, pending, live, stray, scratch };

struct Finding {
  Problem kind;
  std::string path;
  std::string text;
};

// Keeps other packers out (flock on DIR/.zv/maintain) for its lifetime; with
// LOCK_NB in `flags` it gives up at once when one runs.
class PackerLock {
 public:
  PackerLock(const std::string& root, int flags) {
    fd = ::open((root + packerLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, privateFile);
    while (fd >= 0 && !locked) {
      if (flock(fd, LOCK_EX | flags) == 0)
        locked = true;
      else if (errno != EINTR)
        break;
    }
  }
  ~PackerLock() {
    if (fd >= 0) close(fd);
  }
  PackerLock(const PackerLock&) = delete;
  PackerLock& operator=(const PackerLock&) = delete;
  bool held() const { return locked; }

 private:
  int fd = -1;
  bool locked = false;
};

// Set once at the server's start, before any request (Site.h).
std::string& backgroundMaintainer() {
  static std::string program;
  return program;
}

}  // namespace

bool indexCommit(SiteHistory& history, SiteDatabase& db, const std::string& id,
                 const std::map<std::string, unsigned>& modes, bool settleLocks,
                 std::vector<std::string>& touched, std::string& why) {
  SiteHistory::CommitInfo info;
  if (!history.describe(id, info, why)) return false;
  std::vector<const SiteHistory::Delta*> deleted, changed;
  for (const SiteHistory::Delta& delta : info.deltas)
    (delta.kind == SiteHistory::Delta::deleted ? deleted : changed).push_back(&delta);

  auto modeOf = [&](const SiteHistory::Delta& delta,
                    const std::optional<SiteDatabase::Version>& before) {
    auto asked = modes.find(delta.path);
    if (asked != modes.end()) return asked->second;
    unsigned fallback = modeFor(delta.executable);
    return before && sameExecutable(before->mode, fallback) ? before->mode : fallback;
  };
  auto addVersion = [&](const SiteHistory::Delta& delta,
                        const std::optional<SiteDatabase::Version>& before) {
    SiteDatabase::Version version;
    version.number = before ? before->number + 1 : 1;
    version.commit = id;
    version.blob = delta.blob;
    size_t size = 0;
    if (!history.blobSize(delta.blob, size, why)) return false;
    version.size = size;
    version.mode = modeOf(delta, before);
    version.time = info.time;
    version.user = info.author;
    version.message = info.message;
    db.addVersion(delta.path, version);
    touched.push_back(delta.path);
    return true;
  };

  // A rename or move: one document goes and one comes with the same bytes.
  // Nothing else makes that shape, so its history follows it, and its lock
  // when the one who moved it holds it.
  if (deleted.size() == 1 && changed.size() == 1 && changed[0]->kind == SiteHistory::Delta::added &&
      deleted[0]->blob == changed[0]->blob) {
    const std::string& from = deleted[0]->path;
    const std::string& to = changed[0]->path;
    std::optional<SiteDatabase::Version> before = db.head(from);
    if (before) db.moveDocument(from, to);
    if (settleLocks) {
      std::optional<SiteDatabase::Lock> held = db.lock(from);
      db.dropLock(to);
      if (held && held->holder == info.author)
        db.moveLock(from, to);
      else
        db.dropLock(from);
      db.moveEvents(from, to);
      db.moveLostLocks(from, to);
    }
    touched.push_back(from);
    if (!addVersion(*changed[0], before)) return false;
  } else {
    for (const SiteHistory::Delta* delta : deleted) {
      db.removeDocument(delta->path);
      if (settleLocks) {
        db.dropLock(delta->path);
        db.dropLostLocks(delta->path);
      }
      touched.push_back(delta->path);
    }
    for (const SiteHistory::Delta* delta : changed) {
      std::optional<SiteDatabase::Version> before = db.head(delta->path);
      // A new document starts unlocked, whatever a crash left under its name.
      if (settleLocks && !before) db.dropLock(delta->path);
      if (!addVersion(*delta, before)) return false;
    }
  }
  int changes = std::atoi(db.state("changes", "0").c_str());
  db.setState("indexed", id);
  db.setState("changes", std::to_string(changes + 1));
  return true;
}

Site::WriteLock::WriteLock(Site& site) : fd(site.lockFd), locked(false) {
  while (fd >= 0 && !locked) {
    if (flock(fd, LOCK_EX) == 0)
      locked = true;
    else if (errno != EINTR)
      break;
  }
}

Site::WriteLock::~WriteLock() {
  if (locked) flock(fd, LOCK_UN);
}

Site::~Site() {
  if (lockFd >= 0) close(lockFd);
}

bool Site::isSite(const std::string& dir) {
  struct stat status;
  return stat((dir + databaseFile).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string Site::historyPath(const std::string& dir) { return dir + historyDir; }

bool Site::create(const std::string& dir, const std::string& name, const std::string& author,
                  std::string& why) {
  // The name goes into the sample page, which must come back out.
  std::string checkedName = name;
  if (SiteSettings::normalise("name", checkedName, {}, why) != SiteSettings::Verdict::ok)
    return false;
  bool existed = false;
  if (!claimFolder(dir, existed, why)) return false;
  try {
    if (makeSite(dir, name, author, why)) return true;
  } catch (const StoreError& failure) {
    why = std::string("making the site database: ") + failure.what();
  }
  abandonFolder(dir, existed);
  return false;
}

bool Site::claimFolder(const std::string& dir, bool& existed, std::string& why) {
  std::error_code error;
  existed = std::filesystem::exists(dir, error);
  if (existed && !std::filesystem::is_empty(dir, error)) {
    why = dir + " exists and is not empty";
    return false;
  }
  return true;
}

void Site::abandonFolder(const std::string& dir, bool existed) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (existed) {
    for (const auto& entry : fs::directory_iterator(dir, error))
      fs::remove_all(entry.path(), error);
  } else {
    fs::remove_all(dir, error);
  }
}

bool Site::makeSite(const std::string& dir, const std::string& name, const std::string& author,
                    std::string& why) {
  if (!makeFolders(dir, why)) return false;
  {
    SiteHistory history;
    if (!history.create(dir + historyDir, why)) return false;
    SiteDatabase db;
    db.open(dir + databaseFile, true);
    db.setSetting("name", name);
    db.setSetting("homepages", std::string("/") + samplePage);
    db.setSetting("lock-expiry", "0");
  }
  Site site;
  if (!site.open(dir, why)) return false;
  WriteLock lock(site);
  std::string content = sampleContent(name);
  SiteHistory::Change change;
  change.path = samplePage;
  change.content = content;
  std::string commitId;
  bool conflict = false;
  SiteDatabase::Transaction transaction(site.db);
  if (!site.log.commit({change}, author, time(nullptr), "Create the site " + name, commitId,
                       conflict, why) ||
      !site.index(commitId, {{samplePage, defaultMode}}, why))
    return false;
  transaction.commit();
  return site.publishPending(why);
}

bool Site::createFromHistory(const std::string& dir, const ChangeSource& changes,
                             std::string& why) {
  bool existed = false;
  if (!claimFolder(dir, existed, why)) return false;
  try {
    if (makeSiteFrom(dir, changes, why)) return true;
  } catch (const StoreError& failure) {
    why = std::string("making the site database: ") + failure.what();
  }
  abandonFolder(dir, existed);
  return false;
}

bool Site::makeFolders(const std::string& dir, std::string& why) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (const std::string& sub :
       {std::string("/docs"), std::string(privateDir), std::string(scratchDir)}) {
    fs::create_directories(dir + sub, error);
    if (error) {
      why = "making " + dir + sub + ": " + error.message();
      return false;
    }
  }
  keepPrivate(dir);
  // SQLite would make the database with the umask's bits; it takes an empty
  // file as a new database.
  int made =
      ::open((dir + databaseFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privateFile);
  if (made < 0) return sysFailed("making the site database", why);
  close(made);
  return true;
}

bool Site::makeSiteFrom(const std::string& dir, const ChangeSource& changes, std::string& why) {
  if (!makeFolders(dir, why)) return false;
  std::string head;
  size_t count = 0;
  if (!replayHistory(changes, dir + historyDir, head, count, why)) return false;
  {
    SiteDatabase db;
    db.open(dir + databaseFile, true);
  }
  Site site;
  if (!site.open(dir, why)) return false;
  WriteLock lock(site);
  // The index is the history's, as a repair rebuilds it. Nothing was live
  // before, so only today's documents are published, not every path the
  // history ever touched (some lie below what are files by now).
  if (!site.rebuildIndex(why)) return false;
  SiteDatabase::Transaction transaction(site.db);
  site.db.clearPending();
  transaction.commit();
  for (const auto& [path, head] : site.db.documents("")) {
    std::string content;
    bool conflict = false;
    if (!site.log.readBlob(head.blob, content, why) ||
        !site.live.publish(path, content, liveMode(head.mode), conflict, why))
      return false;
  }
  return true;
}

bool Site::open(const std::string& dir, std::string& why) {
  root = dir;
  if (!isSite(dir)) {
    why = dir + " holds no site";
    return false;
  }
  keepPrivate(dir);
  autoPackLoose = autoPackLooseObjects;
  lockFd = ::open((dir + lockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, privateFile);
  if (lockFd < 0) return sysFailed("opening the site's lock", why);
  if (!log.open(dir + historyDir, why)) return false;
  try {
    db.open(dir + databaseFile, false);
    std::string autoPack = db.setting(autoPackSetting);
    if (!autoPack.empty()) autoPackLoose = strtoul(autoPack.c_str(), nullptr, 10);
  } catch (const StoreError& failure) {
    why = std::string("opening the site database: ") + failure.what();
    return false;
  }
  return live.open(dir + "/docs", dir + scratchDir, why);
}

bool Site::index(const std::string& id, const std::map<std::string, unsigned>& modes,
                 std::string& why) {
  return indexAndNote(id, modes, true, why);
}

bool Site::indexAndNote(const std::string& id, const std::map<std::string, unsigned>& modes,
                        bool settleLocks, std::string& why) {
  std::vector<std::string> touched;
  if (!indexCommit(log, db, id, modes, settleLocks, touched, why)) return false;
  for (const std::string& path : touched) db.addPending(path);
  return true;
}

bool Site::publishPending(std::string& why) {
  std::vector<std::string> paths = db.pending();
  for (const std::string& path : paths) {
    if (std::optional<SiteDatabase::Version> head = db.head(path)) {
      std::string content;
      bool conflict = false;
      if (!log.readBlob(head->blob, content, why) ||
          !live.publish(path, content, liveMode(head->mode), conflict, why))
        return false;
    } else if (!live.remove(path, why)) {
      return false;
    }
  }
  if (!paths.empty()) db.clearPending();
  return true;
}

bool Site::catchUp(std::string& why) {
  // Only a writer killed mid-commit or mid-publication leaves lock files,
  // half-written objects or scratch files while this one holds the site's
  // lock: nobody owns them any more. A lock file would refuse every later
  // commit; the others would take space and fail every check until a repair.
  if (!log.clearStaleFiles(why) || !live.clearScratch(why)) return false;
  // A packer's files are its own while it runs; a killed one's are nobody's.
  if (PackerLock packer(root, LOCK_NB); packer.held() && !log.clearPackLeftovers(why)) return false;
  std::vector<std::string> ids;
  std::string indexed = db.state("indexed");
  if (!log.commitsSince(indexed, ids, why)) return rebuildIndex(why) && publishPending(why);
  if (!ids.empty()) {
    SiteDatabase::Transaction transaction(db);
    for (const std::string& id : ids) {
      if (!index(id, {}, why)) return false;
    }
    transaction.commit();
  }
  return publishPending(why);
}

bool Site::rebuildIndex(std::string& why) {
  std::vector<std::string> ids;
  if (!log.commitsSince("", ids, why)) return false;
  std::map<std::string, unsigned> keptModes;
  for (const auto& [path, version] : db.documents("")) keptModes[path] = version.mode;

  SiteDatabase::Transaction transaction(db);
  db.clearIndex();
  db.setState("indexed", "");
  db.setState("changes", "0");
  for (const std::string& id : ids) {
    // The locks are today's: replaying old removals and moves must not touch them.
    if (!indexAndNote(id, {}, false, why)) return false;
  }
  // The history keeps only the executable bit; a mode the index knew survives
  // when it agrees with it.
  for (const auto& [path, version] : db.documents("")) {
    auto kept = keptModes.find(path);
    if (kept != keptModes.end() && sameExecutable(kept->second, version.mode))
      db.setHeadMode(path, kept->second);
  }
  transaction.commit();
  return true;
}

namespace {

bool sameVersion(const SiteDatabase::Version& a, const SiteDatabase::Version& b) {
  return a.number == b.number && a.commit == b.commit && a.blob == b.blob && a.size == b.size &&
         a.time == b.time && a.user == b.user && a.message == b.message &&
         sameExecutable(a.mode, b.mode);
}

std::string octal(unsigned mode) {
  char text[16];
  snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

bool isMove(const SiteHistory::CommitInfo& info, const SiteHistory::Delta*& from,
            const SiteHistory::Delta*& to) {
  from = to = nullptr;
  size_t deleted = 0, changed = 0;
  for (const SiteHistory::Delta& delta : info.deltas) {
    if (delta.kind == SiteHistory::Delta::deleted) {
      ++deleted;
      from = &delta;
    } else {
      ++changed;
      to = &delta;
    }
  }
  return deleted == 1 && changed == 1 && to->kind == SiteHistory::Delta::added &&
         from->blob == to->blob;
}

// Seeds `replay` with what the index held before commits `ids` of every
// document they touch, under the path it had then: the index's newest row of
// the older commits, found where the document stands now (indexCommit's
// moves take a document's rows along). The rows before it are not replayed.
bool seedReplay(SiteHistory& history, SiteDatabase& db, const std::vector<std::string>& ids,
                SiteDatabase& replay, std::string& why) {
  std::set<std::string> fresh(ids.begin(), ids.end());
  // Where the documents from before stand now: path now -> path before.
  std::map<std::string, std::string> origin;
  std::set<std::string> seen;
  auto settle = [&](const std::string& path) {
    if (seen.insert(path).second) origin[path] = path;
  };
  for (const std::string& id : ids) {
    SiteHistory::CommitInfo info;
    if (!history.describe(id, info, why)) return false;
    const SiteHistory::Delta *from = nullptr, *to = nullptr;
    if (isMove(info, from, to)) {
      settle(from->path);
      settle(to->path);
      auto moving = origin.find(from->path);
      std::optional<std::string> before;
      if (moving != origin.end()) before = moving->second;
      origin.erase(from->path);
      origin.erase(to->path);
      if (before) origin[to->path] = *before;
      continue;
    }
    for (const SiteHistory::Delta& delta : info.deltas) {
      settle(delta.path);
      // An added document had nothing before it at its path.
      if (delta.kind != SiteHistory::Delta::modified) origin.erase(delta.path);
    }
  }
  for (const auto& [now, before] : origin) {
    for (const SiteDatabase::Version& row : db.versions(now)) {
      if (!fresh.count(row.commit)) {
        replay.addVersion(before, row);
        break;
      }
    }
  }
  return true;
}

bool inspect(Site& site, bool full, size_t& replayed, std::vector<Finding>& findings,
             std::string& why) {
  findings.clear();
  replayed = 0;
  SiteHistory& history = site.history();
  SiteDatabase& db = site.database();
  std::string head = history.head(why);
  if (!why.empty()) return false;
  std::vector<std::string> stale;
  if (!history.staleFiles(stale, why)) return false;
  for (const std::string& name : stale) {
    bool object = name.find(SiteHistory::objectTempPrefix) != std::string::npos;
    findings.push_back({Problem::gitStale, name,
                        (object ? "half-written object " : "lock file ") + name +
                            " in the history was left by an interrupted commit"});
  }

  std::vector<std::string> packLeft;
  if (!history.packLeftovers(packLeft, why)) return false;
  for (const std::string& name : packLeft)
    findings.push_back(
        {Problem::packStale, name,
         "half-written pack file " + name + " in the history was left by an interrupted packing"});

  SiteDatabase replay;
  std::vector<std::string> ids, touched;
  replay.open(":memory:", true);
  std::string checked = full ? "" : db.state("checked");
  // A check found the history sound up to `checked`: only what came after
  // is replayed, unless that commit is no longer in the history.
  bool incremental = !checked.empty() && history.commitsSince(checked, ids, why);
  why.clear();
  if (incremental) {
    if (!seedReplay(history, db, ids, replay, why)) return false;
  } else if (!history.commitsSince("", ids, why)) {
    return false;
  }
  for (const std::string& id : ids) {
    if (!indexCommit(history, replay, id, {}, false, touched, why)) return false;
  }
  replayed = ids.size();
  std::vector<std::pair<std::string, SiteDatabase::Version>> actual = db.documents("");
  std::set<std::string> paths(touched.begin(), touched.end());
  std::set<std::string> disagreeing;
  if (incremental) {
    // Documents as a whole, without a replay: the head's tree against the
    // index's heads.
    std::map<std::string, SiteHistory::TreeFile> tree;
    if (!history.files(head, tree, why)) return false;
    for (const auto& [path, version] : actual) {
      auto file = tree.find(path);
      if (file == tree.end() || file->second.blob != version.blob ||
          file->second.executable != ((version.mode & 0111) != 0))
        disagreeing.insert(path);
      if (file != tree.end()) tree.erase(file);
    }
    for (const auto& entry : tree) disagreeing.insert(entry.first);
  } else {
    for (const auto& entry : replay.documents("")) paths.insert(entry.first);
    for (const auto& entry : actual) paths.insert(entry.first);
  }
  if (db.state("indexed") != head)
    findings.push_back({Problem::index, "", "the index stops short of the history's last change"});
  for (const std::string& path : paths) {
    // The replay's rows are the newest; a document's versions are numbered
    // from 1, so the index holds as many older ones as the oldest replayed
    // row's number says (none after a whole replay).
    std::vector<SiteDatabase::Version> want = replay.versions(path);
    std::vector<SiteDatabase::Version> have = db.versions(path);
    bool same = have.size() == want.size() + (want.empty() ? 0 : want.back().number - 1);
    for (size_t i = 0; same && i < want.size(); ++i) same = sameVersion(want[i], have[i]);
    if (!same) disagreeing.insert(path);
  }
  for (const std::string& path : disagreeing)
    findings.push_back(
        {Problem::index, path, "the index disagrees with the history about /" + path});

  std::set<std::string> indexed;
  for (const auto& entry : actual) indexed.insert(entry.first);
  for (const std::string& path : db.pending())
    findings.push_back({Problem::pending, path, "publishing /" + path + " was interrupted"});
  for (const auto& entry : db.locks()) {
    if (!indexed.count(entry.first))
      findings.push_back(
          {Problem::lock, entry.first, "a lock on /" + entry.first + ", which is not a document"});
  }

  SiteFiles& files = site.files();
  std::vector<std::string> live, oddities;
  if (!files.walk(live, oddities, why)) return false;
  std::set<std::string> onDisk(live.begin(), live.end());
  for (const auto& [path, version] : actual) {
    if (!onDisk.count(path)) {
      findings.push_back({Problem::live, path, "/" + path + " is missing from the live site"});
      continue;
    }
    std::string content;
    unsigned mode = 0;
    std::string ignored;
    if (!files.read(path, content, ignored) || history.blobId(content) != version.blob) {
      findings.push_back(
          {Problem::live, path,
           "/" + path + " differs from its version " + std::to_string(version.number)});
    } else if (files.mode(path, mode, ignored) && mode != Site::liveMode(version.mode)) {
      findings.push_back({Problem::live, path,
                          "/" + path + " has permission bits " + octal(mode) + " instead of " +
                              octal(Site::liveMode(version.mode))});
    }
  }
  for (const std::string& path : live) {
    if (!indexed.count(path))
      findings.push_back(
          {Problem::stray, path, "/" + path + " is on the live site but not in the history"});
  }
  for (const std::string& path : oddities)
    findings.push_back({Problem::stray, path, "/" + path + " is not a plain file"});
  std::vector<std::string> scratch;
  if (!files.scratchLeftovers(scratch, why)) return false;
  for (const std::string& name : scratch)
    findings.push_back(
        {Problem::scratch, name, "scratch file " + name + " was left by an interrupted write"});
  return true;
}

bool has(const std::vector<Finding>& findings, Problem kind) {
  for (const Finding& finding : findings) {
    if (finding.kind == kind) return true;
  }
  return false;
}

std::vector<std::string> texts(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& finding : findings) out.push_back(finding.text);
  return out;
}

std::string stamp(time_t when) {
  struct tm parts;
  char text[32];
  gmtime_r(&when, &parts);
  strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

}  // namespace

bool Site::check(bool repair, std::vector<std::string>& found, std::vector<std::string>& remaining,
                 std::string& why) {
  size_t replayed = 0;
  return check(repair, true, replayed, found, remaining, why);
}

bool Site::check(bool repair, bool full, size_t& replayed, std::vector<std::string>& found,
                 std::vector<std::string>& remaining, std::string& why) {
  // A running packer's files are not leftovers: it finishes first.
  PackerLock packer(root, 0);
  WriteLock lock(*this);
  std::vector<Finding> findings;
  size_t again = 0;
  // The next check starts where this one found the history and index sound.
  auto noteChecked = [&] {
    if (has(findings, Problem::index)) return true;
    std::string head = log.head(why);
    if (!why.empty()) return false;
    db.setState("checked", head);
    return true;
  };
  if (!inspect(*this, full, replayed, findings, why)) return false;
  found = texts(findings);
  remaining = found;
  if (!repair || findings.empty()) return noteChecked();

  if (has(findings, Problem::gitStale) && !log.clearStaleFiles(why)) return false;
  if (has(findings, Problem::packStale) && !log.clearPackLeftovers(why)) return false;
  if (has(findings, Problem::index) && !rebuildIndex(why)) return false;
  for (const Finding& finding : findings) {
    if (finding.kind == Problem::lock) db.dropLock(finding.path);
  }
  if (mkdir((root + lostFoundDir).c_str(), privateFolder) != 0 && errno != EEXIST)
    return sysFailed("making " + root + lostFoundDir, why);
  std::string aside = root + lostFoundDir + "/" + stamp(time(nullptr)) + "/";
  for (const std::string& path : db.pending()) {
    if (db.head(path) && !live.clearWay(path, aside, why)) return false;
  }
  if (!publishPending(why) || !inspect(*this, full, again, findings, why)) return false;

  // Strays go first: a symlink or a file in a document's way is one, and
  // setting it aside after the document was published would take the
  // document with it.
  for (const Finding& finding : findings) {
    if (finding.kind == Problem::stray && !live.setAside(finding.path, aside + finding.path, why))
      return false;
  }
  for (const Finding& finding : findings) {
    if (finding.kind == Problem::live) {
      std::optional<SiteDatabase::Version> head = db.head(finding.path);
      std::string content;
      bool conflict = false;
      if (!head) {
        why = "/" + finding.path + " left the index while it was checked";
        return false;
      }
      if (!log.readBlob(head->blob, content, why) || !live.clearWay(finding.path, aside, why) ||
          !live.publish(finding.path, content, liveMode(head->mode), conflict, why))
        return false;
    } else if (finding.kind == Problem::scratch) {
      if (!live.clearScratch(why)) return false;
    }
  }
  if (!inspect(*this, full, again, findings, why)) return false;
  remaining = texts(findings);
  return noteChecked();
}

bool Site::packWith(int lockFlags, bool full, MaintainReport& report, std::string& why) {
  report = MaintainReport();
  PackerLock packer(root, lockFlags);
  if (!packer.held()) {
    report.busy = true;
    if ((lockFlags & LOCK_NB) != 0) return true;
    return sysFailed("taking the site's packing lock", why);
  }
  if (!log.clearPackLeftovers(why)) return false;
  report.full = full || log.packCount() >= autoPackLimit;
  if (!log.pack(report.full, report.pack, why)) return false;
  report.packed = true;
  // With writers kept out for a moment: a full pack holds everything the
  // head reaches, so an old loose object outside it is a failed commit's.
  WriteLock lock(*this);
  if (!lock.held()) return true;
  size_t unreachable = 0;
  if (report.full && report.pack.objects > 0 &&
      !log.removeLoose(time(nullptr) - SiteHistory::unreachableSeconds, unreachable, why))
    return false;
  report.pack.looseRemoved += unreachable;
  if (report.pack.looseRemoved > 0) log.removeEmptyFolders();
  return true;
}

const char* Site::firstPage() { return samplePage; }

std::string Site::firstPageContent(const std::string& name) { return sampleContent(name); }

bool Site::maintain(MaintainReport& report, std::string& why) {
  return packWith(0, true, report, why);
}

bool Site::packDue() {
  return autoPackLoose != 0 && log.looseObjects(autoPackLoose) >= autoPackLoose;
}

bool Site::maintainIfDue(MaintainReport& report, std::string& why) {
  report = MaintainReport();
  if (!packDue()) return true;
  return packWith(LOCK_NB, false, report, why);
}

void Site::setBackgroundMaintainer(const std::string& program) { backgroundMaintainer() = program; }

void Site::maintainAfterWrite() {
  std::string why;
  bool done = true;
  if (backgroundMaintainer().empty()) {
    MaintainReport report;
    done = maintainIfDue(report, why);
  } else if (packDue()) {
    // A packer that runs will see these objects too: no second one.
    bool idle = PackerLock(root, LOCK_NB).held();
    done = !idle || startMaintainer(why);
  }
  if (!done)
    fprintf(stderr, "zvsite: packing the history of %s: %s\n", root.c_str(), why.c_str());
}

bool Site::startMaintainer(std::string& why) {
  // Everything the child needs is made before fork(): after it, in a process
  // that may have threads, only async-signal-safe calls are sure to work.
  // argv[0] is "zvsite" so the program takes the admin's role whatever name
  // the web server started it by.
  const std::string& program = backgroundMaintainer();
  std::vector<const char*> args = {"zvsite", "maintain", "--auto", root.c_str(), nullptr};
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return sysFailed("opening /dev/null", why);
  pid_t child = fork();
  if (child < 0) {
    close(devNull);
    return sysFailed("starting the packer", why);
  }
  if (child == 0) {
    // The intermediate child leaves at once, so the packer is no child of a
    // long-lived worker (no zombie) and belongs to no session the web server
    // watches; stdin and stdout at /dev/null let a CGI's reply end.
    setsid();
    if (fork() != 0) _exit(0);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    closefrom(STDERR_FILENO + 1);
    execv(program.c_str(), const_cast<char* const*>(args.data()));
    _exit(exitCannotRun);
  }
  close(devNull);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}
