#include "tunexnative/ForegroundPackage.h"

#include "common/DeviceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <sim/DevicePaths.h>
#include <utils/Mutex.h>

namespace oxa_sim {

namespace {

constexpr auto& kLeaf = kForegroundPackageName;

// Changes of the file's name in the folder, of the file through that name, and of the folder
// itself (removed, moved away, unmounted: the watch no longer says anything about the path).
constexpr uint32_t kWatchMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR;
constexpr uint32_t kWatchGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

std::string firstLine(const char* text, size_t size) {
    size_t length = 0;
    while (length < size && text[length] != '\n') ++length;
    if (length > 0 && text[length - 1] == '\r') --length;
    return std::string(text, length);
}

void logReadError(const std::string& path, ssize_t error) {
    if (error != -ENOENT) {
        (void)fprintf(stderr, "libtunexnative: cannot read %s: %s\n", path.c_str(),
                      strerror(int(-error)));
    }
}

struct HeadRead {
    ssize_t result;  // bytes read, or -errno
    bool cacheable;  // a plain regular file of one link, or no file at all
};

// readHead, which also tells whether what it read may be kept until the folder reports a
// change: only a regular file that no other name (a symlink, another link) can change.
HeadRead readCacheableHead(const std::string& path, char* buf, size_t capacity) {
    android::base::unique_fd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT) return {-ENOENT, true};
        if (errno == ELOOP) return {readHead(path, buf, capacity), false};
        return {-errno, false};
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return {-errno, false};
    ssize_t n;
    do {
        n = read(fd.get(), buf, capacity);
    } while (n < 0 && errno == EINTR);
    const bool regular = S_ISREG(st.st_mode) && st.st_nlink == 1;
    if (n >= 0) return {n, regular};
    return {errno == EAGAIN ? 0 : -errno, false};
}

// The last name read and the watch that says when it went out of date. One for the process,
// shared by every thread that asks.
class ForegroundFile {
public:
    static ForegroundFile* instance() {
        static ForegroundFile* const sFile = [] {
            // Never destroyed: pool threads may still ask while the process exits.
            sInstance = new ForegroundFile;
            pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
            return sInstance;
        }();
        return sFile;
    }

    void current(std::string* name) {
        android::AutoMutex lock(mLock);
        followDeviceRoot();
        if (mWatch < 0) startWatching();
        if (mWatch >= 0) takeChanges();
        if (!mKnown) readAgain();
        name->assign(mName);
    }

private:
    static ForegroundFile* sInstance;

    // The lock is held across fork(), so the child's copy is never caught half-way.
    static void beforeFork() NO_THREAD_SAFETY_ANALYSIS { sInstance->mLock.lock(); }
    static void afterForkInParent() NO_THREAD_SAFETY_ANALYSIS { sInstance->mLock.unlock(); }
    static void afterForkInChild() NO_THREAD_SAFETY_ANALYSIS { sInstance->forgetInChild(); }

    // The root is read afresh, so a test that points $OXA_DEVICE_ROOT elsewhere is seen at
    // once; the path is built again only when the variables changed.
    void followDeviceRoot() REQUIRES(mLock) {
        const char* root = getenv("OXA_DEVICE_ROOT");
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        if (mHaveRoot && sameText(root, mRootVar, mHaveRootVar) &&
            sameText(runtime, mRuntimeVar, mHaveRuntimeVar)) {
            return;
        }
        mHaveRoot = true;
        mHaveRootVar = root != nullptr;
        mRootVar = root ? root : "";
        mHaveRuntimeVar = runtime != nullptr;
        mRuntimeVar = runtime ? runtime : "";
        mPath = simPath(kLeaf);
        mFolder = mPath.substr(0, mPath.size() - sizeof(kLeaf));
        stopWatching();
    }

    static bool sameText(const char* now, const std::string& before, bool hadBefore) {
        if (!now) return !hadBefore;
        return hadBefore && before == now;
    }

    void startWatching() REQUIRES(mLock) {
        mKnown = false;
        if (mInotify.get() < 0) {
            mInotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
            if (mInotify.get() < 0) return;  // read on every call instead
        }
        mWatch = inotify_add_watch(mInotify.get(), mFolder.c_str(), kWatchMask);
    }

    void stopWatching() REQUIRES(mLock) {
        if (mWatch >= 0) inotify_rm_watch(mInotify.get(), mWatch);
        mWatch = -1;
        mKnown = false;
    }

    // Reads every queued change; forgets the name when one is about the file or the folder.
    void takeChanges() REQUIRES(mLock) {
        // Asked first: nothing queued, the usual answer, is cheaper to learn than to read.
        int queued = 0;
        if (ioctl(mInotify.get(), FIONREAD, &queued) == 0 && queued == 0) return;
        alignas(struct inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = read(mInotify.get(), buf, sizeof(buf));
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                // EAGAIN: nothing more. Anything else: the watch cannot be trusted.
                if (n < 0 && errno != EAGAIN) stopWatching();
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
                at += ssize_t(sizeof(struct inotify_event) + event->len);
                noteChange(*event);
            }
        }
    }

    void noteChange(const struct inotify_event& event) REQUIRES(mLock) {
        if (event.mask & IN_Q_OVERFLOW) {
            mKnown = false;  // changes were lost
            return;
        }
        if (event.wd != mWatch) return;  // a watch given up before
        if (event.mask & kWatchGone) {
            if (!(event.mask & IN_IGNORED)) inotify_rm_watch(mInotify.get(), mWatch);
            mWatch = -1;
            mKnown = false;
            return;
        }
        if (event.len > 0 && strcmp(event.name, kLeaf) == 0) mKnown = false;
    }

    void readAgain() REQUIRES(mLock) {
        char text[kMaxPackageName];
        const HeadRead head = readCacheableHead(mPath, text, sizeof(text));
        if (head.result < 0) {
            logReadError(mPath, head.result);
            mName.clear();
        } else {
            mName = firstLine(text, size_t(head.result));
        }
        mKnown = head.cacheable && mWatch >= 0;
    }

    // A forked child shares the parent's inotify descriptor: reading it would take the
    // parent's changes. The child starts over with a descriptor of its own.
    void forgetInChild() NO_THREAD_SAFETY_ANALYSIS {
        mInotify.reset();
        mWatch = -1;
        mKnown = false;
        mLock.unlock();
    }

    android::Mutex mLock;
    bool mHaveRoot GUARDED_BY(mLock) = false;
    bool mHaveRootVar GUARDED_BY(mLock) = false;
    bool mHaveRuntimeVar GUARDED_BY(mLock) = false;
    std::string mRootVar GUARDED_BY(mLock);
    std::string mRuntimeVar GUARDED_BY(mLock);
    std::string mPath GUARDED_BY(mLock);
    std::string mFolder GUARDED_BY(mLock);
    android::base::unique_fd mInotify GUARDED_BY(mLock);
    int mWatch GUARDED_BY(mLock) = -1;
    bool mKnown GUARDED_BY(mLock) = false;  // mName is the file's content now
    std::string mName GUARDED_BY(mLock);
};

ForegroundFile* ForegroundFile::sInstance = nullptr;

}  // namespace

void currentForegroundPackage(std::string* name) { ForegroundFile::instance()->current(name); }

}  // namespace oxa_sim
