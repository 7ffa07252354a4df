// A site's history: a bare git repository (DIR/.zv/history.git) written with
// libgit2 and readable with plain git. Every change is one commit on "main"
// whose author is the user and whose message is the log message. A commit
// builds new trees only along the changed paths (git_treebuilder), so its cost
// follows the document's size and the folders on its path, not the number of
// documents. Object ids cross this interface as 40-digit hex texts. Methods
// return false on failure with the reason in `why` (for the server's own log,
// never for a reply: it may hold paths). libgit2 is loaded, started and the
// repository opened on the first method that needs them (GitLibrary.h), so a
// request that never reads history pays nothing for it. A commit writes its objects without
// a sync each and the branch's new text to git's lock file, syncs the file
// system once, renames the lock over the branch and syncs its folder: the
// branch never names an object that a stopped machine could lose. Anything
// else written through libgit2 (the new repository, packs) is synced by it.
#ifndef ZV_SERVER_SITEHISTORY_H
#define ZV_SERVER_SITEHISTORY_H

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct git_repository;
struct git_tree;
struct git_oid;

class SiteHistory {
 public:
  // The most libgit2 keeps of parsed objects in memory, for the process.
  static constexpr size_t objectCacheBytes = 4 << 20;
  // One change of a commit: a document's new content (or, with `blob` set and
  // `content` unused, a blob already in the history), or its removal.
  struct Change {
    std::string path;
    bool remove = false;
    std::string_view content;
    std::string blob;
    bool executable = false;
  };
  // What one commit changed against its first parent.
  struct Delta {
    enum Kind { added, modified, deleted };
    Kind kind = added;
    std::string path;
    std::string blob;
    bool executable = false;
  };
  struct CommitInfo {
    std::string id;
    std::string author;
    std::string message;
    time_t time = 0;
    std::vector<Delta> deltas;
  };
  struct TreeFile {
    std::string blob;
    bool executable = false;
  };

  SiteHistory();
  ~SiteHistory();
  SiteHistory(const SiteHistory&) = delete;
  SiteHistory& operator=(const SiteHistory&) = delete;

  // Loads and starts libgit2 for the process, set up as the sites want it,
  // for code that uses it beside a SiteHistory; every method does so itself.
  static bool start(std::string& why);

  // A new bare repository whose HEAD names "main".
  bool create(const std::string& gitDir, std::string& why);
  // Only checks that the folder exists; the repository opens on first use.
  bool open(const std::string& gitDir, std::string& why);

  // The commit "main" points at; "" while the history is empty (or on failure,
  // with `why` set).
  std::string head(std::string& why);

  // Writes `changes` as one commit on top of the head and moves "main" to it.
  // A change that needs a folder where a document stands fails with
  // `conflict` set.
  bool commit(const std::vector<Change>& changes, const std::string& author, time_t when,
              const std::string& message, std::string& commitId, bool& conflict, std::string& why);

  bool readBlob(const std::string& id, std::string& content, std::string& why);
  bool blobSize(const std::string& id, size_t& size, std::string& why);
  // The id `content` has as a blob, without writing it ("" when libgit2
  // cannot be started).
  std::string blobId(std::string_view content) const;

  // The commits after `after` ("" for all) up to the head, oldest first,
  // along first parents. False when `after` is not in the head's history.
  bool commitsSince(const std::string& after, std::vector<std::string>& ids, std::string& why);
  // At most `count` commits from the head back, newest first, along first
  // parents; none for an empty history.
  bool recentCommits(size_t count, std::vector<std::string>& ids, std::string& why);
  bool describe(const std::string& id, CommitInfo& info, std::string& why);
  // Every document in the tree of commit `id`.
  bool files(const std::string& id, std::map<std::string, TreeFile>& out, std::string& why);

  // What a writer killed mid-commit left in the repository, relative to it:
  // lock files (they would refuse every later commit) and half-written
  // objects (named objectTempPrefix..., they only take space). Only
  // meaningful while the caller keeps every other writer out.
  static constexpr const char* objectTempPrefix = "tmp_object_git2_";
  bool staleFiles(std::vector<std::string>& names, std::string& why) const;
  bool clearStaleFiles(std::string& why) const;

  // Packing. Commits leave loose objects, each a whole zlib copy of a
  // version; a pack holds them with deltas between versions of a document.
  // A packer only adds a pack, syncs it, and then removes what the pack holds
  // twice (loose copies, or older packs whose every object it holds), so a
  // kill at any point leaves every object readable, and writers and readers
  // may run beside it (libgit2 and git look again in the pack folder when an
  // object has gone). Only one packer may run at a time: the caller keeps
  // the others out (Site's maintenance lock).
  struct PackReport {
    size_t objects = 0;  // in the new pack (0: none written)
    size_t looseRemoved = 0;
    size_t packsRemoved = 0;
  };
  // What a full pack or an incremental one does: `full` packs everything
  // the head reaches into one pack and drops the packs before it; otherwise
  // the pack holds the commits no pack holds yet and what they brought.
  bool pack(bool full, PackReport& report, std::string& why);
  // Removes the loose objects a pack holds and, with `before` > 0, those no
  // pack holds that last changed before it: after a full pack, what failed
  // commits left, which the head does not reach. That only while the caller
  // keeps writers out: a writer that finds an object loose counts on it
  // staying.
  static constexpr time_t unreachableSeconds = 14 * 24 * 3600;
  bool removeLoose(time_t before, size_t& removed, std::string& why) const;
  // Removes the fan-out folders of objects/ that packing emptied (each
  // takes a block). Only while the caller keeps writers out: a writer makes
  // the folder of an object before it moves the object in.
  void removeEmptyFolders() const;
  // Loose objects, estimated from a sample of the fan-out folders big enough
  // to tell whether there are `around` of them (all folders, an exact count,
  // when `around` is 0 or small), as git gc --auto does.
  size_t looseObjects(size_t around) const;
  // Complete packs (a .pack with its .idx).
  size_t packCount() const;
  // What a packer killed mid-write left in objects/pack: temporary packs,
  // index lock files, a .pack without its .idx or an .idx without its
  // .pack. Nothing reads them; they only take space. Only meaningful while
  // the caller keeps every packer out.
  bool packLeftovers(std::vector<std::string>& names, std::string& why) const;
  bool clearPackLeftovers(std::string& why) const;

  // Whether either text is binary as git judges it (a NUL among its first
  // bytes): such versions are shown as differing, never diffed line by line.
  // True when libgit2 cannot be started.
  static bool eitherBinary(std::string_view before, std::string_view after);

  // A unified diff from `before` to `after`, labelled a/<path> and b/<path>
  // ("" when libgit2 fails).
  std::string diff(std::string_view before, std::string_view after, const std::string& path) const;

 private:
  // Removes the files `names` (relative to the repository).
  bool removeAll(const std::vector<std::string>& names, std::string& why) const;
  // Starts libgit2 and opens the repository unless already open.
  bool ready(std::string& why);
  void release();
  // Opens the folders a commit syncs and puts the check of reused objects
  // in front of the object store (see SiteHistory.cpp).
  bool prepare(std::string& why);
  void closeFolders();
  // Moves "main" to commit `id`, whose objects are written, durably.
  bool moveBranch(const std::string& id, std::string& why);
  bool writeTree(const git_oid* base, const std::vector<std::string>& segments, size_t depth,
                 const Change& change, const git_oid& blob, git_oid& out, bool& empty,
                 bool& conflict, std::string& why);

  bool syncPack(const std::string& name, std::string& why) const;

  git_repository* repo = nullptr;
  std::string gitDir;
  int gitFd = -1;
  int headsFd = -1;
};

#endif
