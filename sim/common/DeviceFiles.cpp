/*
 * Reaches device files by descriptor rather than by full path: a relative path is split into
 * parent and leaf, the parent is walked one level at a time from the root, and the leaf is opened,
 * created or renamed relative to the parent's descriptor. replaceFile joins these steps with a
 * temporary file and a final rename. readHead stands apart and opens the plain path it is given.
 * Failures come back as negative errno values, so a descriptor or count is valid when it is not
 * negative.
 */
#include "common/DeviceFiles.h"

#include <oxa_host/Paths.h>
#include <sim/DevicePaths.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <android-base/unique_fd.h>

namespace oxa_sim {

using android::base::unique_fd;

namespace {

// How many fresh names a temporary file gets before giving up: a clash of two random names
// is unlikely, so a run of them means the names are being planted.
constexpr int kTemporaryTries = 16;

// O_NOFOLLOW guards only the last component of a path, which is why directories are opened level
// by level with these flags.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name beside `leaf` that nobody can guess in advance.
std::string temporaryName(const std::string& leaf) {
    unsigned char random[8] = {};
    if (getrandom(random, sizeof(random), 0) != ssize_t(sizeof(random))) {
        // No entropy to be had: the name is still fresh, and the caller's O_EXCL keeps it safe.
        static std::atomic<unsigned> sSerial{0};
        // The process id fills the upper half and the counter the lower, so calls in one process,
        // from several threads too, get different values.
        const unsigned long long mix = (unsigned long long)getpid() << 32 ^ ++sSerial;
        for (size_t i = 0; i < sizeof(random); ++i) random[i] = (unsigned char)(mix >> (8 * i));
    }
    // Two hex digits per byte plus the final NUL, 17 characters for 8 bytes. Each snprintf below
    // ends with a NUL that the next one overwrites.
    char suffix[2 * sizeof(random) + 1];
    for (size_t i = 0; i < sizeof(random); ++i) {
        (void)snprintf(suffix + 2 * i, 3, "%02x", random[i]);
    }
    return leaf + ".tmp." + suffix;
}

}  // namespace

// "a/b/c" gives "a/b" and "c"; "c" gives "" and "c".
void splitRelative(const std::string& relative, std::string* parent, std::string* leaf) {
    const size_t slash = relative.rfind('/');
    *parent = slash == std::string::npos ? "" : relative.substr(0, slash);
    *leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
}

DeviceFile deviceFile(const char* relative) { return {oxa_host::deviceRoot(), relative}; }

DeviceFile simFile(const char* leaf) {
    return {oxa_host::deviceRoot(), std::string(kSimFolder) + "/" + leaf};
}

std::string simPath(const char* leaf) { return simFile(leaf).path(); }

// For "d/kel/hal/" the loop opens d, kel and hal, then start reaches 10, the size, and it ends. An
// empty `relative` skips the loop and returns the root's own descriptor. The root must exist, even
// with `make`.
int openDirectoryBelow(const std::string& root, const std::string& relative, bool make) {
    unique_fd dir(open(root.c_str(), kDirectoryFlags));
    if (!dir.ok()) return -errno;
    for (size_t start = 0; start < relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string level = relative.substr(start, end - start);
        start = end + 1;
        if (level.empty()) continue;
        // EEXIST is no failure here: the openat that follows decides whether the existing entry is
        // a directory.
        if (make && mkdirat(dir.get(), level.c_str(), 0700) != 0 && errno != EEXIST) {
            return -errno;
        }
        unique_fd next(openat(dir.get(), level.c_str(), kDirectoryFlags));
        if (!next.ok()) return -errno;
        // The move closes the level above, so one directory is held between steps.
        dir = std::move(next);
    }
    return dir.release();
}

int openDeviceFile(const DeviceFile& file, int flags, mode_t mode) {
    std::string parent, leaf;
    splitRelative(file.relative, &parent, &leaf);
    const unique_fd dir(openDirectoryBelow(file.root, parent, false));
    if (!dir.ok()) return dir.get();
    const int fd = openat(dir.get(), leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    return fd < 0 ? -errno : fd;
}

int makeFreshAt(int dirFd, const std::string& leaf,
                const std::function<int(int, const char*)>& make, std::string* name) {
    // Starting at -EEXIST lets the loop run at least once. Success or another error ends it at
    // once; if each try clashes, -EEXIST is returned.
    int err = -EEXIST;
    for (int i = 0; i < kTemporaryTries && err == -EEXIST; ++i) {
        *name = temporaryName(leaf);
        err = make(dirFd, name->c_str());
    }
    return err;
}

int makeTemporaryAt(int dirFd, const std::string& leaf, mode_t mode, std::string* name) {
    int fd = -1;
    const int err = makeFreshAt(
            dirFd, leaf,
            [&](int dir, const char* fresh) {
                fd = openat(dir, fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                return fd >= 0 ? 0 : -errno;
            },
            name);
    return err == 0 ? fd : err;
}

ssize_t readHead(const std::string& path, char* buf, size_t capacity) {
    // O_NONBLOCK only matters for a FIFO: opening one for reading would otherwise wait for a
    // writer, and reading it would wait for data.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -errno;
    ssize_t n;
    do {
        n = read(fd, buf, capacity);
    } while (n < 0 && errno == EINTR);
    // Saved first, because close may overwrite errno.
    const int readError = errno;
    close(fd);
    if (n >= 0) return n;
    // EAGAIN comes from a FIFO that has a writer but no data yet; it reads as empty.
    return readError == EAGAIN ? 0 : -readError;
}

int writeWhole(int fd, const char* data, size_t size) {
    ssize_t n;
    do {
        n = write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    // A short write is reported and not continued, so the data is never spread over two writes.
    return size_t(n) == size ? 0 : -EIO;
}

int replaceFile(const DeviceFile& file, const std::string& content) {
    std::string parent, leaf;
    splitRelative(file.relative, &parent, &leaf);
    const unique_fd dir(openDirectoryBelow(file.root, parent, false));
    if (!dir.ok()) return dir.get();
    std::string temporary;
    // Made in the target's own directory, so the rename stays within one directory and can replace
    // the old file in one step.
    unique_fd fd(makeTemporaryAt(dir.get(), leaf, 0644, &temporary));
    if (!fd.ok()) return fd.get();
    int result = writeWhole(fd.get(), content.data(), content.size());
    // close can report a write error late, so its result counts unless an earlier error is already
    // held. release() keeps the destructor from closing the descriptor again.
    if (close(fd.release()) != 0 && result == 0) result = -errno;
    if (result == 0 && renameat(dir.get(), temporary.c_str(), dir.get(), leaf.c_str()) != 0) {
        result = -errno;
    }
    if (result != 0) unlinkat(dir.get(), temporary.c_str(), 0);
    return result;
}

}  // namespace oxa_sim
