#include "cli/ZvcFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "cli/ZvcPaths.h"

namespace {

std::string baseNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t currentUmask() {
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

bool readSmallFile(const std::string& path, size_t limit, std::string& text, std::string& error,
                   struct stat& info) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    close(fd);
    return false;
  }
  text.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (text.size() + static_cast<size_t>(n) > limit) {
      error = "larger than " + std::to_string(limit) + " bytes";
      close(fd);
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

}  // namespace

bool writeAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readOwnFile(const std::string& path, size_t limit, const char* kind, ZvcFileRule rule,
                 std::string& text, std::string& error) {
  struct stat info;
  if (!readSmallFile(path, limit, text, error, info)) {
    error = path + ": " + error;
    return false;
  }
  std::string problem = rule(info, geteuid());
  if (!problem.empty()) {
    error = std::string("refusing ") + kind + " file " + path + ": " + problem;
    return false;
  }
  return true;
}

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool makeDirectories(const std::string& dir, std::string& error) {
  struct stat info;
  if (stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return true;
    error = dir + " is not a directory";
    return false;
  }
  std::string parent = directoryOf(dir);
  if (parent != dir && !makeDirectories(parent, error)) return false;
  // Someone else may have made it in the meantime; that is as good.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool replaceFile(const std::string& path, const std::string& bytes, std::string& error) {
  ZvcTempFile temporary(path);
  if (!temporary.made()) {
    error = temporary.error();
    return false;
  }
  int fd = open(temporary.path().c_str(), O_WRONLY | O_CLOEXEC);
  bool written = fd >= 0 && writeAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  int saved = errno;
  if (fd >= 0) close(fd);
  if (!written) {
    error = "cannot write " + path + ": " + std::strerror(saved);
    return false;
  }
  if (!temporary.commit()) {
    error = temporary.error();
    return false;
  }
  return true;
}

ZvcTempFile::ZvcTempFile(const std::string& name) : target(name) {
  struct stat info;
  bool exists = stat(name.c_str(), &info) == 0;
  // /dev/stdout and its kin lead to whatever the shell opened, a file too,
  // which must be written into (appended to, after >>), never replaced.
  bool opened = name == "/dev/stdout" || name == "/dev/stderr" || name.rfind("/dev/fd/", 0) == 0 ||
                name.rfind("/proc/self/fd/", 0) == 0;
  if (exists && !S_ISDIR(info.st_mode) && (opened || !S_ISREG(info.st_mode))) {
    stream = true;
  } else if (exists && S_ISREG(info.st_mode)) {
    char* real = realpath(name.c_str(), nullptr);
    if (real != nullptr) target = real;
    free(real);
  }
  std::string beside =
      stream ? std::filesystem::temp_directory_path().string() + "/zvc-output" : target;
  std::string pattern = directoryOf(beside) + "/." + baseNameOf(beside) + ".zvc-XXXXXX";
  int fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) {
    why = "cannot create a temporary file beside " + target + ": " + std::strerror(errno);
    return;
  }
  close(fd);
  temporary = pattern;
}

ZvcTempFile::~ZvcTempFile() {
  if (!temporary.empty()) unlink(temporary.c_str());
}

bool ZvcTempFile::commit() {
  if (temporary.empty()) return false;
  if (stream) return copyInto();
  struct stat existing;
  mode_t mode =
      stat(target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : 0644 & ~currentUmask();
  if (chmod(temporary.c_str(), mode) != 0 || rename(temporary.c_str(), target.c_str()) != 0) {
    why = "cannot replace " + target + ": " + std::strerror(errno);
    return false;
  }
  temporary.clear();
  return true;
}

bool ZvcTempFile::copyInto() {
  // Standard output is written as it is, in the mode the shell opened it.
  bool standardOutput =
      target == "/dev/stdout" || target == "/dev/fd/1" || target == "/proc/self/fd/1";
  // Without O_NONBLOCK a pipe nobody reads would hold the open for ever.
  int out = standardOutput ? fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                           : open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  int in = out < 0 ? -1 : open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  bool done =
      in >= 0 && (standardOutput || fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK) == 0);
  char buffer[65536];
  while (done) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      done = n == 0;
      break;
    }
    done = writeAll(out, buffer, static_cast<size_t>(n));
  }
  if (!done) why = "cannot write into " + target + ": " + std::strerror(errno);
  if (in >= 0) close(in);
  if (out >= 0 && close(out) != 0 && done) {
    why = "cannot write into " + target + ": " + std::strerror(errno);
    done = false;
  }
  return done;
}
