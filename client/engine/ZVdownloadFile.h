// ZVdownloadFile: replaces a local file with a downloaded body without ever leaving
// it half-written. Bytes go to a temporary file beside the target, which commit()
// syncs and renames over it; until then the old file is untouched, and discard()
// (or the destructor) removes the temporary. A symlinked target is replaced through the
// link; an existing file keeps its permission bits, a new one gets 0644 less the
// umask. Internal to the client; every call returns 0 or -1.
#ifndef ZV_CLIENT_ENGINE_ZVDOWNLOADFILE_H
#define ZV_CLIENT_ENGINE_ZVDOWNLOADFILE_H

#include <cstddef>
#include <memory>

#include "datastruct/OkStr.h"

class ZVdownloadFile {
 public:
  ZVdownloadFile() : fd(-1) {}
  ~ZVdownloadFile() { discard(); }
  ZVdownloadFile(const ZVdownloadFile&) = delete;
  ZVdownloadFile& operator=(const ZVdownloadFile&) = delete;

  // Creates the temporary for `path`. Fails when the target cannot be written
  // (an existing file without write permission, a directory, a link loop) or
  // no temporary can be created beside it.
  int open(const char* path);
  // Takes all `count` bytes. They reach the file in blocks of blockSize (a
  // write error may therefore show at a later write or at commit).
  int write(const char* bytes, size_t count);
  // Syncs and closes the temporary, moves it over the target and syncs the
  // target's directory, so a crash never leaves an empty or partial document
  // under the target's name. A failure before the move leaves the old file.
  int commit();
  // Closes and removes the temporary; nothing happens when none is open.
  void discard();
  bool isOpen() const { return fd >= 0; }

 private:
  // Bytes gathered before each write to the file, so a download in small
  // pieces costs few system calls.
  static const size_t blockSize = 131072;

  // Writes all `count` bytes, however many write calls that takes.
  int writeAll(const char* bytes, size_t count);
  int flush();

  int fd;
  OkStr target;
  OkStr temporary;
  std::unique_ptr<char[]> block;
  size_t pending = 0;
};

#endif
