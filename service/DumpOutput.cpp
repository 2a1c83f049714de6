#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG

#include "DumpOutput.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <log/log.h>

namespace android {

DumpOutput::DumpOutput(int fd, std::chrono::milliseconds budget)
    : mFd(fd), mBudget(budget), mDeadline(std::chrono::steady_clock::now() + budget) {}

bool DumpOutput::write(const std::string& text) {
    if (mFailed) return false;
    // A request without a descriptor brings a negative one, which poll() would ignore and so
    // wait out the whole budget for a reader that cannot exist.
    if (mFd < 0) {
        fail("cannot write", EBADF, 0, text.size());
        mFailed = true;
        return false;
    }
    size_t written = 0;
    struct stat st;
    const bool socket = fstat(mFd, &st) == 0 && S_ISSOCK(st.st_mode);
    // An empty text is still one write, of zero bytes, as a dump of nothing has always made:
    // it waits for nothing and raises no SIGPIPE, and a reader of a datagram or a record
    // socket sees that the dump answered.
    if (text.empty()) return writeNothing(socket);
    const bool whole = socket ? writeSocket(text.data(), text.size(), &written)
                              : writeOther(text.data(), text.size(), &written);
    mFailed = !whole;
    return whole;
}

bool DumpOutput::writeNothing(bool socket) {
    const ssize_t n = socket ? send(mFd, "", 0, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(mFd, "", 0);
    // A full socket refuses even an empty record; that loses no text.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        fail("cannot write", errno, 0, 0);
        mFailed = true;
        return false;
    }
    return true;
}

// A socket takes a non-blocking send per call, which leaves the descriptor's own flags alone;
// no SIGPIPE when the peer has gone, only EPIPE.
bool DumpOutput::writeSocket(const char* data, size_t size, size_t* written) {
    while (*written < size) {
        const ssize_t n = send(mFd, data + *written, size - *written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            *written += size_t(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitWritable(*written, size)) return false;
        } else if (errno != EINTR) {
            fail("cannot write", errno, *written, size);
            return false;
        }
    }
    return true;
}

// Pipes, terminals and files: a write of at most PIPE_BUF bytes after poll has said the
// descriptor takes more. A pipe reports that only with a free buffer of PIPE_BUF bytes, so
// the write goes in at once; only another writer filling the caller's pipe in between could
// still hold it, and that writer is the caller's own.
bool DumpOutput::writeOther(const char* data, size_t size, size_t* written) {
    while (*written < size) {
        if (!waitWritable(*written, size)) return false;
        const size_t chunk = std::min(size - *written, size_t(PIPE_BUF));
        const ssize_t n = ::write(mFd, data + *written, chunk);
        if (n >= 0) {
            *written += size_t(n);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail("cannot write", errno, *written, size);
            return false;
        }
    }
    return true;
}

bool DumpOutput::waitWritable(size_t written, size_t size) {
    for (;;) {
        const int left = millisecondsLeft();
        struct pollfd pfd = {mFd, POLLOUT, 0};
        const int ready = poll(&pfd, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            fail("cannot wait for", errno, written, size);
            return false;
        }
        if (ready == 0) {
            mError = ETIMEDOUT;
            ALOGE("dump: gave up writing to fd %d after %lld ms, the reader does not read: "
                  "%zu of %zu bytes written",
                  mFd, static_cast<long long>(mBudget.count()), written, size);
            return false;
        }
        if (pfd.revents & POLLNVAL) {
            fail("cannot write", EBADF, written, size);
            return false;
        }
        // The reader has gone: a write would only raise SIGPIPE or fail with EPIPE.
        if (pfd.revents & (POLLERR | POLLHUP)) {
            fail("cannot write", EPIPE, written, size);
            return false;
        }
        return true;
    }
}

int DumpOutput::millisecondsLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            mDeadline - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

void DumpOutput::fail(const char* what, int error, size_t written, size_t size) {
    mError = error;
    ALOGE("dump: %s fd %d: %s; %zu of %zu bytes written", what, mFd, strerror(error), written,
          size);
}

}  // namespace android
