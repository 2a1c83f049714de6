// unique_fd: owns one file descriptor and closes it when it goes, so that no error path has
// to remember a close() of its own.
#pragma once

#include <errno.h>
#include <unistd.h>

namespace android {
namespace base {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : mFd(fd) {}
    ~unique_fd() { reset(); }

    unique_fd(unique_fd&& other) noexcept : mFd(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    // Closes the descriptor held (keeping errno as it was, so a caller can still log it)
    // and takes `fd` in its place.
    void reset(int fd = -1) {
        if (mFd >= 0 && mFd != fd) {
            const int saved = errno;
            ::close(mFd);
            errno = saved;
        }
        mFd = fd;
    }

    // Gives the descriptor up without closing it.
    int release() {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

    int get() const { return mFd; }
    bool ok() const { return mFd >= 0; }

private:
    int mFd = -1;
};

// A descriptor that a call uses and does not own: an int or a unique_fd's.
class borrowed_fd {
public:
    borrowed_fd(int fd) : mFd(fd) {}                     // NOLINT: implicit, as the platform's is
    borrowed_fd(const unique_fd& fd) : mFd(fd.get()) {}  // NOLINT
    int get() const { return mFd; }

private:
    int mFd;
};

}  // namespace base
}  // namespace android
