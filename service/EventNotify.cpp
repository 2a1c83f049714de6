#include "LogLines.h"
#define LOG_TAG OXA_LOG_TAG
#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include "EventNotify.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <string>

#include <log/log.h>
#include <platform/DevicePath.h>
#include <utils/Mutex.h>
#include <utils/Trace.h>

#include "OxaThreadAnnotations.h"

namespace android {

namespace {

// How often a command kept for lack of descriptors is tried again.
constexpr long kRetryIntervalNs = 50 * 1000 * 1000L;

struct NodeCommands {
    // Orders the commands on the node, so a command sent late can never land after a newer
    // one; guards the command kept for later and its retrier. Taken inside sLastModeLock and
    // the enable gate, never around anything that waits.
    Mutex lock;
    std::string unsent GUARDED_BY(lock);
    // The process whose retrier runs: a forked child has none, whatever its parent had.
    pid_t retrierPid GUARDED_BY(lock) = 0;
    bool haveLast GUARDED_BY(lock) = false;
    NodeCommandRecord last GUARDED_BY(lock) = {};
};

NodeCommands& nodeCommands();

// The lock is taken over a fork, so that a child never inherits it held by the retrier.
void lockBeforeFork() NO_THREAD_SAFETY_ANALYSIS { nodeCommands().lock.lock(); }
void unlockAfterFork() NO_THREAD_SAFETY_ANALYSIS { nodeCommands().lock.unlock(); }

// Never destroyed: the retrier may still use it while the process exits.
NodeCommands& nodeCommands() {
    static NodeCommands* const sCommands = [] {
        pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork);
        return new NodeCommands();
    }();
    return *sCommands;
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// A test's pause in place of the retrier's own; null for the real one.
std::atomic<void (*)()> sRetryPause(nullptr);

void pauseBeforeRetry() {
    if (void (*const pause)() = sRetryPause.load(std::memory_order_acquire)) {
        pause();
        return;
    }
    struct timespec pause = {0, kRetryIntervalNs};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

void noteLastLocked(NodeCommands& c, const char* command, int32_t result) REQUIRES(c.lock) {
    c.haveLast = true;
    c.last.command = command;
    clock_gettime(CLOCK_REALTIME, &c.last.when);
    c.last.result = result;
}

// One command on a descriptor of its own; *openErr is the open's errno, or 0 when it opened.
int32_t writeOnce(const char* command, bool logOpenFailure, int* openErr) {
    ATRACE_NAME(command);
    const std::string path = devicePath(kEventNotifyNode);
    // Write-only and never created, truncated or appended to: the node belongs to the driver.
    // Non-blocking, because callers hold sLastModeLock (and the sampling thread the enable
    // gate): a node that would block, such as a FIFO with no reader, must fail (ENXIO, or
    // EAGAIN when full) rather than freeze every later verdict and disable. The driver's own
    // node takes a command at once either way.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) {
        *openErr = errno;
        if (logOpenFailure) {
            ALOGE(OXA_LINE_NODE_OPEN_FAILED, path.c_str(), strerror(*openErr));
        }
        return -1;
    }
    *openErr = 0;
    int32_t result = int32_t(write(fd, command, strlen(command)));
    if (result == -1) {
        ALOGE(OXA_LINE_NODE_WRITE_FAILED, path.c_str(), strerror(errno));
    }
    close(fd);
    // The driver watches the node's times as well as its content.
    utime(path.c_str(), nullptr);
    return result;
}

// Tries the kept command until it has gone out, or failed for another reason, or a newer
// command took its place; then ends.
void* retryUnsent(void*) {
    NodeCommands& c = nodeCommands();
    for (;;) {
        pauseBeforeRetry();
        Mutex::Autolock lock(c.lock);
        if (!c.unsent.empty()) {
            int openErr;
            const int32_t result = writeOnce(c.unsent.c_str(), false, &openErr);
            if (openErr == 0 && result >= 0) {
                ALOGI("sent \"%s\" to the node, which lacked descriptors before", c.unsent.c_str());
                noteLastLocked(c, c.unsent.c_str(), result);
            } else if (!outOfDescriptors(openErr)) {
                // Not for lack of descriptors: as any failed open, not tried again.
                if (openErr != 0) {
                    ALOGE(OXA_LINE_NODE_OPEN_FAILED, devicePath(kEventNotifyNode).c_str(),
                          strerror(openErr));
                }
            } else {
                continue;  // still out of descriptors: tried again after the next pause
            }
            c.unsent.clear();
        }
        c.retrierPid = 0;
        return nullptr;
    }
}

// Keeps `command` in place of any older one, to be sent once descriptors are back.
void keepForLaterLocked(NodeCommands& c, const char* command) REQUIRES(c.lock) {
    c.unsent = command;
    if (c.retrierPid == getpid()) return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, retryUnsent, nullptr);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // Kept all the same: the next command, or the next that fails so, tries again.
        ALOGE("Cannot start retrying \"%s\" on the node: %s", command, strerror(err));
        return;
    }
    c.retrierPid = getpid();
}

}  // namespace

int32_t writeEventNotify(const char* command) {
    NodeCommands& c = nodeCommands();
    Mutex::Autolock lock(c.lock);
    // This command is the newest: one kept from before would only undo it.
    c.unsent.clear();
    int openErr;
    const int32_t result = writeOnce(command, true, &openErr);
    noteLastLocked(c, command, result);
    if (outOfDescriptors(openErr)) keepForLaterLocked(c, command);
    return result;
}

void dropKeptEventNotify() {
    NodeCommands& c = nodeCommands();
    Mutex::Autolock lock(c.lock);
    c.unsent.clear();
}

void setEventNotifyRetryPause(void (*pause)()) {
    sRetryPause.store(pause, std::memory_order_release);
}

bool eventNotifyRetrying() {
    NodeCommands& c = nodeCommands();
    Mutex::Autolock lock(c.lock);
    return c.retrierPid == getpid();
}

bool lastEventNotify(NodeCommandRecord* record) {
    NodeCommands& c = nodeCommands();
    Mutex::Autolock lock(c.lock);
    if (!c.haveLast) return false;
    *record = c.last;
    return true;
}

}  // namespace android
