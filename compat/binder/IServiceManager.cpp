#define LOG_TAG "ServiceManager"

#include <binder/IServiceManager.h>

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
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

class ServiceManager : public IServiceManager {
public:
    // Checks at once, then again after each 100 ms sleep until five seconds have passed. The
    // deadline is tested only between checks, so a last check that meets a busy service can run
    // about two seconds past it.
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
        pid_t serverPid = -1;
        base::unique_fd fd;
        // Never waits, as the platform's lookup does not: the reporters' entry point looks the
        // service up on its own path. A live service whose queue of connections is full is
        // there all the same (a client that floods it with connections must not make it look
        // missing to others): its proxy connects on its first call, as soon as there is room.
        const status_t err = servicedir::connectToService(name8, path, false, &fd, &serverPid);
        if (err == -EAGAIN) {
            ALOGW("Service %s is busy, not missing: its queue of connections is full; its calls "
                  "connect once there is room",
                  name8.c_str());
            return new BpBinder(name8, path, -1, -1);
        }
        if (err != NO_ERROR) {
            if (err != -ECONNREFUSED && err != -ENOENT && err != -ENOTDIR && err != -EPERM) {
                ALOGE("Cannot reach service %s: %s", name8.c_str(), strerror(-err));
            }
            return nullptr;
        }
        return new BpBinder(name8, path, fd.release(), serverPid);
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
        // Held to the end, so the duplicate test and the insert into mLocal are one step for other
        // threads of this process.
        Mutex::Autolock lock(mLock);
        if (mLocal.count(path)) {
            ALOGE("addService(%s): already registered by this process", name8.c_str());
            return ALREADY_EXISTS;
        }
        const std::string dir = oxa_host::binderDir();
        status_t err = servicedir::ensureDirectory(dir);
        if (err != NO_ERROR) return err;
        base::unique_fd fd;
        {
            // The directory lock spans both claiming the path and listening on it, so that
            // processes registering the same name do not interleave those steps. It is dropped
            // before publish().
            servicedir::DirectoryLock dirLock(dir);
            if (!dirLock.held()) return UNKNOWN_ERROR;
            err = servicedir::claimPath(name8, path);
            if (err != NO_ERROR) return err;
            err = servicedir::listenOn(path, &fd);
        }
        if (err != NO_ERROR) return err;
        err = BinderServer::instance().publish(name8, std::move(fd), sp<BBinder>(local));
        if (err != NO_ERROR) {
            // Without this the socket file would stay behind under a name nobody serves.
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
                // lstat() does not follow links, so a symbolic link to a socket is passed over
                // too.
                if (lstat((dir + "/" + entry->d_name).c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
                    continue;
                }
                if (servicedir::socketPath(name, &name8, &path) != NO_ERROR) continue;
                // A socket file can outlive the process that made it, so the file alone does not
                // prove a service.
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
    // mLock is released before connecting, so a slow connect does not hold up lookups in other
    // threads.
    bool answers(const std::string& name8, const std::string& path) const {
        {
            Mutex::Autolock lock(mLock);
            if (mLocal.count(path)) return true;
        }
        base::unique_fd fd;
        const status_t err = servicedir::connectToService(name8, path, false, &fd);
        // A listener whose queue is full is alive all the same.
        return err == NO_ERROR || err == -EAGAIN;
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
    // This reference stays for the manager in use, so sManager can hold a bare pointer.
    sm->incStrong(&sManager);
    return sm;
}
}  // namespace

sp<IServiceManager> defaultServiceManager() {
    return afterfork::oncePerProcess(sManager, newManager,
                                     [](IServiceManager* unused) { unused->decStrong(&sManager); });
}

// The parent's manager is left as it is, not released: a lock that another thread held at the fork
// stays locked in the child.
void resetServiceManagerInChild() { sManager.store(newManager()); }

}  // namespace android
