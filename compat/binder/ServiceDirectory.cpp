#define LOG_TAG "ServiceManager"

#include "ServiceDirectory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <log/log.h>
#include <oxa_host/Paths.h>
#include <utils/String8.h>

namespace android {
namespace servicedir {

namespace {

bool makeAddress(const std::string& path, struct sockaddr_un* addr) {
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path)) return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connectSocket(const std::string& path, int typeFlags) {
    struct sockaddr_un addr;
    if (!makeAddress(path, &addr)) return -ENAMETOOLONG;
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | typeFlags, 0));
    if (!fd.ok()) return -errno;
    int err;
    do {
        err = connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    } while (err != 0 && errno == EINTR && !(typeFlags & SOCK_NONBLOCK));
    if (err != 0) return -errno;
    return fd.release();
}

}  // namespace

status_t socketPath(const String16& name, std::string* name8, std::string* path) {
    const String8 utf8(name);
    const std::string n(utf8.string(), utf8.size());
    const std::string dir = oxa_host::binderDir();
    const char* problem = nullptr;
    if (n.empty()) {
        problem = "empty";
    } else if (n[0] == '.') {
        problem = "starts with '.'";
    } else if (n.find('/') != std::string::npos || n.find('\0') != std::string::npos ||
               std::u16string_view(name.string(), name.size()).find(u'\0') !=
                       std::u16string_view::npos) {
        problem = "holds '/' or NUL";
    } else if (dir.size() + 1 + n.size() >= sizeof(((struct sockaddr_un*)nullptr)->sun_path)) {
        problem = "too long for a socket path";
    }
    if (problem != nullptr) {
        ALOGE("Bad service name '%s': %s", utf8.string(), problem);
        return BAD_VALUE;
    }
    *name8 = n;
    *path = dir + "/" + n;
    return NO_ERROR;
}

status_t ensureDirectory(const std::string& dir) {
    if (mkdir(dir.c_str(), 0700) == 0) return NO_ERROR;
    if (errno != EEXIST) {
        ALOGE("Cannot create the service directory %s: %s", dir.c_str(), strerror(errno));
        return -errno;
    }
    // Someone else's directory, or a link to one, would let them see or replace our sockets.
    const base::unique_fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.ok() || fstat(fd.get(), &st) != 0) {
        const int err = errno;
        ALOGE("Cannot use the service directory %s: %s", dir.c_str(), strerror(err));
        return -err;
    }
    if (st.st_uid != geteuid()) {
        ALOGE("The service directory %s belongs to uid %d, not to us", dir.c_str(), int(st.st_uid));
        return PERMISSION_DENIED;
    }
    if ((st.st_mode & 077) != 0) {
        ALOGW("The service directory %s had mode %o; making it owner-only", dir.c_str(),
              unsigned(st.st_mode & 0777));
        if (fchmod(fd.get(), 0700) != 0) {
            const int err = errno;
            ALOGE("Cannot make the service directory %s owner-only: %s", dir.c_str(),
                  strerror(err));
            return -err;
        }
    }
    return NO_ERROR;
}

int connectNow(const std::string& path) { return connectSocket(path, SOCK_NONBLOCK); }

status_t checkTrusted(const std::string& dir, uid_t* owner) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return -ENOENT;
        ALOGE("Cannot check the service directory %s: %s", dir.c_str(), strerror(err));
        return -err;
    }
    const char* problem = nullptr;
    if (!S_ISDIR(st.st_mode)) {
        problem = "it is not a directory";
    } else if (st.st_uid != geteuid() && st.st_uid != 0) {
        problem = "it belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "others may write to it";
    }
    if (problem != nullptr) {
        ALOGE("Refusing the service directory %s (uid %d, mode %o): %s", dir.c_str(),
              int(st.st_uid), unsigned(st.st_mode & 07777), problem);
        return PERMISSION_DENIED;
    }
    *owner = st.st_uid;
    return NO_ERROR;
}

int connectToService(const std::string& name8, const std::string& path, bool wait) {
    const std::string dir = path.substr(0, path.rfind('/'));
    uid_t owner;
    const status_t trusted = checkTrusted(dir, &owner);
    if (trusted == -ENOENT) return -ENOENT;
    if (trusted != NO_ERROR) return -EPERM;
    base::unique_fd fd(wait ? connectWaiting(path) : connectNow(path));
    if (!fd.ok()) return fd.release();
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        ALOGE("Reading the credentials of service %s in %s: %s", name8.c_str(), dir.c_str(),
              strerror(errno));
        return -EPERM;
    }
    if (cred.uid != geteuid() && cred.uid != owner && cred.uid != 0) {
        ALOGE("Refusing service %s in %s: it is served by uid %d (pid %d), not by us or root",
              name8.c_str(), dir.c_str(), int(cred.uid), int(cred.pid));
        return -EPERM;
    }
    return fd.release();
}

int connectWaiting(const std::string& path) { return connectSocket(path, 0); }

pid_t peerPid(int fd) {
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.pid;
}

DirectoryLock::DirectoryLock(const std::string& dir)
    : mFd(open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!mFd.ok()) {
        ALOGE("Cannot open the lock of %s: %s", dir.c_str(), strerror(errno));
        return;
    }
    while (flock(mFd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            ALOGE("Cannot lock %s: %s", dir.c_str(), strerror(errno));
            mFd.reset();
            return;
        }
    }
}

status_t claimPath(const std::string& name8, const std::string& path) {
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
    const base::unique_fd probe(connectNow(path));
    if (probe.ok() || probe.get() == -EAGAIN) {
        const pid_t owner = probe.ok() ? peerPid(probe.get()) : -1;
        ALOGE("addService(%s): the name is held by live pid %d", name8.c_str(), int(owner));
        return ALREADY_EXISTS;
    }
    if (probe.get() != -ECONNREFUSED) {
        ALOGE("addService(%s): probing %s: %s", name8.c_str(), path.c_str(),
              strerror(-probe.get()));
        return probe.get();
    }
    ALOGI("addService(%s): taking over the socket of a process that is gone", name8.c_str());
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        ALOGE("addService(%s): removing %s: %s", name8.c_str(), path.c_str(), strerror(errno));
        return -errno;
    }
    return NO_ERROR;
}

int listenOn(const std::string& path) {
    struct sockaddr_un addr;
    if (!makeAddress(path, &addr)) return -ENAMETOOLONG;
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.ok()) {
        ALOGE("socket for %s: %s", path.c_str(), strerror(errno));
        return -errno;
    }
    if (bind(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd.get(), SOMAXCONN) != 0) {
        const int err = errno;
        ALOGE("Cannot listen on %s: %s", path.c_str(), strerror(err));
        return -err;
    }
    return fd.release();
}

}  // namespace servicedir
}  // namespace android
