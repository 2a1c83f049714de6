/*
 * Repeats the service's write sequence for tests; the results of close and utime are dropped, so
 * only open and write failures show.
 */
#include "SimTestSupport.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

namespace sim_test {

ssize_t writeLikeService(const std::string& nodePath, const std::string& command) {
    int fd = open(nodePath.c_str(), O_WRONLY);
    if (fd < 0) return -errno;
    ssize_t written = write(fd, command.data(), command.size());
    close(fd);
    utime(nodePath.c_str(), nullptr);
    return written;
}

}  // namespace sim_test
