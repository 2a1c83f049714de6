// The platform's whole-buffer reads and writes (libbase): each call goes on after a short
// transfer and after EINTR, until all of it is through or the descriptor fails.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <android-base/unique_fd.h>

namespace android {
namespace base {

// Reads exactly `byte_count` bytes; false on an error (errno says which) or an end of file
// before them.
bool ReadFully(borrowed_fd fd, void* data, size_t byte_count);

// The same at `offset`, leaving the file position alone.
bool ReadFullyAtOffset(borrowed_fd fd, void* data, size_t byte_count, off64_t offset);

// Writes all `byte_count` bytes; false on an error (errno says which).
bool WriteFully(borrowed_fd fd, const void* data, size_t byte_count);

}  // namespace base
}  // namespace android
