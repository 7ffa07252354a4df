// Local file steps zvc takes around the library's transfers: small reads,
// "mkdir -p", whole-file replacement, and the temporary a check-out writes into
// so that a failed or interrupted transfer leaves the local file as it was.
// Failures come back as false with a sentence ("No such file or directory").
#ifndef ZV_CLI_ZVCFILES_H
#define ZV_CLI_ZVCFILES_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// Writes all of `bytes`, going on after a partial write or EINTR; false when
// the descriptor refuses more.
bool writeAll(int fd, const char* bytes, size_t size);
inline bool writeAll(int fd, const std::string& text) {
  return writeAll(fd, text.data(), text.size());
}

// Why a file with status `info` may not steer or serve user `user`; "" when it may.
using ZvcFileRule = std::string (*)(const struct stat& info, uid_t user);
// Reads a whole regular file of at most `limit` bytes into `text` when `rule`
// allows it for the user zvc runs as. Anything else (a FIFO, a device) is
// refused without waiting for a writer. The rule judges the file that was
// read, not a name that could change in between; a refusal names the file
// by `kind`: "refusing settings file PATH: <why>".
bool readOwnFile(const std::string& path, size_t limit, const char* kind, ZvcFileRule rule,
                 std::string& text, std::string& error);
// The permission bits of `mode` as chmod takes them: "0644".
std::string octalMode(mode_t mode);
// Creates `dir` and its missing parents (mode 0777 less the umask).
bool makeDirectories(const std::string& dir, std::string& error);
// Writes `bytes` into a temporary beside `path`, syncs it and renames it over
// `path`, so readers see the old file or the new one, never a part. The mode
// is ZvcTempFile's.
bool replaceFile(const std::string& path, const std::string& bytes, std::string& error);

// A temporary file beside `target`, created empty when the object is made and
// removed when it goes unless commit() renamed it over the target. The
// committed file gets the target's mode when the target existed, otherwise
// 0644 less the umask, as the library gives a file it creates. A link to a
// file is written through: the file it names is the target. A target that is
// no file (a device such as /dev/null, a pipe), or one the shell opened
// (/dev/stdout, /dev/fd/N), is neither replaced nor given a file beside it: the
// temporary is made in the system's temporary folder and commit() copies it
// into the target.
class ZvcTempFile {
 public:
  explicit ZvcTempFile(const std::string& target);
  ~ZvcTempFile();
  ZvcTempFile(const ZvcTempFile&) = delete;
  ZvcTempFile& operator=(const ZvcTempFile&) = delete;

  // False (with error()) when the temporary could not be made.
  bool made() const { return !temporary.empty(); }
  const std::string& path() const { return temporary; }
  const std::string& error() const { return why; }
  bool commit();

 private:
  bool copyInto();

  std::string target;
  std::string temporary;
  std::string why;
  bool stream = false;  // the target is no file: copied into, not replaced
};

#endif
