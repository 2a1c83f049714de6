// File access of the simulated device: paths under $OXA_DEVICE_ROOT and the few file
// operations the stand-ins need. Errors are returned as -errno; nothing here throws for an I/O
// failure or blocks on a FIFO.
#pragma once

#include <sys/types.h>

#include <string>

namespace oxa_sim {

// $OXA_DEVICE_ROOT/sim/<leaf>, with the root read afresh at each call.
std::string simPath(const char* leaf);

// Reads the start of the file at `path`, at most `capacity` bytes, with one open, read and
// close. A FIFO at the path gives what it holds at once (usually nothing) instead of waiting.
// Returns the count read or -errno.
ssize_t readHead(const std::string& path, char* buf, size_t capacity);

// Replaces the file at `path` with one holding `content`. The new file is written beside it and
// renamed over it, so a reader sees the old or the new content, never a part. 0 or -errno.
int replaceFile(const std::string& path, const std::string& content);

// A name beside `path` that no other process or call uses, for a file that is made complete
// and then renamed over `path`.
std::string temporaryBeside(const std::string& path);

// write(2) of all `size` bytes, retried on EINTR. 0, or -errno (-EIO for a short write).
int writeWhole(int fd, const char* data, size_t size);

}  // namespace oxa_sim
