/*
 * The functions wrap fsync and syncfs in EINTR retry loops, and syncFolder accepts EINVAL as
 * success.
 */
#include "server/base/FileSync.h"

#include <unistd.h>

#include <cerrno>

bool syncFile(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

// The errno check runs only after fsync has failed.
bool syncFolder(int fd) { return syncFile(fd) || errno == EINVAL; }

bool syncFileSystem(int fd) {
  int result;
  do {
    result = syncfs(fd);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}
