/*
 * Both functions loop over write() or read() until the whole span has moved, restarting after
 * EINTR and carrying on after each short transfer.
 */
#include "server/base/DescriptorIo.h"

#include <unistd.h>

#include <cerrno>

bool writeAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write is treated as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

size_t readFully(int fd, char* buffer, size_t length, bool& failed) {
  failed = false;
  size_t done = 0;
  while (done < length) {
    ssize_t n = read(fd, buffer + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    // Zero means end of input, which leaves failed false; the short count tells the caller.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}
