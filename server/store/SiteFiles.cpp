/*
 * Keeps the live site's files on disk and reaches them only through directory descriptors. open()
 * sets the descriptors of the docs folder and of a scratch folder, and the other methods rely on
 * both. Each path method starts from a dup of docs and opens a site-relative path one segment at a
 * time with openat and O_NOFOLLOW, mostly through parentOf(). publish() writes and syncs a scratch
 * file, then renames it into the parent that parentOf() returns, creating folders on the way.
 * remove(), read(), mode() and setAside() walk without creating; placeable() and clearWay() check
 * a path segment by segment, and walk() and the scratch methods list entries through walkFolder().
 */
#include "server/store/SiteFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "server/base/DescriptorIo.h"
#include "server/base/FileSync.h"

namespace {

// O_DIRECTORY with O_NOFOLLOW makes openat fail on a symlink or a non-folder instead of entering
// it, which is how every walk below refuses symlinks; O_CLOEXEC keeps the descriptor out of child
// processes.
constexpr int dirFlags = O_DIRECTORY | O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t folderMode = 0755;

// Fills `why` from errno and always returns false, so callers can write `return sysFailed(...)`;
// it must run before any other call can change errno.
bool sysFailed(const std::string& what, std::string& why) {
  why = what + ": " + strerror(errno);
  return false;
}

// Owns one descriptor: closes it on destruction or when reset() replaces it, while release() hands
// it over unclosed, which is how parentOf() returns the folder it walked to.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  void reset(int next = -1) {
    if (fd >= 0) close(fd);
    fd = next;
  }
  int get() const { return fd; }
  int release() {
    int owned = fd;
    fd = -1;
    return owned;
  }

 private:
  int fd;
};

// Text before the last slash: "a/b/c.html" gives "a/b", and "a" gives an empty string, which ends
// remove()'s loop over ancestors.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Recursive listing that appends prefix+name, such as "a/b.html", to `files` for plain files and
// to `oddities` for anything neither file nor folder. It reads through a dup of `fd` because
// closedir() closes the descriptor it was given, and the caller's must stay open.
bool walkFolder(int fd, const std::string& prefix, std::vector<std::string>& files,
                std::vector<std::string>& oddities, std::string& why) {
  int copy = dup(fd);
  if (copy < 0) return sysFailed("reading a folder", why);
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return sysFailed("reading a folder", why);
  }
  // The copy shares its position with `fd`, which an earlier walk left at the end.
  rewinddir(dir);
  bool ok = true;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status;
    // An entry that vanished after readdir, or cannot be examined, is skipped instead of failing
    // the walk.
    if (fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string path = prefix + name;
    if (S_ISREG(status.st_mode)) {
      files.push_back(path);
    } else if (S_ISDIR(status.st_mode)) {
      // O_NOFOLLOW refuses a folder that became a symlink since fstatat; that, or a failing nested
      // walk, stops the whole walk.
      Descriptor sub(openat(fd, name.c_str(), dirFlags));
      if (sub.get() < 0 || !walkFolder(sub.get(), path + "/", files, oddities, why)) {
        ok = false;
        if (why.empty()) sysFailed("reading a folder", why);
        break;
      }
    } else {
      oddities.push_back(path);
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

SiteFiles::~SiteFiles() {
  if (docs >= 0) close(docs);
  if (scratch >= 0) close(scratch);
}

// docsDir itself is opened with O_NOFOLLOW, so it may not name a symlink. A missing scratch folder
// is made 0700 and an existing one is reused as it is. publish() renames scratch files into the
// site, so both folders must lie on one file system, since renameat fails with EXDEV otherwise.
bool SiteFiles::open(const std::string& docsDir, const std::string& scratchDir, std::string& why) {
  docs = ::open(docsDir.c_str(), dirFlags);
  if (docs < 0) return sysFailed("opening the live site", why);
  if (mkdir(scratchDir.c_str(), 0700) != 0 && errno != EEXIST)
    return sysFailed("making the scratch folder", why);
  scratch = ::open(scratchDir.c_str(), dirFlags);
  if (scratch < 0) return sysFailed("opening the scratch folder", why);
  return true;
}

// For "a/b/c.html" it opens a, then b, returns b's descriptor, which the caller then owns, and
// sets `leaf` to "c.html"; a path without a slash gives a dup of docs and the whole path as leaf.
int SiteFiles::parentOf(const std::string& path, bool create, std::string& leaf, bool& conflict,
                        std::string& why) {
  conflict = false;
  int fd = dup(docs);
  if (fd < 0) {
    sysFailed("opening the live site", why);
    return -1;
  }
  Descriptor current(fd);
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    if (slash == std::string::npos) break;
    std::string segment = path.substr(at, slash - at);
    at = slash + 1;
    int next = openat(current.get(), segment.c_str(), dirFlags);
    // Only a missing segment is created. EEXIST is accepted, so a folder made between openat and
    // mkdirat is simply opened, and the sync makes a new entry durable before anything goes below
    // it.
    if (next < 0 && errno == ENOENT && create) {
      if (mkdirat(current.get(), segment.c_str(), folderMode) != 0 && errno != EEXIST) {
        sysFailed("making a folder", why);
        return -1;
      }
      syncFolder(current.get());
      next = openat(current.get(), segment.c_str(), dirFlags);
    }
    if (next < 0) {
      // fstatat may overwrite errno, so the openat error is kept for the message at the end.
      int error = errno;
      struct stat status;
      // The failure is classed by what stands at the segment: a symlink is refused without
      // `conflict`, a file or other non-folder sets `conflict`, and anything else reports the
      // saved errno.
      if (fstatat(current.get(), segment.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) {
          why = "a symlink stands in the path of " + path;
          return -1;
        }
        if (!S_ISDIR(status.st_mode)) {
          conflict = true;
          why = "a file stands where " + path + " needs a folder";
          return -1;
        }
      }
      errno = error;
      sysFailed("opening a folder of " + path, why);
      return -1;
    }
    current.reset(next);
  }
  leaf = path.substr(at);
  return current.release();
}

// A folder at the leaf is reported as a conflict here, before any scratch file exists.
bool SiteFiles::publish(const std::string& path, std::string_view content, unsigned mode,
                        bool& conflict, std::string& why) {
  std::string leaf;
  Descriptor parent(parentOf(path, true, leaf, conflict, why));
  if (parent.get() < 0) return false;
  struct stat status;
  if (fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(status.st_mode)) {
    conflict = true;
    why = "a folder stands at " + path;
    return false;
  }

  // Unique per process, call and second; O_EXCL below makes a clash fail instead of reusing a
  // file.
  std::string name = "publish." + std::to_string(getpid()) + "." + std::to_string(++serial) + "." +
                     std::to_string(time(nullptr));
  Descriptor file(
      openat(scratch, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return sysFailed("making a scratch file", why);
  // Only the permission bits of `mode` are applied, and the bytes are synced before the rename so
  // the site name never points at unsynced content.
  bool written = writeAll(file.get(), content) && fchmod(file.get(), mode & 07777) == 0 &&
                 syncFile(file.get());
  if (!written) {
    sysFailed("writing a scratch file", why);
    unlinkat(scratch, name.c_str(), 0);
    return false;
  }
  // Closed before the rename, which replaces any file at the leaf in one step.
  file.reset();
  if (renameat(scratch, name.c_str(), parent.get(), leaf.c_str()) != 0) {
    sysFailed("publishing " + path, why);
    unlinkat(scratch, name.c_str(), 0);
    return false;
  }
  // If the folder sync fails, the new file is already in place yet false is returned.
  if (!syncFolder(parent.get())) return sysFailed("syncing the folder of " + path, why);
  return true;
}

// Creates nothing: the first missing segment means everything below would be created, so
// "a/b/c.html" with no a returns true at once. `why` is left untouched on success.
bool SiteFiles::placeable(const std::string& path, std::string& why) {
  int fd = dup(docs);
  if (fd < 0) return sysFailed("opening the live site", why);
  Descriptor current(fd);
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    std::string segment =
        path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    struct stat status;
    if (fstatat(current.get(), segment.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;
      return sysFailed("examining " + path, why);
    }
    if (S_ISLNK(status.st_mode)) {
      why = "a symlink stands in the way of " + path;
      return false;
    }
    if (slash == std::string::npos) {
      if (S_ISDIR(status.st_mode)) {
        why = "a folder stands at " + path;
        return false;
      }
      return true;
    }
    if (!S_ISDIR(status.st_mode)) {
      why = "a file stands where " + path + " needs a folder";
      return false;
    }
    int next = openat(current.get(), segment.c_str(), dirFlags);
    if (next < 0) return sysFailed("opening a folder of " + path, why);
    current.reset(next);
    at = slash + 1;
  }
}

bool SiteFiles::remove(const std::string& path, std::string& why) {
  std::string leaf;
  bool conflict = false;
  {
    Descriptor parent(parentOf(path, false, leaf, conflict, why));
    // A missing folder on the way means the file is gone already, which counts as done; any other
    // failure keeps parentOf()'s reason.
    if (parent.get() < 0) return errno == ENOENT;
    // ENOENT (gone already) and EISDIR (a folder stands there) are both accepted.
    if (unlinkat(parent.get(), leaf.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
      return sysFailed("removing " + path, why);
    syncFolder(parent.get());
  }
  // Ancestors are tried bottom up: "a/b/c.html" removes "a/b", then "a". AT_REMOVEDIR fails on a
  // folder that still holds anything, and that first failure ends the loop.
  for (std::string folder = folderOf(path); !folder.empty(); folder = folderOf(folder)) {
    Descriptor parent(parentOf(folder, false, leaf, conflict, why));
    if (parent.get() < 0 || unlinkat(parent.get(), leaf.c_str(), AT_REMOVEDIR) != 0) break;
    syncFolder(parent.get());
  }
  // The loop may have left a reason from parentOf(); success clears it.
  why.clear();
  return true;
}

// fstat runs on the descriptor that is then read, so the type and size checked are those of that
// file, and the limit applies before any memory is reserved.
bool SiteFiles::read(const std::string& path, std::string& content, std::string& why,
                     uint64_t maxSize) {
  content.clear();
  std::string leaf;
  bool conflict = false;
  Descriptor parent(parentOf(path, false, leaf, conflict, why));
  if (parent.get() < 0) return false;
  Descriptor file(openat(parent.get(), leaf.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat status;
  if (file.get() < 0 || fstat(file.get(), &status) != 0) return sysFailed("opening " + path, why);
  if (!S_ISREG(status.st_mode)) {
    why = path + " is not a plain file";
    return false;
  }
  if (static_cast<uint64_t>(status.st_size) > maxSize) {
    why = path + " is larger than " + std::to_string(maxSize) + " bytes";
    return false;
  }
  content.resize(static_cast<size_t>(status.st_size));
  bool failed = false;
  // Content is cut to the bytes actually read, so a file that shrank after fstat comes back
  // shorter.
  content.resize(readFully(file.get(), &content[0], content.size(), failed));
  return !failed || sysFailed("reading " + path, why);
}

bool SiteFiles::mode(const std::string& path, unsigned& bits, std::string& why) {
  bits = 0;
  std::string leaf;
  bool conflict = false;
  Descriptor parent(parentOf(path, false, leaf, conflict, why));
  if (parent.get() < 0) return false;
  struct stat status;
  if (fstatat(parent.get(), leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
    return sysFailed("examining " + path, why);
  if (!S_ISREG(status.st_mode)) {
    why = path + " is not a plain file";
    return false;
  }
  // Permission bits only, including setuid, setgid and sticky; 0644 for a usual document.
  bits = status.st_mode & 07777;
  return true;
}

bool SiteFiles::walk(std::vector<std::string>& files, std::vector<std::string>& oddities,
                     std::string& why) {
  files.clear();
  oddities.clear();
  return walkFolder(docs, "", files, oddities, why);
}

// Everything in the scratch folder counts, files and oddities alike, with names relative to it.
bool SiteFiles::scratchLeftovers(std::vector<std::string>& names, std::string& why) {
  names.clear();
  std::vector<std::string> oddities;
  if (!walkFolder(scratch, "", names, oddities, why)) return false;
  names.insert(names.end(), oddities.begin(), oddities.end());
  return true;
}

bool SiteFiles::clearScratch(std::string& why) {
  std::vector<std::string> names;
  if (!scratchLeftovers(names, why)) return false;
  for (const std::string& name : names) {
    // A name already gone is skipped; any other failure stops the clearing.
    if (unlinkat(scratch, name.c_str(), 0) != 0 && errno != ENOENT)
      return sysFailed("removing a scratch file", why);
  }
  return true;
}

// `target` is resolved against the working directory when relative (AT_FDCWD). remove() then finds
// the leaf gone, which it accepts, and drops the folders the move left empty.
bool SiteFiles::setAside(const std::string& path, const std::string& target, std::string& why) {
  std::string leaf;
  bool conflict = false;
  Descriptor parent(parentOf(path, false, leaf, conflict, why));
  if (parent.get() < 0) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (error) {
    why = "making " + target + ": " + error.message();
    return false;
  }
  if (renameat(parent.get(), leaf.c_str(), AT_FDCWD, target.c_str()) != 0)
    return sysFailed("moving " + path + " aside", why);
  return remove(path, why);
}

// Acts on the first misfit only: a non-folder before the last segment, or anything but a plain
// file at the end, symlinks included since fstatat does not follow them. With a file at "a/b" in
// "a/b/c.html", "a/b" moves to asideRoot + "a/b"; the join adds no slash, so "/x/aside/" gives
// "/x/aside/a/b". A missing segment means nothing stands in the way.
bool SiteFiles::clearWay(const std::string& path, const std::string& asideRoot, std::string& why) {
  int fd = dup(docs);
  if (fd < 0) return sysFailed("opening the live site", why);
  Descriptor current(fd);
  size_t at = 0;
  for (;;) {
    size_t slash = path.find('/', at);
    bool last = slash == std::string::npos;
    std::string segment = path.substr(at, last ? std::string::npos : slash - at);
    struct stat status;
    if (fstatat(current.get(), segment.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT || sysFailed("examining " + path, why);
    bool fits = last ? S_ISREG(status.st_mode) : S_ISDIR(status.st_mode);
    if (!fits) {
      std::string blocking = path.substr(0, last ? std::string::npos : slash);
      return setAside(blocking, asideRoot + blocking, why);
    }
    if (last) return true;
    int next = openat(current.get(), segment.c_str(), dirFlags);
    if (next < 0) return sysFailed("opening a folder of " + path, why);
    current.reset(next);
    at = slash + 1;
  }
}
