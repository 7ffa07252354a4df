// ZVdownloadFile: the temporary-file-and-rename replacement of a checked-out file.
#include "client/engine/ZVdownloadFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "client/ZVsitePath.h"

namespace {

// Links followed before a chain counts as a loop (the kernel's own limit).
const int maxLinkHops = 40;
// Temporary names tried before giving up on a directory full of them.
const int maxTemporaryAttempts = 100;

// Follows a chain of symbolic links to the path that finally names the file,
// so the content lands in the file the link points to and the link survives
// the rename. A dangling link resolves to the path it names.
bool resolveLinks(const char* path, OkStr& resolved) {
  resolved = path;
  for (int hops = 0; hops < maxLinkHops; ++hops) {
    struct stat st;
    if (lstat(resolved, &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    char link[PATH_MAX];
    ssize_t n = readlink(resolved, link, sizeof link - 1);
    if (n <= 0) return false;
    link[n] = '\0';
    if (link[0] == '/') {
      resolved = link;
    } else {
      const char* slash = std::strrchr(resolved, '/');
      OkStr next;
      if (slash != nullptr) next = OkStr(resolved, static_cast<unsigned>(slash - resolved + 1));
      next.append(link);
      resolved = next;
    }
  }
  return false;
}

std::atomic<unsigned> temporaryCount{0};

}  // namespace

int ZVdownloadFile::open(const char* path) {
  discard();
  if (!resolveLinks(path, target)) return -1;

  struct stat st;
  bool exists = stat(target, &st) == 0;
  if (exists && (!S_ISREG(st.st_mode) || access(target, W_OK) != 0)) return -1;

  // O_EXCL never follows or reuses a name that someone else planted.
  for (int attempt = 0; attempt < maxTemporaryAttempts; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".zv%ld-%u~", static_cast<long>(getpid()),
                  temporaryCount.fetch_add(1));
    temporary = target;
    temporary.append(suffix);
    fd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0644);
    if (fd >= 0) break;
    if (errno != EEXIST) return -1;
  }
  if (fd < 0) return -1;
  if (exists && fchmod(fd, st.st_mode & 0777) != 0) {
    discard();
    return -1;
  }
  return 0;
}

int ZVdownloadFile::write(const char* bytes, size_t count) {
  if (pending + count > blockSize && flush() != 0) return -1;
  if (count >= blockSize) return writeAll(bytes, count);
  if (block == nullptr) {
    block.reset(new (std::nothrow) char[blockSize]);
    if (block == nullptr) return writeAll(bytes, count);
  }
  std::memcpy(block.get() + pending, bytes, count);
  pending += count;
  return 0;
}

int ZVdownloadFile::flush() {
  size_t count = pending;
  pending = 0;
  return writeAll(block.get(), count);
}

int ZVdownloadFile::writeAll(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int ZVdownloadFile::commit() {
  if (flush() != 0) {
    discard();
    return -1;
  }
  int synced = ::fsync(fd);
  int closed = ::close(fd);
  fd = -1;
  if (synced != 0 || closed != 0 || ::rename(temporary, target) != 0) {
    ::unlink(temporary);
    return -1;
  }
  // The new name reaches the disk with the directory. The document itself is
  // in place already, so a failure here is not the check-out's.
  int dirFd = ::open(zvParentDirectory(target), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

void ZVdownloadFile::discard() {
  pending = 0;
  if (fd < 0) return;
  ::close(fd);
  fd = -1;
  ::unlink(temporary);
}
