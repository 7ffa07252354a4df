// The syncs the store makes its writes durable with, in one place: a file's
// bytes, a folder's entries, or everything written to one file system. Each
// retries EINTR and returns false with errno set when the data may not have
// reached the disk.
#ifndef ZV_SERVER_FILESYNC_H
#define ZV_SERVER_FILESYNC_H

bool syncFile(int fd);
// A file system that cannot sync a folder (EINVAL) has nothing to sync there.
bool syncFolder(int fd);
// Every file written on the file system that holds `fd`, in one call, with
// the writes that failed since `fd` was opened or last synced reported
// (Linux 5.8 and later). Costs what the file system has dirty, other
// programs' writes included.
bool syncFileSystem(int fd);

#endif
