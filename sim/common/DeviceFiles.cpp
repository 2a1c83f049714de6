#include "common/DeviceFiles.h"

#include <oxa_host/Paths.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace oxa_sim {

std::string simPath(const char* leaf) { return oxa_host::deviceRoot() + "/sim/" + leaf; }

ssize_t readHead(const std::string& path, char* buf, size_t capacity) {
    // O_NONBLOCK only matters for a FIFO: opening one for reading would otherwise wait for a
    // writer, and reading it would wait for data.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    ssize_t n;
    do {
        n = read(fd, buf, capacity);
    } while (n < 0 && errno == EINTR);
    const int readError = errno;
    close(fd);
    if (n >= 0) return n;
    return readError == EAGAIN ? 0 : -readError;
}

int writeWhole(int fd, const char* data, size_t size) {
    ssize_t n;
    do {
        n = write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    return size_t(n) == size ? 0 : -EIO;
}

std::string temporaryBeside(const std::string& path) {
    static std::atomic<unsigned> sSerial{0};
    return path + ".tmp." + std::to_string(getpid()) + "." +
           std::to_string(sSerial.fetch_add(1, std::memory_order_relaxed));
}

int replaceFile(const std::string& path, const std::string& content) {
    const std::string temporary = temporaryBeside(path);
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -errno;
    int result = writeWhole(fd, content.data(), content.size());
    if (close(fd) != 0 && result == 0) result = -errno;
    if (result == 0 && rename(temporary.c_str(), path.c_str()) != 0) result = -errno;
    if (result != 0) unlink(temporary.c_str());
    return result;
}

}  // namespace oxa_sim
