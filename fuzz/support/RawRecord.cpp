/*
 * Builds the payload file by creating it, fixing its length, then filling its front.
 */
#include "RawRecord.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "FuzzEnv.h"

namespace oxa_fuzz {

int memfdWith(const std::vector<uint8_t>& content, size_t size) {
    const int fd = memfd_create("fuzz-payload", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "memfd_create: %s", strerror(errno));
    FUZZ_CHECK(ftruncate(fd, off_t(size)) == 0, "ftruncate: %s", strerror(errno));
    // Content longer than `size` is cut, since pwrite would grow the file; after shorter content
    // the rest reads as zeros.
    const size_t written = content.size() < size ? content.size() : size;
    FUZZ_CHECK(written == 0 || pwrite(fd, content.data(), written, 0) == ssize_t(written),
               "pwrite: %s", strerror(errno));
    return fd;
}

}  // namespace oxa_fuzz
