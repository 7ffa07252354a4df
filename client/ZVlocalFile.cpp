#include "client/ZVlocalFile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

ZVlocalFile::~ZVlocalFile() { close(); }

void ZVlocalFile::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int ZVlocalFile::open(const char* path) {
  close();
  // Opening a FIFO for reading would wait for a writer, beyond the reach of
  // abort(); without blocking, anything but a regular file is refused.
  fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      status.st_size > static_cast<off_t>(ZVwire::maxDocumentBytes)) {
    close();
    return -1;
  }
  fileMode = static_cast<long>(status.st_mode);
  fileSize = static_cast<unsigned>(status.st_size);
  return 0;
}

int ZVlocalFile::readBody(const OkStr& command, OkStr& body) {
  if (fd < 0 || fileSize == 0) {
    close();
    return -1;
  }
  unsigned commandLength = command.length();
  // Zero-filled, so the byte after the content is already the zero byte.
  body = OkStr(commandLength + fileSize + 3);
  char* buffer = &body[0];
  memcpy(buffer, static_cast<const char*>(command), commandLength);
  char* content = buffer + commandLength;
  unsigned done = 0;
  while (done < fileSize) {
    ssize_t n = read(fd, content + done, fileSize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<unsigned>(n);
  }
  close();
  if (done != fileSize) {
    body = OkStr();
    return -1;
  }
  buffer[commandLength + fileSize + 1] = '\r';
  buffer[commandLength + fileSize + 2] = '\n';
  return 0;
}
