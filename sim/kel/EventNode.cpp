#include "kel/EventNode.h"

#include "common/DeviceFiles.h"
#include "common/EventLog.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include <android-base/unique_fd.h>

namespace oxa_sim {

namespace {

constexpr char kWho[] = "libkel";

// One read takes at most this much; the splitter joins commands cut at its end.
constexpr size_t kReadSize = PIPE_BUF;

// When stopping, the reader records what is left but gives up after this many full reads, so
// a writer that keeps writing cannot hold the stop back for ever.
constexpr int kMaxFinalReads = 1024;

// Makes the FIFO under a fresh temporary name, opens it, then renames it over the node's
// path: a stale node of any kind is replaced in one step, and a writer never finds the path
// missing. Nothing planted at the temporary name is opened: mkfifo makes a new one or fails.
// Returns the open descriptor or -errno.
int makeFifo(const DeviceFile& node) {
    std::string parent, leaf;
    splitRelative(node.relative, &parent, &leaf);
    const android::base::unique_fd dir(openDirectoryBelow(node.root, parent, false));
    if (!dir.ok()) return dir.get();
    std::string temporary;
    const int made = makeFreshAt(
            dir.get(), leaf,
            [](int at, const char* name) { return mkfifoat(at, name, 0600) == 0 ? 0 : -errno; },
            &temporary);
    if (made != 0) return made;
    android::base::unique_fd fd(
            openat(dir.get(), temporary.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    int error = fd.ok() ? 0 : -errno;
    if (error == 0 && renameat(dir.get(), temporary.c_str(), dir.get(), leaf.c_str()) != 0) {
        error = -errno;
    }
    if (error != 0) {
        unlinkat(dir.get(), temporary.c_str(), 0);
        return error;
    }
    return fd.release();
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::unique_ptr<EventNode> EventNode::start(const DeviceFile& node, const DeviceFile& log,
                                            const DeviceFile& logcatLog, Clock clock) {
    const std::string nodePath = node.path();
    int fifoFd = makeFifo(node);
    if (fifoFd < 0) {
        (void)fprintf(stderr, "%s: cannot make the event node %s: %s\n", kWho, nodePath.c_str(),
                      strerror(-fifoFd));
        return nullptr;
    }
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        (void)fprintf(stderr, "%s: eventfd: %s\n", kWho, strerror(errno));
        unlink(nodePath.c_str());
        close(fifoFd);
        return nullptr;
    }
    std::vector<TimedLog> logs = {{log, TimeForm::kEpochMicros}, {logcatLog, TimeForm::kLogcat}};
    std::unique_ptr<EventNode> started(
            new EventNode(nodePath, std::move(logs), std::move(clock), fifoFd, wakeFd));
    started->mReader = std::thread(&EventNode::run, started.get());
    return started;
}

EventNode::EventNode(std::string nodePath, std::vector<TimedLog> logs, Clock clock, int fifoFd,
                     int wakeFd)
    : mNodePath(std::move(nodePath)),
      mLogs(std::move(logs)),
      mClock(std::move(clock)),
      mFifoFd(fifoFd),
      mWakeFd(wakeFd) {}

EventNode::~EventNode() {
    // Removed first, so no new writer opens it while the reader records what is left.
    removeNodeIfOurs();
    stopReader();
    close(mWakeFd);
    close(mFifoFd);
}

int EventNode::flush(int timeoutMs) {
    android::AutoMutex lock(mLock);
    int unread = 0;
    if (ioctl(mFifoFd, FIONREAD, &unread) != 0) return -errno;
    const uint64_t target = mBytesRead + uint64_t(unread);
    const nsecs_t deadline = systemTime() + ms2ns(timeoutMs);
    while (mBytesRecorded < target && !mReaderStopped) {
        if (timeoutMs < 0) {
            mRecordedChanged.wait(mLock);
            continue;
        }
        const nsecs_t left = deadline - systemTime();
        if (left <= 0) return -ETIMEDOUT;
        mRecordedChanged.waitRelative(mLock, left);
    }
    if (mBytesRecorded < target || mLostCommands > 0) return -EIO;
    return 0;
}

void EventNode::run() {
    pthread_setname_np(pthread_self(), "kel-events");
    struct pollfd fds[2] = {{mFifoFd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    bool failed = false;
    while (!failed) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            (void)fprintf(stderr, "%s: poll on the event node: %s\n", kWho, strerror(errno));
            failed = true;
            continue;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents != 0 && drainOnce() < 0) failed = true;
    }
    for (int i = 0; !failed && i < kMaxFinalReads; ++i) {
        ssize_t n = drainOnce();
        if (n <= 0) break;
    }
    // Whatever the splitter still holds has no more bytes coming.
    record(true, mClock());
    android::AutoMutex lock(mLock);
    mReaderStopped = true;
    mRecordedChanged.broadcast();
}

ssize_t EventNode::drainOnce() {
    char buf[kReadSize];
    ssize_t n;
    int readError;
    int unread = 1;
    struct timespec arrived;
    {
        android::AutoMutex lock(mLock);
        n = read(mFifoFd, buf, sizeof(buf));
        readError = errno;
        arrived = mClock();
        if (n > 0) mBytesRead += uint64_t(n);
        // If the fill level is unknown, assume more is coming: a command kept back is
        // completed by the next read, while one cut short would be recorded wrongly.
        if (ioctl(mFifoFd, FIONREAD, &unread) != 0) unread = 1;
    }
    if (n < 0 && readError != EAGAIN && readError != EINTR) {
        (void)fprintf(stderr, "%s: read from the event node: %s\n", kWho, strerror(readError));
        return -readError;
    }
    if (n > 0) mSplitter.feed(buf, size_t(n));
    record(unread == 0, arrived);
    return n > 0 ? n : 0;
}

void EventNode::record(bool nodeDrained, const struct timespec& arrived) {
    std::vector<std::string> commands = mSplitter.take(nodeDrained);
    if (commands.empty()) return;
    std::vector<std::string> lines;
    lines.reserve(commands.size());
    for (const std::string& command : commands) {
        lines.push_back(printable(command.data(), command.size()));
    }
    const size_t written = appendLinesAt(mLogs, lines, arrived, kWho);
    android::AutoMutex lock(mLock);
    // Only this thread reads the node and feeds the splitter, so everything read so far is
    // recorded except what the splitter keeps back.
    mBytesRecorded = mBytesRead - mSplitter.pendingBytes();
    mLostCommands += commands.size() - written;
    mRecordedChanged.broadcast();
}

void EventNode::stopReader() {
    if (!mReader.joinable()) return;
    const uint64_t one = 1;
    if (write(mWakeFd, &one, sizeof(one)) != ssize_t(sizeof(one))) {
        (void)fprintf(stderr, "%s: cannot wake the event node's reader: %s\n", kWho,
                      strerror(errno));
    }
    mReader.join();
}

void EventNode::removeNodeIfOurs() const {
    struct stat ours;
    struct stat atPath;
    if (fstat(mFifoFd, &ours) != 0 || lstat(mNodePath.c_str(), &atPath) != 0) return;
    if (sameFile(ours, atPath)) unlink(mNodePath.c_str());
}

}  // namespace oxa_sim
