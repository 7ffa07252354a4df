/*
 * Records versions of the site in a bare git repository through libgit2, reached via git(), on the
 * single branch main. create() or open() choose the folder; ready() opens the repository on first
 * need, and prepare() opens the folder descriptors and adds the object check, so methods needing
 * `repo` go through ready() or head() first. commit() rebuilds the tree one change at a time with
 * writeTree(), writes the commit with per-object syncing off, then moveBranch() publishes it
 * through main.lock. The readers only look, while the maintenance methods list, pack and remove
 * files below gitDir.
 */
#include "server/store/SiteHistory.h"

#include <fcntl.h>
#include <git2.h>
#include <git2/sys/odb_backend.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "server/base/DescriptorIo.h"
#include "server/base/FileSync.h"
#include "server/store/GitLibrary.h"

namespace {

// Deleter for unique_ptr that frees a libgit2 object through the given member of git(), so each
// alias below frees its kind of object when its owner leaves scope, early returns included.
template <typename T, void (*GitLibrary::*release)(T*)>
struct Freer {
  void operator()(T* object) const { (git().*release)(object); }
};
using Tree = std::unique_ptr<git_tree, Freer<git_tree, &GitLibrary::git_tree_free>>;
using Commit = std::unique_ptr<git_commit, Freer<git_commit, &GitLibrary::git_commit_free>>;
using Builder =
    std::unique_ptr<git_treebuilder, Freer<git_treebuilder, &GitLibrary::git_treebuilder_free>>;
using Signature =
    std::unique_ptr<git_signature, Freer<git_signature, &GitLibrary::git_signature_free>>;
using Blob = std::unique_ptr<git_blob, Freer<git_blob, &GitLibrary::git_blob_free>>;
using Walk = std::unique_ptr<git_revwalk, Freer<git_revwalk, &GitLibrary::git_revwalk_free>>;
using Odb = std::unique_ptr<git_odb, Freer<git_odb, &GitLibrary::git_odb_free>>;
using Patch = std::unique_ptr<git_patch, Freer<git_patch, &GitLibrary::git_patch_free>>;
using PackBuilder =
    std::unique_ptr<git_packbuilder, Freer<git_packbuilder, &GitLibrary::git_packbuilder_free>>;

// The branch name serves both as init's initial head and as the file renamed into refs/heads;
// branchRef and headsDir must name that same branch and folder.
const char* const branch = "main";
const char* const branchRef = "refs/heads/main";
const char* const headsDir = "/refs/heads";
// git's own lock of the branch: a writer that finds it refuses to move the branch.
const char* const branchLock = "main.lock";
// Above libgit2's own object stores (loose 1, packs 2), so its check comes first.
constexpr int checkedPriority = 100;
// For gitDir and refs/heads, whose descriptors serve the *at calls and syncs of moveBranch().
constexpr int directoryFlags = O_DIRECTORY | O_RDONLY | O_CLOEXEC;

bool sysFailed(const std::string& what, std::string& why) {
  why = what + ": " + strerror(errno);
  return false;
}

// Takes libgit2's last error message, or "failed" when there is none, and always returns false.
bool failed(const char* what, std::string& why) {
  const git_error* error = git().git_error_last();
  why = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "failed");
  return false;
}

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git().git_oid_tostr(text, sizeof text, &id);
  return text;
}

// Exactly 40 characters: a shorter or longer text is refused before libgit2 parses it.
bool fromHex(const std::string& text, git_oid& id) {
  return text.size() == GIT_OID_HEXSZ && git().git_oid_fromstr(&id, text.c_str()) == 0;
}

// Plain and executable blobs are the documents; symlink and submodule entries are not.
bool isBlob(const git_tree_entry* entry) {
  git_filemode_t mode = git().git_tree_entry_filemode(entry);
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

// Accepts null, so callers can pass an entry that one side lacks.
bool isTree(const git_tree_entry* entry) {
  return entry != nullptr && git().git_tree_entry_type(entry) == GIT_OBJECT_TREE;
}

// Documents that differ between two trees (either may be null), descending
// only into folders whose ids differ, so unchanged parts cost nothing.
bool compareTrees(git_repository* repo, const git_tree* before, const git_tree* after,
                  const std::string& prefix, std::vector<SiteHistory::Delta>& out,
                  std::string& why) {
  // Names of both sides go into a std::set, so each is handled once and deltas come out sorted
  // within a folder.
  std::set<std::string> names;
  for (const git_tree* tree : {before, after}) {
    size_t count = tree != nullptr ? git().git_tree_entrycount(tree) : 0;
    for (size_t i = 0; i < count; ++i)
      names.insert(git().git_tree_entry_name(git().git_tree_entry_byindex(tree, i)));
  }
  for (const std::string& name : names) {
    const git_tree_entry* old =
        before != nullptr ? git().git_tree_entry_byname(before, name.c_str()) : nullptr;
    const git_tree_entry* now =
        after != nullptr ? git().git_tree_entry_byname(after, name.c_str()) : nullptr;
    // The same id and mode mean identical content, so an unchanged subfolder is never read.
    if (old != nullptr && now != nullptr &&
        git().git_oid_equal(git().git_tree_entry_id(old), git().git_tree_entry_id(now)) &&
        git().git_tree_entry_filemode(old) == git().git_tree_entry_filemode(now))
      continue;
    std::string path = prefix + name;
    // A folder on either side is compared first, so when a file and a folder swap at one name the
    // folder's deltas come first: a file "a" replaced by "a/x" yields added a/x, then deleted a.
    if (isTree(old) || isTree(now)) {
      git_tree* oldTree = nullptr;
      git_tree* newTree = nullptr;
      if (isTree(old) && git().git_tree_lookup(&oldTree, repo, git().git_tree_entry_id(old)) != 0)
        return failed("reading a folder", why);
      Tree oldOwner(oldTree);
      if (isTree(now) && git().git_tree_lookup(&newTree, repo, git().git_tree_entry_id(now)) != 0)
        return failed("reading a folder", why);
      Tree newOwner(newTree);
      if (!compareTrees(repo, oldTree, newTree, path + "/", out, why)) return false;
    }
    // Names that are folders on both sides leave both false and add nothing here.
    bool oldFile = old != nullptr && isBlob(old);
    bool newFile = now != nullptr && isBlob(now);
    SiteHistory::Delta delta;
    delta.path = path;
    if (oldFile && !newFile) {
      delta.kind = SiteHistory::Delta::deleted;
      delta.blob = hex(*git().git_tree_entry_id(old));
      out.push_back(delta);
    }
    if (newFile) {
      // A change of the executable bit alone arrives here as modified, since the mode was compared
      // above.
      delta.kind = oldFile ? SiteHistory::Delta::modified : SiteHistory::Delta::added;
      delta.blob = hex(*git().git_tree_entry_id(now));
      delta.executable = git().git_tree_entry_filemode(now) == GIT_FILEMODE_BLOB_EXECUTABLE;
      out.push_back(delta);
    }
  }
  return true;
}

constexpr size_t fanOutFolders = 256;
// The loose objects a sample should find at the threshold for its estimate
// to be steady (git gc --auto's sample, objects/17, finds about 27).
constexpr size_t sampleHits = 32;
// "pack-" and the 40 hex digits of a pack's name.
constexpr size_t packBaseLength = 5 + GIT_OID_HEXSZ;
// Files that may stand beside a complete pack (plain git writes some).
const char* const packCompanions[] = {"pack", "idx", "keep", "rev", "bitmap", "promisor", "mtimes"};

// True for empty text; callers check the length themselves.
bool isLowerHex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Splits "pack-<hex>.<extension>"; false for any other name.
bool packFileName(const std::string& name, std::string& base, std::string& extension) {
  // Needs at least one character after the dot: "pack-<40 hex>.idx" gives base "pack-<40 hex>" and
  // extension "idx".
  if (name.size() <= packBaseLength + 1 || name.compare(0, 5, "pack-") != 0 ||
      name[packBaseLength] != '.' || !isLowerHex(std::string_view(name).substr(5, GIT_OID_HEXSZ)))
    return false;
  base = name.substr(0, packBaseLength);
  extension = name.substr(packBaseLength + 1);
  return true;
}

// The files of objects/pack by name, and the packs among them that are
// whole (both the .pack and the .idx), by base name.
bool listPacks(const std::string& packDir, std::vector<std::string>& files,
               std::set<std::string>& whole, std::string& why) {
  namespace fs = std::filesystem;
  files.clear();
  whole.clear();
  std::error_code error;
  // No pack folder yet means no packs, not an error.
  if (!fs::exists(packDir, error)) return true;
  std::set<std::string> packs, indexes;
  for (fs::directory_iterator entry(packDir, error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string(), base, extension;
    // Every name is kept, pack file or not, so packLeftovers() can judge the others too.
    files.push_back(name);
    if (packFileName(name, base, extension)) {
      if (extension == "pack") packs.insert(base);
      if (extension == "idx") indexes.insert(base);
    }
  }
  if (error) {
    why = "listing the history's packs: " + error.message();
    return false;
  }
  // A pack counts as whole only with both its .pack and .idx present.
  for (const std::string& base : packs) {
    if (indexes.count(base)) whole.insert(base);
  }
  return true;
}

// An object database that sees only the packs of `objectsDir`, or only the
// one whose index is `index`: what a pack holds, whatever lies loose.
bool packOdb(const std::string& objectsDir, const std::string& index, Odb& out, std::string& why) {
  // A fresh odb with one pack backend sees no loose objects. `out` owns the odb at once, so any
  // failure below frees it; a backend the odb refused is freed by hand, since only an added
  // backend belongs to the odb.
  git_odb* odb = nullptr;
  if (git().git_odb_new(&odb) != 0) return failed("opening the packs", why);
  out.reset(odb);
  git_odb_backend* backend = nullptr;
  int result = index.empty() ? git().git_odb_backend_pack(&backend, objectsDir.c_str())
                             : git().git_odb_backend_one_pack(&backend, index.c_str());
  if (result != 0) return failed("opening the packs", why);
  if (git().git_odb_add_backend(odb, backend, 1) != 0) {
    backend->free(backend);
    return failed("opening the packs", why);
  }
  return true;
}

// Whether a pack odb of packOdb() holds `id`; it lists its packs once.
bool holds(git_odb* packs, const git_oid* id) {
  // GIT_ODB_LOOKUP_NO_REFRESH keeps a miss from rescanning the pack folder, so answers come from
  // the packs the odb listed first.
  return git().git_odb_exists_ext(packs, id, GIT_ODB_LOOKUP_NO_REFRESH) != 0;
}

// fsync of one file or, with O_DIRECTORY, one folder; `why` takes errno before close() can change
// it.
bool syncPath(const std::string& path, int flags, std::string& why) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  bool ok = fd >= 0 && fsync(fd) == 0;
  if (!ok) why = "syncing " + path + ": " + strerror(errno);
  if (fd >= 0) close(fd);
  return ok;
}

struct Containment {
  git_odb* in;
  size_t missing = 0;
};

// Callback of git_odb_foreach over an older pack: counts the objects the newest pack lacks, and
// returning 0 keeps the iteration going.
int countMissing(const git_oid* id, void* payload) {
  Containment& check = *static_cast<Containment*>(payload);
  if (!holds(check.in, id)) ++check.missing;
  return 0;
}

struct FileWalk {
  std::map<std::string, SiteHistory::TreeFile>* files;
};

// git_tree_walk passes the folder path with its trailing slash as `root` ("" at the top, "a/"
// below), so keys look like "a/b.html"; returning 0 for folders lets the walk descend into them.
int collectFile(const char* root, const git_tree_entry* entry, void* payload) {
  if (!isBlob(entry)) return 0;
  SiteHistory::TreeFile file;
  file.blob = hex(*git().git_tree_entry_id(entry));
  file.executable = git().git_tree_entry_filemode(entry) == GIT_FILEMODE_BLOB_EXECUTABLE;
  (*static_cast<FileWalk*>(payload)->files)[std::string(root) + git().git_tree_entry_name(entry)] =
      file;
  return 0;
}

int collectPatch(const git_diff_delta*, const git_diff_hunk*, const git_diff_line* line,
                 void* payload) {
  std::string& text = *static_cast<std::string*>(payload);
  // Context, added and removed lines get their ' ', '+' or '-' in front; file and hunk headers
  // carry their own text and get nothing.
  if (line->origin == GIT_DIFF_LINE_CONTEXT || line->origin == GIT_DIFF_LINE_ADDITION ||
      line->origin == GIT_DIFF_LINE_DELETION)
    text += line->origin;
  text.append(line->content, line->content_len);
  return 0;
}

// libgit2 is started once per process, on the first use of any history, and
// kept until the process ends.
bool started(std::string& why) {
  // The function-local static runs the setup once and keeps its outcome, so a failure is reported
  // by every later call without a second attempt.
  static const std::string failure = [] {
    if (!git().failure.empty()) return git().failure;
    if (git().git_libgit2_init() < 0) return std::string("libgit2 did not start");
    // A resident FastCGI worker keeps its sites open: libgit2's object cache
    // (256 MiB by default, for the whole process) would otherwise keep most
    // commits and trees the worker ever wrote or read.
    git().git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE,
                           static_cast<ssize_t>(SiteHistory::objectCacheBytes));
    // A commit reported as done must survive a crash of the machine too.
    git().git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    // The history is the site's alone: no one's ~/.gitconfig or /etc/gitconfig
    // shapes it, nor stops it when the web server drops to a user who may not
    // read the HOME it was started with.
    for (git_config_level_t level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG,
                                     GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_PROGRAMDATA})
      git().git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "");
    // An empty reason means libgit2 is up.
    return std::string();
  }();
  why = failure;
  return failure.empty();
}

// Objects are written without a sync each (one sync of the repository's file
// system covers them before the branch moves), so a machine that stops may
// leave an object of an unfinished commit torn under its final name. libgit2
// takes an object that exists for written and writes it no more; a later
// commit of the same bytes (the same check-in again, most likely) would then
// point at the torn copy. This store comes first when libgit2 asks whether an
// object exists: a loose object that does not inflate whole to the bytes of
// its id is removed, and so written anew. It never claims an object itself.
// It reads the file with zlib itself: libgit2 1.5 may loop for ever on a
// stream cut short. Only objects that were there already cost a read.
struct CheckedObjects {
  // Must stay the first member: libgit2 hands back &parent, and the casts in checkBeforeReuse()
  // and freeChecked() turn it into the whole struct.
  git_odb_backend parent;
  std::string objectsDir;
};

// Output grows by 64 KiB per inflate() step.
constexpr size_t inflateChunk = 1 << 16;

// zlib comes with libgit2, which is loaded by the time an object is checked;
// it is opened the same way, so that zvsite links neither.
#define ZV_ZLIB_FUNCTIONS(X) X(inflateInit_) X(inflate) X(inflateEnd)

ZV_LAZY_LIBRARY(Zlib, zlib, ZV_ZLIB_FUNCTIONS, ZV_ZLIB_SONAME, "zlib")

enum class Whole { yes, no, unknown };

// Whether the loose object `bytes` inflates whole to an object whose id is
// `id`; unknown when zlib cannot be used, which must never cost an object.
Whole wholeObject(const std::string& bytes, const git_oid* id) {
  // A loose object is a zlib stream of "<type> <size>\0<bytes>"; the whole file is inflated, its
  // header checked and its content hashed again.
  const Zlib& z = zlib();
  z_stream stream{};
  if (!z.failure.empty() ||
      z.inflateInit_(&stream, ZLIB_VERSION, static_cast<int>(sizeof stream)) != Z_OK)
    return Whole::unknown;
  std::string raw;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  // Each round adds a chunk, lets inflate() fill it and trims what it left unused, until the
  // stream ends or an error stops it.
  while (result == Z_OK) {
    size_t done = raw.size();
    raw.resize(done + inflateChunk);
    stream.next_out = reinterpret_cast<Bytef*>(&raw[done]);
    stream.avail_out = static_cast<uInt>(inflateChunk);
    result = z.inflate(&stream, Z_NO_FLUSH);
    raw.resize(done + inflateChunk - stream.avail_out);
    // Input used up before the stream's end: the file is cut short.
    if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) result = Z_BUF_ERROR;
  }
  z.inflateEnd(&stream);
  // Lack of memory says nothing about the file, so the object is kept.
  if (result == Z_MEM_ERROR) return Whole::unknown;
  // For "blob 5\0hello" the type is "blob", the size text is "5", and exactly 5 bytes must follow
  // the NUL; anything else is torn.
  size_t space = raw.find(' ');
  size_t nul = raw.find('\0');
  if (result != Z_STREAM_END || space == std::string::npos || nul == std::string::npos ||
      space > nul)
    return Whole::no;
  git_object_t type = git().git_object_string2type(raw.substr(0, space).c_str());
  std::string size = raw.substr(space + 1, nul - space - 1);
  if (type == GIT_OBJECT_INVALID || size != std::to_string(raw.size() - nul - 1)) return Whole::no;
  git_oid computed;
  // Hashing the payload with its type rebuilds the header, so the result is comparable with `id`.
  if (git().git_odb_hash(&computed, raw.data() + nul + 1, raw.size() - nul - 1, type) != 0)
    return Whole::unknown;
  return git().git_oid_equal(&computed, id) ? Whole::yes : Whole::no;
}

// Set as the freshen hook in prepare(). It reads objects/ab/cdef..., the first two hex digits
// naming the folder, and removes the file only when wholeObject() says no. It always answers
// GIT_ENOTFOUND, so libgit2 then asks its own stores, which find a kept file or miss a removed one
// and write the object anew.
int checkBeforeReuse(git_odb_backend* backend, const git_oid* id) {
  CheckedObjects* checked = reinterpret_cast<CheckedObjects*>(backend);
  std::string name = hex(*id);
  std::string path = checked->objectsDir + "/" + name.substr(0, 2) + "/" + name.substr(2);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return GIT_ENOTFOUND;
  struct stat status;
  std::string bytes;
  bool failed = fstat(fd, &status) != 0;
  if (!failed) {
    bytes.resize(static_cast<size_t>(status.st_size));
    bytes.resize(readFully(fd, &bytes[0], bytes.size(), failed));
  }
  close(fd);
  if (!failed && wholeObject(bytes, id) == Whole::no) unlink(path.c_str());
  return GIT_ENOTFOUND;
}

// Called by the odb when it drops the backend, which owns the struct once added.
void freeChecked(git_odb_backend* backend) { delete reinterpret_cast<CheckedObjects*>(backend); }

// libgit2 syncs every object, its folder and every ref it writes (the option
// is on for the process); a commit turns that off for its own objects, which
// one sync of the file system covers (SiteHistory::moveBranch).
class UnsyncedObjects {
 public:
  // The option is process-wide, so while this object lives every libgit2 write in the process
  // skips its syncs; the destructor turns them back on whichever way commit() returns.
  UnsyncedObjects() { git().git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 0); }
  ~UnsyncedObjects() { git().git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1); }
  UnsyncedObjects(const UnsyncedObjects&) = delete;
  UnsyncedObjects& operator=(const UnsyncedObjects&) = delete;
};

}  // namespace

SiteHistory::SiteHistory() = default;

bool SiteHistory::start(std::string& why) { return started(why); }

// Folders are closed before the repository is freed.
SiteHistory::~SiteHistory() {
  closeFolders();
  release();
}

// Resets both to -1, so calling it again, as prepare() does, closes nothing twice.
void SiteHistory::closeFolders() {
  for (int* fd : {&gitFd, &headsFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Needs `repo` and `gitDir` set. git_repository_odb hands out a reference that `owner` drops while
// the repository keeps its own. Once added, the checked backend belongs to the odb and is freed
// through freeChecked(); only a refused one is deleted here.
bool SiteHistory::prepare(std::string& why) {
  closeFolders();
  gitFd = ::open(gitDir.c_str(), directoryFlags);
  if (gitFd < 0) return sysFailed("opening the history", why);
  headsFd = ::open((gitDir + headsDir).c_str(), directoryFlags);
  if (headsFd < 0) return sysFailed("opening the history's branches", why);
  git_odb* odb = nullptr;
  if (git().git_repository_odb(&odb, repo) != 0) return failed("opening the object store", why);
  Odb owner(odb);
  CheckedObjects* checked = new CheckedObjects();
  git().git_odb_init_backend(&checked->parent, GIT_ODB_BACKEND_VERSION);
  checked->parent.freshen = checkBeforeReuse;
  checked->parent.free = freeChecked;
  checked->objectsDir = gitDir + "/objects";
  if (git().git_odb_add_backend(odb, &checked->parent, checkedPriority) != 0) {
    delete checked;
    return failed("opening the object store", why);
  }
  return true;
}

// NO_REINIT makes this fail on an existing repository, and MKPATH creates missing parents of
// `dir`. Any open repository is freed first.
bool SiteHistory::create(const std::string& dir, std::string& why) {
  if (!started(why)) return false;
  git_repository_init_options options;
  git().git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  options.flags =
      GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_NO_REINIT;
  options.initial_head = branch;
  release();
  if (git().git_repository_init_ext(&repo, dir.c_str(), &options) != 0)
    return failed("creating the history", why);
  gitDir = dir;
  return prepare(why);
}

// Only records the folder and checks that it is one; the previous repository is freed so that
// ready() opens the new folder on first use.
bool SiteHistory::open(const std::string& dir, std::string& why) {
  release();
  gitDir = dir;
  std::error_code error;
  if (!std::filesystem::is_directory(gitDir, error)) {
    why = "opening the history: no folder " + gitDir;
    return false;
  }
  return true;
}

// A non-null `repo` counts as ready; otherwise gitDir, set by open() or create(), is opened.
bool SiteHistory::ready(std::string& why) {
  if (repo != nullptr) return true;
  if (!started(why)) return false;
  if (git().git_repository_open_bare(&repo, gitDir.c_str()) != 0)
    return failed("opening the history", why);
  return prepare(why);
}

void SiteHistory::release() {
  if (repo != nullptr) git().git_repository_free(repo);
  repo = nullptr;
}

// An empty id means either no commit yet, with `why` empty, or a failure, with `why` set; commit()
// and commitsSince() tell them apart by `why`.
std::string SiteHistory::head(std::string& why) {
  why.clear();
  if (!ready(why)) return "";
  git_oid id;
  int result = git().git_reference_name_to_id(&id, repo, branchRef);
  if (result == GIT_ENOTFOUND) return "";
  if (result != 0) {
    failed("reading the head", why);
    return "";
  }
  return hex(id);
}

// Rebuilds only the folders along `segments`, from `depth` to the leaf, each from its `base` tree
// or from nothing when base is null, and gives the new tree id in `out`. `empty` tells the caller
// to drop this folder: removing "a/b.html" from a folder a that held only it leaves a empty, so
// the level above removes "a" instead of inserting it.
bool SiteHistory::writeTree(const git_oid* base, const std::vector<std::string>& segments,
                            size_t depth, const Change& change, const git_oid& blob, git_oid& out,
                            bool& empty, bool& conflict, std::string& why) {
  git_tree* baseTree = nullptr;
  if (base != nullptr && git().git_tree_lookup(&baseTree, repo, base) != 0)
    return failed("reading a folder", why);
  Tree baseOwner(baseTree);
  git_treebuilder* builder = nullptr;
  if (git().git_treebuilder_new(&builder, repo, baseTree) != 0)
    return failed("building a folder", why);
  Builder builderOwner(builder);

  const std::string& name = segments[depth];
  const git_tree_entry* entry = git().git_treebuilder_get(builder, name.c_str());
  if (depth + 1 == segments.size()) {
    if (change.remove) {
      // Removing a missing document or a folder is a conflict, not a silent no-op.
      if (entry == nullptr || isTree(entry)) {
        conflict = true;
        why = "no document " + change.path + " in the history";
        return false;
      }
      if (git().git_treebuilder_remove(builder, name.c_str()) != 0) return failed("removing", why);
    } else {
      if (isTree(entry)) {
        conflict = true;
        why = "a folder stands at " + change.path;
        return false;
      }
      git_filemode_t mode = change.executable ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
      if (git().git_treebuilder_insert(nullptr, builder, name.c_str(), &blob, mode) != 0)
        return failed("adding a document", why);
    }
  } else {
    // Each segment before the leaf must be a folder or missing; a missing one starts empty in the
    // recursive call.
    if (entry != nullptr && !isTree(entry)) {
      conflict = true;
      why = "a document stands where " + change.path + " needs a folder";
      return false;
    }
    // Under a missing folder there is nothing to remove.
    if (entry == nullptr && change.remove) {
      conflict = true;
      why = "no document " + change.path + " in the history";
      return false;
    }
    git_oid sub;
    bool subEmpty = false;
    if (!writeTree(entry != nullptr ? git().git_tree_entry_id(entry) : nullptr, segments, depth + 1,
                   change, blob, sub, subEmpty, conflict, why))
      return false;
    int result = subEmpty ? git().git_treebuilder_remove(builder, name.c_str())
                          : git().git_treebuilder_insert(nullptr, builder, name.c_str(), &sub,
                                                         GIT_FILEMODE_TREE);
    if (result != 0) return failed("updating a folder", why);
  }
  // Counted before writing; at depth 0 an empty tree is still written and committed.
  empty = git().git_treebuilder_entrycount(builder) == 0;
  if (git().git_treebuilder_write(&out, builder) != 0) return failed("writing a folder", why);
  return true;
}

// Changes apply in order, each to the tree the previous one produced. With no changes, a history
// with a head gets a commit of the parent's tree, and an empty history fails below. `conflict` is
// set only by writeTree(), when the history disagrees with a change.
bool SiteHistory::commit(const std::vector<Change>& changes, const std::string& author, time_t when,
                         const std::string& message, std::string& commitId, bool& conflict,
                         std::string& why) {
  commitId.clear();
  conflict = false;
  if (!ready(why)) return false;
  std::string headId = head(why);
  if (!why.empty()) return false;
  git_commit* parent = nullptr;
  git_oid parentId;
  if (!headId.empty() &&
      (!fromHex(headId, parentId) || git().git_commit_lookup(&parent, repo, &parentId) != 0))
    return failed("reading the head commit", why);
  Commit parentOwner(parent);

  // Per-object syncing stays off until commit() returns, moveBranch() included.
  UnsyncedObjects unsynced;
  git_oid tree;
  bool haveTree = parent != nullptr;
  if (haveTree) git().git_oid_cpy(&tree, git().git_commit_tree_id(parent));
  for (const Change& change : changes) {
    // Zeroed for removals, which use no blob.
    git_oid blob{};
    if (!change.remove) {
      // A given blob id is used instead of writing `content`.
      if (!change.blob.empty()) {
        if (!fromHex(change.blob, blob)) {
          why = "a malformed blob id";
          return false;
        }
      } else if (git().git_blob_create_from_buffer(&blob, repo, change.content.data(),
                                                   change.content.size()) != 0) {
        return failed("writing a document", why);
      }
    }
    std::vector<std::string> segments;
    // Splits on '/': "a/b.html" gives {"a", "b.html"}, and `<=` keeps a last segment after a
    // trailing slash, so "a/" gives {"a", ""}.
    for (size_t at = 0; at <= change.path.size();) {
      size_t end = change.path.find('/', at);
      if (end == std::string::npos) end = change.path.size();
      segments.push_back(change.path.substr(at, end - at));
      at = end + 1;
    }
    git_oid next;
    bool empty = false;
    if (!writeTree(haveTree ? &tree : nullptr, segments, 0, change, blob, next, empty, conflict,
                   why))
      return false;
    git().git_oid_cpy(&tree, &next);
    haveTree = true;
  }
  if (!haveTree) {
    why = "a commit without changes";
    return false;
  }

  git_tree* treeObject = nullptr;
  if (git().git_tree_lookup(&treeObject, repo, &tree) != 0)
    return failed("reading the new tree", why);
  Tree treeOwner(treeObject);
  git_signature* signature = nullptr;
  // git wants an address; the user name stands in, so `git log` shows "u1 <u1>".
  if (git().git_signature_new(&signature, author.c_str(), author.c_str(),
                              static_cast<git_time_t>(when), 0) != 0)
    return failed("naming the author", why);
  Signature signatureOwner(signature);
  // Holds null for a first commit, whose parent count passed below is 0.
  const git_commit* parents[] = {parent};
  git_oid id;
  // No ref name is passed, so libgit2 moves nothing; moveBranch() does, and a failure there leaves
  // the commit unreferenced. The message gets one trailing newline, which describe() strips.
  if (git().git_commit_create(&id, repo, nullptr, signature, signature, "UTF-8",
                              (message + "\n").c_str(), treeObject, parent != nullptr ? 1 : 0,
                              parents) != 0)
    return failed("writing the commit", why);
  if (!moveBranch(hex(id), why)) return false;
  commitId = hex(id);
  return true;
}

// O_EXCL on main.lock fails while another writer holds it or a crash left it, and staleFiles()
// lists such leftovers. The lock receives the loose-ref text: 40 hex digits and a newline.
bool SiteHistory::moveBranch(const std::string& id, std::string& why) {
  int fd = openat(headsFd, branchLock, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return sysFailed("locking the branch", why);
  bool written = writeAll(fd, id + "\n");
  // close() may change errno, so a write failure's errno is restored for the message.
  int error = errno;
  close(fd);
  // One sync of the file system makes every object of the commit and the
  // branch's new text durable together; only then may the rename of the
  // branch become durable, and its folder's sync makes it so.
  if (!written || !syncFileSystem(gitFd) || renameat(headsFd, branchLock, headsFd, branch) != 0) {
    if (!written) errno = error;
    sysFailed("moving the branch", why);
    // On any failure the lock is removed so the next commit can take it.
    unlinkat(headsFd, branchLock, 0);
    return false;
  }
  // After the rename the branch already points at the commit; a failing folder sync still returns
  // false.
  if (!syncFolder(headsFd)) return sysFailed("syncing the branch", why);
  return true;
}

// Copies the bytes so they outlive the blob freed on return.
bool SiteHistory::readBlob(const std::string& id, std::string& content, std::string& why) {
  content.clear();
  if (!ready(why)) return false;
  git_oid oid;
  git_blob* blob = nullptr;
  if (!fromHex(id, oid) || git().git_blob_lookup(&blob, repo, &oid) != 0)
    return failed("reading a document", why);
  Blob owner(blob);
  content.assign(static_cast<const char*>(git().git_blob_rawcontent(blob)),
                 static_cast<size_t>(git().git_blob_rawsize(blob)));
  return true;
}

// Reads only the object's header for its size, without copying the content.
bool SiteHistory::blobSize(const std::string& id, size_t& size, std::string& why) {
  size = 0;
  if (!ready(why)) return false;
  git_oid oid;
  git_odb* odb = nullptr;
  if (!fromHex(id, oid) || git().git_repository_odb(&odb, repo) != 0)
    return failed("opening the object store", why);
  Odb owner(odb);
  git_object_t type;
  if (git().git_odb_read_header(&size, &type, odb, &oid) != 0)
    return failed("reading a document", why);
  return true;
}

// The id git would give `content` as a blob, computed without writing anything; empty when libgit2
// cannot start. It can be compared with blob ids from files() or a Delta.
std::string SiteHistory::blobId(std::string_view content) const {
  std::string why;
  if (!started(why)) return "";
  git_oid id;
  git().git_odb_hash(&id, content.data(), content.size(), GIT_OBJECT_BLOB);
  return hex(id);
}

// Commits after `after` up to the head, oldest first, along first parents only. An empty `after`
// lists every commit from the root, and `after` equal to the head gives an empty list. Otherwise
// `after` must be an ancestor of the head, or the call fails.
bool SiteHistory::commitsSince(const std::string& after, std::vector<std::string>& ids,
                               std::string& why) {
  ids.clear();
  std::string headId = head(why);
  if (!why.empty()) return false;
  if (headId == after) return true;
  git_oid headOid, afterOid;
  if (headId.empty() || !fromHex(headId, headOid)) {
    why = "the history has no commit " + after;
    return false;
  }
  if (!after.empty()) {
    if (!fromHex(after, afterOid) ||
        git().git_graph_descendant_of(repo, &headOid, &afterOid) != 1) {
      why = "commit " + after + " is not in the history";
      return false;
    }
  }
  git_revwalk* walk = nullptr;
  if (git().git_revwalk_new(&walk, repo) != 0) return failed("walking the history", why);
  Walk owner(walk);
  git().git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE);
  git().git_revwalk_simplify_first_parent(walk);
  if (git().git_revwalk_push(walk, &headOid) != 0 ||
      (!after.empty() && git().git_revwalk_hide(walk, &afterOid) != 0))
    return failed("walking the history", why);
  git_oid id;
  while (git().git_revwalk_next(&id, walk) == 0) ids.push_back(hex(id));
  return true;
}

bool SiteHistory::recentCommits(size_t count, std::vector<std::string>& ids, std::string& why) {
  ids.clear();
  std::string headId = head(why);
  if (!why.empty()) return false;
  git_oid headOid;
  // An empty history or a count of 0 gives an empty list.
  if (headId.empty() || count == 0) return true;
  if (!fromHex(headId, headOid)) return failed("reading the head", why);
  git_revwalk* walk = nullptr;
  if (git().git_revwalk_new(&walk, repo) != 0) return failed("walking the history", why);
  Walk owner(walk);
  // Newest first, first parents only, cut at `count`.
  git().git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL);
  git().git_revwalk_simplify_first_parent(walk);
  if (git().git_revwalk_push(walk, &headOid) != 0) return failed("walking the history", why);
  git_oid id;
  while (ids.size() < count && git().git_revwalk_next(&id, walk) == 0) ids.push_back(hex(id));
  return true;
}

// Deltas compare the commit's tree with its first parent's; a root commit compares with nothing,
// so every document shows as added.
bool SiteHistory::describe(const std::string& id, CommitInfo& info, std::string& why) {
  info = CommitInfo();
  if (!ready(why)) return false;
  git_oid oid;
  git_commit* commit = nullptr;
  if (!fromHex(id, oid) || git().git_commit_lookup(&commit, repo, &oid) != 0)
    return failed("reading a commit", why);
  Commit owner(commit);
  info.id = id;
  const git_signature* author = git().git_commit_author(commit);
  // Only the name is kept; commit() stored the same text as the address.
  info.author = author->name;
  info.time = static_cast<time_t>(author->when.time);
  info.message = git().git_commit_message(commit);
  while (!info.message.empty() && info.message.back() == '\n') info.message.pop_back();

  git_tree* now = nullptr;
  if (git().git_commit_tree(&now, commit) != 0) return failed("reading a commit's tree", why);
  Tree nowOwner(now);
  git_tree* before = nullptr;
  if (git().git_commit_parentcount(commit) > 0) {
    git_commit* parent = nullptr;
    if (git().git_commit_parent(&parent, commit, 0) != 0)
      return failed("reading a parent commit", why);
    Commit parentOwner(parent);
    if (git().git_commit_tree(&before, parent) != 0) return failed("reading a parent's tree", why);
  }
  // Owns the parent's tree, or null for a root commit, while compareTrees() reads it.
  Tree beforeOwner(before);
  return compareTrees(repo, before, now, "", info.deltas, why);
}

bool SiteHistory::files(const std::string& id, std::map<std::string, TreeFile>& out,
                        std::string& why) {
  out.clear();
  // An empty id, the head of an empty history, gives an empty map.
  if (id.empty()) return true;
  if (!ready(why)) return false;
  git_oid oid;
  git_commit* commit = nullptr;
  if (!fromHex(id, oid) || git().git_commit_lookup(&commit, repo, &oid) != 0)
    return failed("reading a commit", why);
  Commit owner(commit);
  git_tree* tree = nullptr;
  if (git().git_commit_tree(&tree, commit) != 0) return failed("reading a commit's tree", why);
  Tree treeOwner(tree);
  FileWalk walk{&out};
  // Pre-order walk; collectFile() keeps documents only.
  if (git().git_tree_walk(tree, GIT_TREEWALK_PRE, collectFile, &walk) != 0)
    return failed("walking a tree", why);
  return true;
}

bool SiteHistory::eitherBinary(std::string_view before, std::string_view after) {
  std::string why;
  // When libgit2 cannot start, both are reported as binary.
  if (!started(why)) return true;
  return git().git_blob_data_is_binary(before.data(), before.size()) != 0 ||
         git().git_blob_data_is_binary(after.data(), after.size()) != 0;
}

// Unified diff of two texts under one path with three context lines; an empty string when libgit2
// cannot start or build the patch.
std::string SiteHistory::diff(std::string_view before, std::string_view after,
                              const std::string& path) const {
  std::string why;
  if (!started(why)) return "";
  git_diff_options options;
  git().git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  options.context_lines = 3;
  git_patch* patch = nullptr;
  if (git().git_patch_from_buffers(&patch, before.data(), before.size(), path.c_str(), after.data(),
                                   after.size(), path.c_str(), &options) != 0)
    return "";
  Patch owner(patch);
  std::string text;
  git().git_patch_print(patch, collectPatch, &text);
  return text;
}

bool SiteHistory::staleFiles(std::vector<std::string>& names, std::string& why) const {
  names.clear();
  namespace fs = std::filesystem;
  std::error_code error;
  for (const char* top : {"HEAD.lock", "packed-refs.lock", "config.lock"}) {
    if (fs::exists(gitDir + "/" + top, error)) names.push_back(top);
  }
  for (fs::recursive_directory_iterator entry(gitDir + "/refs", error), end; !error && entry != end;
       entry.increment(error)) {
    std::string path = entry->path().string();
    // ".lock" is five characters; the stored name drops gitDir and its slash.
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".lock") == 0)
      names.push_back(path.substr(gitDir.size() + 1));
  }
  // libgit2 writes a loose object under a temporary name in objects/ and
  // renames it into its fan-out folder once whole.
  for (fs::directory_iterator entry(gitDir + "/objects", error), end; !error && entry != end;
       entry.increment(error)) {
    std::string name = entry->path().filename().string();
    if (name.compare(0, std::strlen(objectTempPrefix), objectTempPrefix) == 0)
      names.push_back("objects/" + name);
  }
  if (error) {
    why = "looking for files of interrupted commits in the history: " + error.message();
    return false;
  }
  return true;
}

// Stops at the first failure; a name already gone is no error for std::filesystem::remove, while a
// non-empty folder is.
bool SiteHistory::removeAll(const std::vector<std::string>& names, std::string& why) const {
  for (const std::string& name : names) {
    std::error_code error;
    std::filesystem::remove(gitDir + "/" + name, error);
    if (error) {
      why = "removing " + name + ": " + error.message();
      return false;
    }
  }
  return true;
}

bool SiteHistory::clearStaleFiles(std::string& why) const {
  std::vector<std::string> names;
  if (!staleFiles(names, why)) return false;
  return removeAll(names, why);
}

// Estimates the loose objects by sampling fan-out folders: about 256*32/around folders are read,
// clamped to 1..256, and the count found is scaled by 256/folders. For around 100, 8192/100 gives
// 81 folders; above 4096 only folder 00 is read and its count multiplied by 256; 0 reads all 256
// and counts exactly.
size_t SiteHistory::looseObjects(size_t around) const {
  namespace fs = std::filesystem;
  size_t folders = fanOutFolders;
  if (around > 0)
    folders = std::clamp(fanOutFolders * sampleHits / around, size_t{1}, fanOutFolders);
  size_t found = 0;
  for (size_t folder = 0; folder < folders; ++folder) {
    char name[3];
    // "%02zx" names the folders 00 to ff in lowercase, as git does.
    snprintf(name, sizeof name, "%02zx", folder);
    std::error_code error;
    for (fs::directory_iterator entry(gitDir + "/objects/" + name, error), end;
         !error && entry != end; entry.increment(error)) {
      std::string file = entry->path().filename().string();
      // Only 38-hex-digit names count, so temporary files are not taken for objects.
      if (file.size() == GIT_OID_HEXSZ - 2 && isLowerHex(file)) ++found;
    }
  }
  return found * fanOutFolders / folders;
}

// Tries every fan-out folder; one that still holds objects stays.
void SiteHistory::removeEmptyFolders() const {
  for (size_t folder = 0; folder < fanOutFolders; ++folder) {
    char name[3];
    snprintf(name, sizeof name, "%02zx", folder);
    // rmdir refuses a folder that is not empty, which stays.
    rmdir((gitDir + "/objects/" + name).c_str());
  }
}

// Counts whole packs; a listing failure gives 0.
size_t SiteHistory::packCount() const {
  std::vector<std::string> files;
  std::set<std::string> whole;
  std::string ignored;
  listPacks(gitDir + "/objects/pack", files, whole, ignored);
  return whole.size();
}

// Lists, sorted and relative to gitDir, every file of objects/pack except the known companions of
// whole packs: a .pack without its .idx, a temporary file or an unknown extension all count.
bool SiteHistory::packLeftovers(std::vector<std::string>& names, std::string& why) const {
  names.clear();
  std::vector<std::string> files;
  std::set<std::string> whole;
  if (!listPacks(gitDir + "/objects/pack", files, whole, why)) return false;
  for (const std::string& file : files) {
    std::string base, extension;
    bool companion = packFileName(file, base, extension) && whole.count(base) &&
                     std::find(std::begin(packCompanions), std::end(packCompanions), extension) !=
                         std::end(packCompanions);
    if (!companion) names.push_back("objects/pack/" + file);
  }
  std::sort(names.begin(), names.end());
  return true;
}

bool SiteHistory::clearPackLeftovers(std::string& why) const {
  std::vector<std::string> names;
  if (!packLeftovers(names, why)) return false;
  return removeAll(names, why);
}

// Syncs the pack, its index, the pack folder and objects/ in that order, stopping at the first
// failure.
bool SiteHistory::syncPack(const std::string& base, std::string& why) const {
  std::string packDir = gitDir + "/objects/pack";
  return syncPath(packDir + "/" + base + ".pack", 0, why) &&
         syncPath(packDir + "/" + base + ".idx", 0, why) && syncPath(packDir, O_DIRECTORY, why) &&
         syncPath(gitDir + "/objects", O_DIRECTORY, why);
}

// Removes loose objects that a pack holds and, when `before` is not 0, every loose object last
// modified before it, packed or not; with 0 only packed copies go. A folder's names are gathered
// before any is removed, so removing does not disturb the listing.
bool SiteHistory::removeLoose(time_t before, size_t& removed, std::string& why) const {
  namespace fs = std::filesystem;
  removed = 0;
  Odb packed;
  if (!packOdb(gitDir + "/objects", "", packed, why)) return false;
  for (size_t folder = 0; folder < fanOutFolders; ++folder) {
    char name[3];
    snprintf(name, sizeof name, "%02zx", folder);
    std::string dir = gitDir + "/objects/" + name;
    std::error_code error;
    std::vector<std::string> files;
    for (fs::directory_iterator entry(dir, error), end; !error && entry != end;
         entry.increment(error)) {
      std::string file = entry->path().filename().string();
      if (file.size() == GIT_OID_HEXSZ - 2 && isLowerHex(file)) files.push_back(file);
    }
    // The folders stay: a writer may be about to put an object in one.
    for (const std::string& file : files) {
      git_oid id;
      // Folder and file name together form the 40 hex digits of the id.
      if (git().git_oid_fromstr(&id, (name + file).c_str()) != 0) continue;
      struct stat status;
      if (!holds(packed.get(), &id) &&
          !(before > 0 && stat((dir + "/" + file).c_str(), &status) == 0 &&
            status.st_mtime < before))
        continue;
      // A file already gone returns false without an error and still counts as removed.
      if (!fs::remove(dir + "/" + file, error) && error) {
        why = "removing a loose object: " + error.message();
        return false;
      }
      ++removed;
    }
  }
  return true;
}

// Incremental by default: packs only the commits after the newest packed one and what they reach
// beyond it. With `full` it packs everything reachable from the head, then deletes older packs
// whose every object is in the new one unless a .keep file guards them. Either way, loose objects
// held by a pack go last. head() has opened the repository by the time `repo` is used.
bool SiteHistory::pack(bool full, PackReport& report, std::string& why) {
  report = PackReport();
  std::string objectsDir = gitDir + "/objects", packDir = objectsDir + "/pack";
  std::string headId = head(why);
  if (!why.empty()) return false;
  std::vector<std::string> files;
  std::set<std::string> before;
  if (!listPacks(packDir, files, before, why)) return false;
  git_odb* odb = nullptr;
  if (git().git_repository_odb(&odb, repo) != 0) return failed("opening the object store", why);
  Odb odbOwner(odb);

  std::string written;
  git_oid headOid;
  // An empty history writes no pack but still clears packed loose objects.
  if (fromHex(headId, headOid)) {
    git_revwalk* walk = nullptr;
    if (git().git_revwalk_new(&walk, repo) != 0) return failed("walking the history", why);
    Walk walkOwner(walk);
    git().git_revwalk_sorting(walk, GIT_SORT_TOPOLOGICAL);
    if (git().git_revwalk_push(walk, &headOid) != 0) return failed("walking the history", why);
    size_t fresh = 0;
    if (full) {
      fresh = 1;
    } else {
      // The commits after the newest one a pack holds are the new ones; what
      // that commit's tree holds is packed already.
      Odb packed;
      if (!packOdb(objectsDir, "", packed, why)) return false;
      git_oid at = headOid;
      // Follows first parents from the head to a packed commit: with head C3 over C2 over a packed
      // C1, fresh ends at 2 and C1 is hidden, so the walk yields C3 and C2 without what C1
      // reaches. A root reached unpacked hides nothing.
      while (!holds(packed.get(), &at)) {
        ++fresh;
        git_commit* commit = nullptr;
        if (git().git_commit_lookup(&commit, repo, &at) != 0)
          return failed("reading a commit", why);
        Commit owner(commit);
        if (git().git_commit_parentcount(commit) == 0) break;
        git().git_oid_cpy(&at, git().git_commit_parent_id(commit, 0));
      }
      if (holds(packed.get(), &at) && git().git_revwalk_hide(walk, &at) != 0)
        return failed("walking the history", why);
    }
    // 0 means the head is packed already.
    if (fresh > 0) {
      git_packbuilder* builder = nullptr;
      if (git().git_packbuilder_new(&builder, repo) != 0) return failed("starting a pack", why);
      PackBuilder builderOwner(builder);
      if (git().git_packbuilder_insert_walk(builder, walk) != 0)
        return failed("choosing what to pack", why);
      report.objects = git().git_packbuilder_object_count(builder);
      // With nothing to pack, no pack is written.
      if (report.objects > 0) {
        std::error_code error;
        std::filesystem::create_directories(packDir, error);
        // A create_directories failure is left for this write to report.
        if (git().git_packbuilder_write(builder, packDir.c_str(), 0, nullptr, nullptr) != 0)
          return failed("writing a pack", why);
        // The pack's base name, in the form listPacks() reports.
        written = std::string("pack-") + git().git_packbuilder_name(builder);
        // Nothing the pack holds may go before the pack is on the disk.
        if (!syncPack(written, why)) return false;
        // The refresh lets the repository's odb see the new pack.
        if (git().git_odb_refresh(odb) != 0) return failed("reading the new pack", why);
      }
    }
  }

  if (full && !written.empty()) {
    Odb newest;
    if (!packOdb(objectsDir, packDir + "/" + written + ".idx", newest, why)) return false;
    // `before` was listed before the write, so the new pack is skipped only if its name was
    // already there.
    for (const std::string& base : before) {
      std::error_code error;
      if (base == written || std::filesystem::exists(packDir + "/" + base + ".keep", error))
        continue;
      Odb old;
      if (!packOdb(objectsDir, packDir + "/" + base + ".idx", old, why)) return false;
      // Any object of the older pack missing from the new one keeps the older pack.
      Containment check{newest.get()};
      if (git().git_odb_foreach(old.get(), countMissing, &check) != 0)
        return failed("reading an older pack", why);
      if (check.missing > 0) continue;
      // Without its index nobody opens the pack; then it goes.
      for (const char* extension : {".idx", ".rev", ".bitmap", ".pack"}) {
        std::filesystem::remove(packDir + "/" + base + extension, error);
        if (error) {
          why = "removing an older pack: " + error.message();
          return false;
        }
      }
      ++report.packsRemoved;
    }
  }
  // Only loose copies of packed objects go, then the odb is refreshed to see the current files.
  if (!removeLoose(0, report.looseRemoved, why)) return false;
  if (git().git_odb_refresh(odb) != 0) return failed("reading the packs", why);
  return true;
}
