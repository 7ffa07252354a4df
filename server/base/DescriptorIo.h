// Whole reads and writes on a file descriptor, the way every part of the
// server needs them: a short transfer goes on where it stopped and EINTR
// just means "again". Neither owns or closes the descriptor.
#ifndef ZV_SERVER_DESCRIPTORIO_H
#define ZV_SERVER_DESCRIPTORIO_H

#include <cstddef>
#include <string_view>

// True when every byte of `bytes` was written.
bool writeAll(int fd, std::string_view bytes);

// Reads until `length` bytes are in `buffer`, the end of input or an error;
// the number of bytes read. `failed` says whether an error stopped it.
size_t readFully(int fd, char* buffer, size_t length, bool& failed);

#endif
