#include <android-base/file.h>

#include <errno.h>
#include <stdint.h>
#include <unistd.h>

namespace android {
namespace base {

namespace {

// Moves `count` bytes at `at` with `transfer` (a read or a write of what is left), going on
// after a short transfer and after EINTR; false on an error or a transfer of nothing.
template <typename Byte, typename Transfer>
bool whole(Byte* at, size_t count, Transfer transfer) {
    while (count > 0) {
        const ssize_t n = transfer(at, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        count -= size_t(n);
    }
    return true;
}

}  // namespace

bool ReadFully(borrowed_fd fd, void* data, size_t byte_count) {
    return whole(static_cast<uint8_t*>(data), byte_count,
                 [&](uint8_t* at, size_t count) { return read(fd.get(), at, count); });
}

bool ReadFullyAtOffset(borrowed_fd fd, void* data, size_t byte_count, off64_t offset) {
    return whole(static_cast<uint8_t*>(data), byte_count, [&](uint8_t* at, size_t count) {
        const ssize_t n = pread64(fd.get(), at, count, offset);
        if (n > 0) offset += n;
        return n;
    });
}

bool WriteFully(borrowed_fd fd, const void* data, size_t byte_count) {
    return whole(static_cast<const uint8_t*>(data), byte_count,
                 [&](const uint8_t* at, size_t count) { return write(fd.get(), at, count); });
}

}  // namespace base
}  // namespace android
