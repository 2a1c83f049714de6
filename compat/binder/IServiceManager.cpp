#define LOG_TAG "ServiceManager"

#include <binder/IServiceManager.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/BpBinder.h>
#include <log/log.h>
#include <oxa_host/Paths.h>
#include <utils/Mutex.h>
#include <utils/Timers.h>

#include "AfterFork.h"
#include "BinderServer.h"
#include "ServiceDirectory.h"

namespace android {

const String16 IServiceManager::descriptor("android.os.IServiceManager");

IServiceManager::~IServiceManager() {}

namespace {

constexpr nsecs_t kGetServiceWait = 5000000000LL;
constexpr useconds_t kGetServiceRetryUs = 100000;

// Holds the directory's lock file, so that two processes taking over the same stale socket
// cannot remove each other's fresh one.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir)
        : mFd(open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
        if (mFd < 0) {
            ALOGE("Cannot open the lock of %s: %s", dir.c_str(), strerror(errno));
            return;
        }
        while (flock(mFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ALOGE("Cannot lock %s: %s", dir.c_str(), strerror(errno));
                close(mFd);
                mFd = -1;
                return;
            }
        }
    }
    ~DirectoryLock() {
        if (mFd >= 0) close(mFd);
    }
    bool held() const { return mFd >= 0; }

private:
    int mFd;
};

class ServiceManager : public IServiceManager {
public:
    sp<IBinder> getService(const String16& name) const override {
        const nsecs_t deadline = systemTime() + kGetServiceWait;
        sp<IBinder> service = checkService(name);
        if (service != nullptr) return service;
        ALOGI("Waiting for service %s...", String8(name).string());
        while (systemTime() < deadline) {
            usleep(kGetServiceRetryUs);
            service = checkService(name);
            if (service != nullptr) return service;
        }
        return nullptr;
    }

    sp<IBinder> checkService(const String16& name) const override {
        std::string name8, path;
        if (servicedir::socketPath(name, &name8, &path) != NO_ERROR) return nullptr;
        {
            Mutex::Autolock lock(mLock);
            auto local = mLocal.find(path);
            if (local != mLocal.end()) return local->second;
        }
        const int fd = servicedir::connectToService(name8, path, false);
        if (fd < 0) {
            if (fd == -EAGAIN) {
                ALOGW("Service %s does not accept connections", name8.c_str());
            } else if (fd != -ECONNREFUSED && fd != -ENOENT && fd != -ENOTDIR && fd != -EPERM) {
                ALOGE("Cannot reach service %s: %s", name8.c_str(), strerror(-fd));
            }
            return nullptr;
        }
        return new BpBinder(name8, path, fd, servicedir::peerPid(fd));
    }

    status_t addService(const String16& name, const sp<IBinder>& service,
                        bool /*allowIsolated*/) override {
        std::string name8, path;
        if (servicedir::socketPath(name, &name8, &path) != NO_ERROR) return BAD_VALUE;
        BBinder* local = service != nullptr ? service->localBinder() : nullptr;
        if (local == nullptr) {
            ALOGE("addService(%s): only a local object can be served", name8.c_str());
            return BAD_VALUE;
        }
        Mutex::Autolock lock(mLock);
        if (mLocal.count(path)) {
            ALOGE("addService(%s): already registered by this process", name8.c_str());
            return ALREADY_EXISTS;
        }
        const std::string dir = oxa_host::binderDir();
        status_t err = servicedir::ensureDirectory(dir);
        if (err != NO_ERROR) return err;
        int fd;
        {
            DirectoryLock dirLock(dir);
            if (!dirLock.held()) return UNKNOWN_ERROR;
            err = claimPath(name8, path);
            if (err != NO_ERROR) return err;
            fd = listenOn(path);
        }
        if (fd < 0) return fd;
        err = BinderServer::instance().publish(name8, fd, sp<BBinder>(local));
        if (err != NO_ERROR) {
            close(fd);
            unlink(path.c_str());
            return err;
        }
        mLocal[path] = service;
        return NO_ERROR;
    }

    Vector<String16> listServices() override {
        std::vector<String16> names;
        const std::string dir = oxa_host::binderDir();
        uid_t owner;
        DIR* d = servicedir::checkTrusted(dir, &owner) == NO_ERROR ? opendir(dir.c_str()) : nullptr;
        if (d != nullptr) {
            while (struct dirent* entry = readdir(d)) {
                if (entry->d_name[0] == '.') continue;
                const String16 name(entry->d_name);
                std::string name8, path;
                struct stat st;
                if (lstat((dir + "/" + entry->d_name).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
                    continue;
                }
                if (servicedir::socketPath(name, &name8, &path) != NO_ERROR) continue;
                if (answers(name8, path)) names.push_back(name);
            }
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        Vector<String16> result;
        for (const String16& n : names) result.add(n);
        return result;
    }

protected:
    IBinder* onAsBinder() override {
        // There is no manager process to hand a binder of.
        return nullptr;
    }

private:
    bool answers(const std::string& name8, const std::string& path) const {
        {
            Mutex::Autolock lock(mLock);
            if (mLocal.count(path)) return true;
        }
        const base::unique_fd fd(servicedir::connectToService(name8, path, false));
        // A listener whose queue is full is alive all the same.
        return fd.ok() || fd.get() == -EAGAIN;
    }

    // Frees `path` for a new socket: nothing there, or a socket whose owner is gone.
    static status_t claimPath(const std::string& name8, const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return NO_ERROR;
            ALOGE("addService(%s): %s: %s", name8.c_str(), path.c_str(), strerror(errno));
            return -errno;
        }
        if (!S_ISSOCK(st.st_mode)) {
            ALOGE("addService(%s): %s exists and is not a socket", name8.c_str(), path.c_str());
            return ALREADY_EXISTS;
        }
        const int fd = servicedir::connectNow(path);
        if (fd >= 0 || fd == -EAGAIN) {
            const pid_t owner = fd >= 0 ? servicedir::peerPid(fd) : -1;
            if (fd >= 0) close(fd);
            ALOGE("addService(%s): the name is held by live pid %d", name8.c_str(), int(owner));
            return ALREADY_EXISTS;
        }
        if (fd != -ECONNREFUSED) {
            ALOGE("addService(%s): probing %s: %s", name8.c_str(), path.c_str(), strerror(-fd));
            return fd;
        }
        ALOGI("addService(%s): taking over the socket of a process that is gone", name8.c_str());
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            ALOGE("addService(%s): removing %s: %s", name8.c_str(), path.c_str(), strerror(errno));
            return -errno;
        }
        return NO_ERROR;
    }

    // A listening socket bound at `path`, or -errno.
    static int listenOn(const std::string& path) {
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            ALOGE("socket for %s: %s", path.c_str(), strerror(errno));
            return -errno;
        }
        if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(fd, SOMAXCONN) != 0) {
            const int err = errno;
            ALOGE("Cannot listen on %s: %s", path.c_str(), strerror(err));
            close(fd);
            return -err;
        }
        return fd;
    }

    mutable Mutex mLock;
    // This process's services by socket path, so a changed $OXA_BINDER_DIR is another name.
    std::map<std::string, sp<IBinder>> mLocal GUARDED_BY(mLock);
};

}  // namespace

namespace {
// Kept for the life of the process, like the platform's. A forked child gets a fresh one, so
// it does not take the parent's services for its own (see AfterFork.h).
std::atomic<IServiceManager*> sManager{nullptr};

IServiceManager* newManager() {
    IServiceManager* sm = new ServiceManager();
    sm->incStrong(&sManager);
    return sm;
}
}  // namespace

sp<IServiceManager> defaultServiceManager() {
    return afterfork::oncePerProcess(sManager, newManager,
                                     [](IServiceManager* unused) { unused->decStrong(&sManager); });
}

void resetServiceManagerInChild() { sManager.store(newManager()); }

}  // namespace android
