// A local file whose content travels in a command body (check-in, validation):
// opened read-only, read whole into the caller's body buffer behind the command
// text (its bytes held once), closed on every way out, at the latest by the
// destructor. Failures come back as -1 (the caller reports 111). Internal.
#ifndef ZV_CLIENT_ZVLOCALFILE_H
#define ZV_CLIENT_ZVLOCALFILE_H

#include "client/ZVwire.h"
#include "datastruct/OkStr.h"

class ZVlocalFile {
 public:
  ZVlocalFile() = default;
  ~ZVlocalFile();
  ZVlocalFile(const ZVlocalFile&) = delete;
  ZVlocalFile& operator=(const ZVlocalFile&) = delete;

  // Opens `path` for reading and takes its status; -1 when it cannot be opened
  // or examined, is not a regular file (never blocking on a FIFO), or holds
  // more than ZVwire::maxDocumentBytes.
  int open(const char* path);
  // The mode word as fstat reports it: file-type and permission bits.
  long mode() const { return fileMode; }
  unsigned size() const { return fileSize; }

  // Makes `body` the command text, the file's bytes, one zero byte and "\r\n",
  // in one buffer allocated once, and closes the file. -1 when the read yields
  // no byte at all, or fewer bytes than the status announced (the file shrank
  // while being read), so a half-read document is never sent.
  int readBody(const OkStr& command, OkStr& body);

 private:
  void close();

  int fd = -1;
  long fileMode = 0;
  unsigned fileSize = 0;
};

#endif
