#include "server/admin/Htpasswd.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "server/base/DescriptorIo.h"
#include "server/base/LazyLibrary.h"
#include "server/base/UserName.h"

namespace {

// libxcrypt is opened only by the commands that hash or check a password
// (base/LazyLibrary.h).
// clang-format off
#define ZV_CRYPT_FUNCTIONS(X) X(crypt_gensalt_ra) X(crypt_ra)
// clang-format on

ZV_LAZY_LIBRARY(Crypt, libcrypt, ZV_CRYPT_FUNCTIONS, ZV_CRYPT_SONAME, "libxcrypt")

// bcrypt as Apache's own htpasswd -B writes it ("$2y$").
const char* prefixOf(PasswordHash kind) { return kind == PasswordHash::bcrypt ? "$2y$" : "$y$"; }
constexpr mode_t fileMode = 0640;

bool readLines(const std::string& file, std::vector<std::string>& lines, std::string& why) {
  lines.clear();
  if (access(file.c_str(), F_OK) != 0 && errno == ENOENT) return true;
  std::ifstream in(file);
  if (!in) {
    why = "cannot read " + file;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return true;
}

bool writeLines(const std::string& file, const std::vector<std::string>& lines, std::string& why) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // An admin may have narrowed the file's bits (0600); the new file keeps them.
  struct stat status;
  mode_t mode = stat(file.c_str(), &status) == 0 ? (status.st_mode & 0777) : fileMode;
  std::string scratch = file + ".zvsite-new";
  int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    why = "writing " + scratch + ": " + strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0 && writeAll(fd, text);
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(scratch.c_str(), file.c_str()) != 0) {
    why = "writing " + file + ": " + strerror(errno);
    unlink(scratch.c_str());
    return false;
  }
  return true;
}

bool isEntryOf(const std::string& line, const std::string& name) {
  return line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
         line[name.size()] == ':';
}

}  // namespace

bool hashPassword(const std::string& password, std::string& hash, std::string& why,
                  PasswordHash kind) {
  hash.clear();
  if (!libcrypt().failure.empty()) {
    why = libcrypt().failure;
    return false;
  }
  char* setting = libcrypt().crypt_gensalt_ra(prefixOf(kind), 0, nullptr, 0);
  if (setting == nullptr) {
    why = std::string("making a salt: ") + strerror(errno);
    return false;
  }
  void* data = nullptr;
  int size = 0;
  char* result = libcrypt().crypt_ra(password.c_str(), setting, &data, &size);
  free(setting);
  if (result != nullptr && result[0] != '*') hash = result;
  free(data);
  if (hash.empty()) {
    why = "hashing the password failed";
    return false;
  }
  return true;
}

bool passwordMatches(const std::string& password, const std::string& hash) {
  if (!libcrypt().failure.empty()) return false;
  void* data = nullptr;
  int size = 0;
  char* result = libcrypt().crypt_ra(password.c_str(), hash.c_str(), &data, &size);
  bool same = result != nullptr && result[0] != '*' && hash == result;
  free(data);
  return same;
}

bool htpasswdSet(const std::string& file, const std::string& name, const std::string& password,
                 std::string& why, PasswordHash kind) {
  if (!validUserName(name, why)) return false;
  if (password.empty()) {
    why = "the password is empty";
    return false;
  }
  std::string hash;
  std::vector<std::string> lines;
  if (!hashPassword(password, hash, why, kind) || !readLines(file, lines, why)) return false;
  bool replaced = false;
  for (std::string& line : lines) {
    if (isEntryOf(line, name)) {
      line = name + ":" + hash;
      replaced = true;
    }
  }
  if (!replaced) lines.push_back(name + ":" + hash);
  return writeLines(file, lines, why);
}

bool htpasswdRemove(const std::string& file, const std::string& name, bool& found,
                    std::string& why) {
  found = false;
  std::vector<std::string> lines, kept;
  if (!readLines(file, lines, why)) return false;
  for (const std::string& line : lines) {
    if (isEntryOf(line, name))
      found = true;
    else
      kept.push_back(line);
  }
  return !found || writeLines(file, kept, why);
}

bool htpasswdNames(const std::string& file, std::vector<std::string>& names, std::string& why) {
  names.clear();
  // Unlike a change, a listing of a file that is not there would only hide a
  // mistyped name.
  if (access(file.c_str(), F_OK) != 0) {
    why = file + ": " + strerror(errno);
    return false;
  }
  std::vector<std::string> lines;
  if (!readLines(file, lines, why)) return false;
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon > 0) names.push_back(line.substr(0, colon));
  }
  return true;
}
