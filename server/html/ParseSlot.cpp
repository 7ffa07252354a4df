/*
 * Takes the first slot file in the folder, trying slot-0, slot-1 and on in turn, whose exclusive
 * flock succeeds without waiting, and keeps its descriptor open as the hold; the destructor's
 * close releases the lock.
 */
#include "server/html/ParseSlot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t slotMode = 0600;

}  // namespace

ParseSlot::ParseSlot(const std::string& folder, unsigned count) {
  if (mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) {
    fprintf(stderr, "zvsite: making the parse slots: %s\n", strerror(errno));
    return;
  }
  for (unsigned slot = 0; slot < count; ++slot) {
    std::string name = folder + "/slot-" + std::to_string(slot);
    int candidate = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, slotMode);
    if (candidate < 0) {
      fprintf(stderr, "zvsite: opening a parse slot: %s\n", strerror(errno));
      return;
    }
    int locked;
    // Only EINTR retries; any other failure, such as another process holding this slot, moves on
    // to the next file.
    while ((locked = flock(candidate, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked == 0) {
      fd = candidate;
      return;
    }
    close(candidate);
  }
}

ParseSlot::~ParseSlot() {
  if (fd >= 0) close(fd);
}
