#include "StderrWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <android-base/file.h>

namespace oxa_log {

namespace {

// How stderr takes a line.
enum class Way : uint8_t {
    kUnknown,    // not looked at yet
    kNothing,    // stderr is closed, or a pipe that nobody reads: the line is dropped
    kPlain,      // a regular file or a block device: a plain write on stderr
    kSend,       // a socket: send() on stderr, without waiting or SIGPIPE
    kNoWait,     // a pipe: pwritev2() on stderr with RWF_NOWAIT
    kPrivate,    // a pipe, terminal or device: a write on the private non-blocking description
    kPollFirst,  // a pipe that could not be reopened: polled for room first, then written
    kPollBytes,  // a terminal or device that could not be: polled before each byte
};

struct Route {
    Way way;
    bool holdSigpipe;  // the write may raise SIGPIPE, which is not ignored
    int fd;
};

uint64_t pack(Route route) {
    return uint64_t(route.way) | uint64_t(route.holdSigpipe) << 8 |
           uint64_t(uint32_t(route.fd)) << 32;
}

Route unpack(uint64_t word) {
    return {Way(word & 0xff), ((word >> 8) & 1) != 0, int(uint32_t(word >> 32))};
}

// What a descriptor refers to: the same file, pipe, socket or device gives the same identity.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;  // 0: no open descriptor
    dev_t rdev = 0;   // the device, for a device: which one it is, not which file

    bool operator==(const Identity& other) const {
        return dev == other.dev && ino == other.ino && type == other.type;
    }
};

Identity identityOf(int fd) {
    struct stat st;
    Identity identity;
    if (fstat(fd, &st) == 0) {
        identity.dev = st.st_dev;
        identity.ino = st.st_ino;
        identity.type = st.st_mode & S_IFMT;
        identity.rdev = st.st_rdev;
    }
    return identity;
}

std::atomic<uint64_t> sRoute(pack({Way::kUnknown, false, -1}));
// The second in which stderr was last looked at; 0 has it looked at by the next line.
std::atomic<time_t> sLookedAt(0);
// Set by the one thread that looks at stderr; that thread alone touches the three below.
std::atomic<bool> sLooking(false);
Identity sStderrIdentity;
// The private description's descriptor, kept once made (replaced in place), or -1.
int sPrivateFd = -1;
Identity sPrivateIdentity;
bool sPrivateReleased = false;  // it points at /dev/null
// Cleared when a pipe refuses RWF_NOWAIT (older kernels, qemu-user): pipes are reopened then.
std::atomic<bool> sPipesTakeNoWait(true);
// A socket or a terminal may take only the first part of a write; the line cut there is then
// owed its end, which the next write of the process pays first. Such writes go one at a time,
// so that no other thread's lines join a cut one. The lock is held over one write that does
// not wait, and across fork() (see registerForkHandler).
std::mutex sCutLock;
bool sOwesLineEnd = false;  // guarded by sCutLock

bool privateStillOurs() { return sPrivateFd >= 0 && identityOf(sPrivateFd) == sPrivateIdentity; }

// Puts `fd` in place as the private description; false (and `fd` closed) if that failed.
bool adoptPrivate(int fd, const Identity& identity) {
    if (privateStillOurs()) {
        const bool replaced = dup3(fd, sPrivateFd, O_CLOEXEC) >= 0;
        close(fd);
        if (replaced) {
            sPrivateIdentity = identity;
            sPrivateReleased = false;
        }
        return replaced;
    }
    // Above stdin, stdout and stderr, which a caller may dup2() onto at any time.
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        fd = moved;
        if (fd < 0) return false;
    }
    sPrivateFd = fd;
    sPrivateIdentity = identity;
    sPrivateReleased = false;
    return true;
}

// Points the private description at /dev/null, so that it keeps no pipe or terminal open
// that stderr has left, while a thread that read the old route may still write to it.
void releasePrivate() {
    if (sPrivateFd < 0 || sPrivateReleased) return;
    if (!privateStillOurs()) {
        sPrivateFd = -1;  // closed and maybe reused by the process: not ours to touch
        return;
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    if (dup3(null, sPrivateFd, O_CLOEXEC) >= 0) {
        sPrivateIdentity = identityOf(sPrivateFd);
        sPrivateReleased = true;
    }
    close(null);
}

// Opening the master multiplexer again would make a new terminal, not reach this one.
bool reopensAsItself(const Identity& identity) {
    return !(identity.type == S_IFCHR && identity.rdev == makedev(5, 2));
}

// The null device takes every write whole and at once, as a regular file does.
bool isNullDevice(const Identity& identity) {
    return identity.type == S_IFCHR && identity.rdev == makedev(1, 3);
}

Route decide(const Identity& identity) {
    if (identity.type == 0) {
        releasePrivate();
        return {Way::kNothing, false, -1};
    }
    if (identity.type == S_IFREG || identity.type == S_IFBLK || isNullDevice(identity)) {
        releasePrivate();
        return {Way::kPlain, false, STDERR_FILENO};
    }
    if (identity.type == S_IFSOCK) {
        releasePrivate();
        return {Way::kSend, false, STDERR_FILENO};
    }
    // Written on stderr itself, a pipe is closed when stderr is, and its reader sees the end.
    if (identity.type == S_IFIFO && sPipesTakeNoWait.load(std::memory_order_relaxed)) {
        releasePrivate();
        return {Way::kNoWait, false, STDERR_FILENO};
    }
    if (reopensAsItself(identity)) {
        const int fd = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // A pipe or FIFO that nobody reads cannot be opened so; it takes nothing anyway.
        if (fd < 0 && errno == ENXIO) {
            releasePrivate();
            return {Way::kNothing, false, -1};
        }
        if (fd >= 0 && identityOf(fd) == identity && adoptPrivate(fd, identity)) {
            return {Way::kPrivate, false, sPrivateFd};
        }
        if (fd >= 0) close(fd);
    }
    releasePrivate();
    return {identity.type == S_IFIFO ? Way::kPollFirst : Way::kPollBytes, false, STDERR_FILENO};
}

bool sigpipeIgnored() {
    struct sigaction action;
    return sigaction(SIGPIPE, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO) &&
           action.sa_handler == SIG_IGN;
}

Route lookAgain(time_t second) {
    while (sLooking.exchange(true, std::memory_order_acquire)) {
        // Another thread looks; go on the way it was, unless there is none yet: the first
        // look takes an fstat() and an open() that does not wait.
        const Route route = unpack(sRoute.load(std::memory_order_acquire));
        if (route.way != Way::kUnknown) return route;
        sched_yield();
    }
    Route route = unpack(sRoute.load(std::memory_order_relaxed));
    const Identity identity = identityOf(STDERR_FILENO);
    const bool changed =
            !(identity == sStderrIdentity) || route.way == Way::kUnknown ||
            route.way == Way::kNothing || (route.way == Way::kPrivate && !privateStillOurs()) ||
            (route.way == Way::kNoWait && !sPipesTakeNoWait.load(std::memory_order_relaxed));
    if (changed) {
        route = decide(identity);
        sStderrIdentity = identity;
    }
    route.holdSigpipe = identity.type == S_IFIFO && !sigpipeIgnored();
    sRoute.store(pack(route), std::memory_order_release);
    sLookedAt.store(second, std::memory_order_release);
    sLooking.store(false, std::memory_order_release);
    return route;
}

Route currentRoute(time_t second) {
    if (sLookedAt.load(std::memory_order_acquire) == second) {
        return unpack(sRoute.load(std::memory_order_acquire));
    }
    return lookAgain(second);
}

// Blocks SIGPIPE in this thread around a write that may raise it, and takes back the one
// that the write raised, so that neither the write nor a later unblocking delivers it.
class SigpipeHold {
public:
    explicit SigpipeHold(bool hold) : mHeld(hold) {
        if (!mHeld) return;
        sigemptyset(&mPipe);
        sigaddset(&mPipe, SIGPIPE);
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &mPipe, &old);
        mWasBlocked = sigismember(&old, SIGPIPE) == 1;
        if (mWasBlocked) {
            // Signals of one number do not queue: a pending one and ours would be one.
            sigset_t pending;
            mPendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        }
    }
    ~SigpipeHold() {
        if (mHeld && !mWasBlocked) pthread_sigmask(SIG_UNBLOCK, &mPipe, nullptr);
    }
    SigpipeHold(const SigpipeHold&) = delete;
    SigpipeHold& operator=(const SigpipeHold&) = delete;

    // After a write that failed with EPIPE, which raises SIGPIPE with it.
    void takeBackRaised() {
        if (!mHeld || mPendingBefore) return;
        const struct timespec now = {0, 0};
        while (sigtimedwait(&mPipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }

private:
    const bool mHeld;
    sigset_t mPipe;
    bool mWasBlocked = false;
    bool mPendingBefore = false;
};

WriteOutcome outcomeOf(ssize_t written, size_t length) {
    if (written == ssize_t(length)) return WriteOutcome::kWritten;
    return written > 0 ? WriteOutcome::kCut : WriteOutcome::kDropped;
}

template <typename Write>
ssize_t writeHoldingSigpipe(const Route& route, Write write) {
    SigpipeHold hold(route.holdSigpipe);
    ssize_t n;
    do {
        n = write();
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EPIPE) hold.takeBackRaised();
    return n;
}

ssize_t writeOnce(const Route& route, const char* data, size_t length) {
    return writeHoldingSigpipe(route, [&] { return write(route.fd, data, length); });
}

ssize_t writeNoWait(const Route& route, const char* data, size_t length) {
    struct iovec part = {const_cast<char*>(data), length};
    const ssize_t n = writeHoldingSigpipe(
            route, [&] { return pwritev2(route.fd, &part, 1, -1, RWF_NOWAIT); });
    if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS)) {
        sPipesTakeNoWait.store(false, std::memory_order_relaxed);
    }
    return n;
}

// Whether stderr takes a write now; the look never waits, which is the polled routes' limit.
bool hasRoom(const Route& route) {
    struct pollfd out = {route.fd, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLOUT) != 0;
}

// The polled routes write on the caller's own description, which blocks: a write that finds
// less room than it carries takes what fits and waits for the rest, for as long as nobody
// reads. So each writes no more than its poll promised. Called under the cut lock, which keeps
// the check for room and the write together within the process.
//
// A pipe that polls writable has a free page, and takes a write of at most a page at once
// (more than that, with a line end owed in front, is cut to it).
ssize_t writePolled(const Route& route, const char* data, size_t length) {
    if (!hasRoom(route)) {
        errno = EAGAIN;
        return -1;
    }
    return writeOnce(route, data, length < PIPE_BUF ? length : PIPE_BUF);
}

// A terminal or another device that polls writable promises one byte, not more (the master side
// of a terminal, say, whose reader has taken a little): it is written a byte at a time, each
// after a look, and what finds no room is cut. Slow, and only ever for a stderr that could not
// be opened again as a non-blocking description of the log's own.
ssize_t writePolledBytes(const Route& route, const char* data, size_t length) {
    size_t written = 0;
    while (written < length && hasRoom(route)) {
        const ssize_t n = writeOnce(route, data + written, 1);
        if (n < 0 && written == 0) return -1;  // errno as the write left it
        if (n <= 0) break;
        ++written;
    }
    if (written == 0) {
        errno = EAGAIN;
        return -1;
    }
    return ssize_t(written);
}

ssize_t writeBy(const Route& route, const char* data, size_t length) {
    switch (route.way) {
        // A regular file never holds a writer up for long: all of it, in as many writes as it
        // takes. A part that went before a failure is lost with the rest, as no line end is
        // owed on a file.
        case Way::kPlain:
            return android::base::WriteFully(route.fd, data, length) ? ssize_t(length) : -1;
        case Way::kSend: return send(route.fd, data, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Way::kNoWait: return writeNoWait(route, data, length);
        case Way::kPrivate: return writeOnce(route, data, length);
        case Way::kPollFirst: return writePolled(route, data, length);
        case Way::kPollBytes: return writePolledBytes(route, data, length);
        case Way::kUnknown:
        case Way::kNothing: break;
    }
    errno = EAGAIN;
    return -1;
}

bool mayCut(const Route& route) {
    return route.way == Way::kSend || route.way == Way::kPrivate || route.way == Way::kPollFirst ||
           route.way == Way::kPollBytes;
}

// Writes on `route` a sink that may take part of a write, paying the line end that an earlier
// write owes in the same write. Sets *err as the write left errno.
WriteOutcome writeSettlingCuts(const Route& route, const char* data, size_t length, int* err) {
    std::unique_lock<std::mutex> lock(sCutLock, std::defer_lock);
    // A polled write may yet wait, if the sink fills between the poll and the write: no other
    // thread waits behind it, its line is dropped instead.
    if (route.way == Way::kPollFirst || route.way == Way::kPollBytes) {
        if (!lock.try_lock()) {
            *err = EAGAIN;
            return WriteOutcome::kDropped;
        }
    } else {
        lock.lock();
    }
    char joined[2 * 4096];
    const bool owes = sOwesLineEnd && length < sizeof(joined);
    ssize_t n;
    if (owes) {
        joined[0] = '\n';
        memcpy(joined + 1, data, length);
        n = writeBy(route, joined, length + 1);
    } else {
        n = writeBy(route, data, length);
    }
    *err = n < 0 ? errno : 0;
    if (owes && n >= 1) {
        sOwesLineEnd = false;
        --n;
    } else if (owes) {
        n = -1;
    }
    const WriteOutcome outcome = outcomeOf(n, length);
    if (outcome == WriteOutcome::kCut) sOwesLineEnd = true;
    return outcome;
}

WriteOutcome writeOn(const Route& route, const char* data, size_t length, int* err) {
    if (mayCut(route)) return writeSettlingCuts(route, data, length, err);
    const ssize_t n = writeBy(route, data, length);
    *err = n < 0 ? errno : 0;
    return outcomeOf(n, length);
}

// A forked child often points stderr elsewhere before it logs: its first line looks again,
// and its other threads wait for that look rather than write where the parent did.
// The private description is closed there too, so that a child that points stderr elsewhere
// keeps no pipe or terminal of its parent's open (unless the fork came during a look, when
// the descriptor may not be settled yet: then it is only forgotten).
void lookAgainInChild() {
    if (!sLooking.load(std::memory_order_relaxed) && sPrivateFd >= 0) close(sPrivateFd);
    sPrivateFd = -1;
    sRoute.store(pack({Way::kUnknown, false, -1}), std::memory_order_relaxed);
    sLooking.store(false, std::memory_order_relaxed);
    sLookedAt.store(0, std::memory_order_relaxed);
}

__attribute__((constructor)) void registerForkHandler() {
    // The cut lock is taken over the fork, so that the child's copy is never one that another
    // thread held.
    pthread_atfork([] { sCutLock.lock(); }, [] { sCutLock.unlock(); },
                   [] {
                       sCutLock.unlock();
                       lookAgainInChild();
                   });
}

}  // namespace

WriteOutcome writeToStderr(const char* data, size_t length, time_t second) {
    Route route = currentRoute(second);
    int err = 0;
    WriteOutcome outcome = writeOn(route, data, length, &err);
    // Stderr was pointed at something else since it was last looked at, or a pipe refused
    // RWF_NOWAIT. Twice at most: a socket replaced by a pipe where pipes refuse RWF_NOWAIT
    // (qemu-user) takes one look to find the pipe and one more to reopen it.
    for (int looks = 0; looks < 2 && outcome == WriteOutcome::kDropped &&
                        (err == ENOTSOCK || err == EBADF ||
                         (route.way == Way::kNoWait && !sPipesTakeNoWait.load()));
         ++looks) {
        route = lookAgain(second);
        outcome = writeOn(route, data, length, &err);
    }
    return outcome;
}

}  // namespace oxa_log
