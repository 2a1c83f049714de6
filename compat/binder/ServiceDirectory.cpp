// Turns service names into Unix socket paths and opens both ends of those sockets. A client passes
// the path from socketPath to connectToService or connectToServiceWithin, which check the
// directory, connect, and then check who serves the other end before handing the socket over. A
// server makes sure of the directory, holds a DirectoryLock, frees the path with claimPath and
// binds it with listenOn. Nothing is kept in memory between calls: the file system and the
// kernel's listen queues are the shared state, so claimPath learns whether a name is in use by
// connecting to it.
#define LOG_TAG "ServiceManager"

#include "ServiceDirectory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <log/log.h>
#include <oxa_host/Paths.h>
#include <oxa_host/PrivateDirectory.h>
#include <utils/String8.h>
#include <utils/Timers.h>

namespace android {
namespace servicedir {

namespace {

// False when the path and its closing NUL do not fit sun_path: with Linux's 108 bytes, a path of
// 107 is taken and one of 108 is refused rather than cut short, which would name another socket.
bool makeAddress(const std::string& path, struct sockaddr_un* addr) {
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr->sun_path)) return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

status_t connectSocket(const std::string& path, int typeFlags, base::unique_fd* out) {
    struct sockaddr_un addr;
    if (!makeAddress(path, &addr)) return -ENAMETOOLONG;
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | typeFlags, 0));
    if (!fd.ok()) return -errno;
    int err;
    // A blocking connect that a signal interrupts while it waits for room has made no connection,
    // so it is simply called again.
    do {
        err = connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    } while (err != 0 && errno == EINTR && !(typeFlags & SOCK_NONBLOCK));
    if (err != 0) return -errno;
    *out = std::move(fd);
    return NO_ERROR;
}

// A zero `timeout` waits without limit; anything above rounds up to a microsecond.
status_t setSendTimeout(int fd, nsecs_t timeout) {
    // Rounding down would turn a last wait of under a microsecond into zero, which means no limit.
    // For example 1500000001 ns becomes 1500001 us, set as 1 s and 500001 us.
    const nsecs_t us = (timeout + 999) / 1000;
    struct timeval tv = {};
    tv.tv_sec = time_t(us / 1000000);
    tv.tv_usec = suseconds_t(us % 1000000);
    return setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0 ? NO_ERROR : -errno;
}

// Connects the socket `fd`, blocking but for at most `waitMs`: a Unix socket's connect waits
// for room in the listener's queue, and wakes as soon as the listener accepts one, for as
// long as the socket's send timeout allows. Leaves the socket nonblocking and without a
// timeout, as connectNow makes it. 0 or -errno (-EAGAIN when the queue stayed full).
int connectBlockingWithin(int fd, const struct sockaddr_un& addr, int waitMs) {
    // The send timeout bounds connect only on a blocking socket, so O_NONBLOCK comes off for the
    // wait. On failure the socket may stay blocking with a timeout set; connectWithin then drops
    // it.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return -errno;
    const nsecs_t deadline = systemTime() + ms2ns(waitMs);
    int result = -EAGAIN;
    // Each round gets only the time left: with waitMs 2000 and a signal after 1500 ms, the next
    // connect waits at most 500 ms, so signals cannot stretch the total.
    for (nsecs_t left = ms2ns(waitMs); left > 0; left = deadline - systemTime()) {
        result = setSendTimeout(fd, left);
        if (result != NO_ERROR) break;
        if (connect(fd, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(addr)) == 0) {
            result = 0;
            break;
        }
        result = -errno;
        if (result != -EINTR) break;
        // If the time runs out right after a signal, the caller hears that the queue stayed full,
        // not that a call was interrupted.
        result = -EAGAIN;
    }
    if (result == 0) result = setSendTimeout(fd, 0);
    if (result == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) result = -errno;
    return result;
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
        // This also keeps "." and ".." out, and ".lock", the file that DirectoryLock uses in the
        // same directory.
        problem = "starts with '.'";
    } else if (n.find('/') != std::string::npos || n.find('\0') != std::string::npos ||
               std::u16string_view(name.string(), name.size()).find(u'\0') !=
                       std::u16string_view::npos) {
        // NUL is looked for in the UTF-16 name as well as in its UTF-8 form, so the check does not
        // rest on how the conversion treats it. A NUL let through would end the path early in the
        // kernel's eyes.
        problem = "holds '/' or NUL";
    } else if (dir.size() + 1 + n.size() >= sizeof(((struct sockaddr_un*)nullptr)->sun_path)) {
        // Counts the '/' between directory and name: with a 108-byte sun_path and a directory of
        // 20 bytes, a name may have 86 bytes (20 + 1 + 86 = 107).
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
    std::string problem;
    const int opened = oxa_host::openPrivateDirectory(dir, "the service directory", &problem);
    if (opened < 0) {
        ALOGE("%s", problem.c_str());
        return opened;
    }
    // The descriptor only shows that the directory passed; later steps go by path.
    close(opened);
    return NO_ERROR;
}

status_t connectNow(const std::string& path, base::unique_fd* out) {
    return connectSocket(path, SOCK_NONBLOCK, out);
}

status_t connectWithin(const std::string& path, int waitMs, base::unique_fd* out) {
    struct sockaddr_un addr;
    if (!makeAddress(path, &addr)) return -ENAMETOOLONG;
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return -errno;
    // At once when there is room, as almost always; only a full queue is waited out.
    if (connect(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        const int err = errno;
        // Only a full queue is worth waiting for; other errors go back at once, and a waitMs of
        // zero or less makes this behave as connectNow.
        if (err != EAGAIN || waitMs <= 0) return -err;
        const int waited = connectBlockingWithin(fd.get(), addr, waitMs);
        if (waited != 0) return waited;
    }
    *out = std::move(fd);
    return NO_ERROR;
}

namespace {

// This process's effective uid, asked for only when a check needs it: a directory and a
// service of root's pass without it.
class OwnUid {
public:
    uid_t get() {
        if (!mKnown) {
            mUid = geteuid();
            mKnown = true;
        }
        return mUid;
    }

private:
    // A flag of its own, because 0 is root's uid and so cannot stand for "not asked yet".
    bool mKnown = false;
    uid_t mUid = 0;
};

// checkTrusted for a caller whose effective uid is `self`.
status_t checkTrustedBy(const std::string& dir, OwnUid* self, uid_t* owner) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        const int err = errno;
        // A path that runs through something other than a directory counts as absent too, so the
        // caller sees one plain "not there" for both.
        if (err == ENOENT || err == ENOTDIR) return -ENOENT;
        ALOGE("Cannot check the service directory %s: %s", dir.c_str(), strerror(err));
        return -err;
    }
    const char* problem = nullptr;
    if (!S_ISDIR(st.st_mode)) {
        problem = "it is not a directory";
    } else if (st.st_uid != 0 && st.st_uid != self->get()) {
        problem = "it belongs to another user";
    } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        // Either write bit is enough: mode 0755 passes, 0775 does not.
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

}  // namespace

status_t checkTrusted(const std::string& dir, uid_t* owner) {
    OwnUid self;
    return checkTrustedBy(dir, &self, owner);
}

namespace {

// connectToService with `connector` making the connection. The one credentials query that
// vets the peer also gives its pid.
template <typename Connector>
status_t connectTrusted(const std::string& name8, const std::string& path, pid_t* peer,
                        base::unique_fd* out, Connector connector) {
    // Expects a path with a '/', as socketPath builds it: "/a/b/name" gives "/a/b".
    const std::string dir = path.substr(0, path.rfind('/'));
    OwnUid self;
    uid_t owner;
    const status_t trusted = checkTrustedBy(dir, &self, &owner);
    if (trusted == -ENOENT) return -ENOENT;
    // Absence keeps its own code, so a caller can tell a missing directory from a refused one;
    // other failures of the check all become -EPERM.
    if (trusted != NO_ERROR) return -EPERM;
    base::unique_fd fd;
    const status_t connected = connector(path, &fd);
    if (connected != NO_ERROR) return connected;
    // For a connected Unix socket the kernel reports the credentials the other side had when it
    // called listen, so they cannot be made up by what the service sends.
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        const int err = errno;
        ALOGE("Reading the credentials of service %s in %s: %s", name8.c_str(), dir.c_str(),
              strerror(err));
        return -EPERM;
    }
    // The owner is accepted besides ourselves so that, for example, a root client can use a
    // service that uid 1000 runs in uid 1000's directory. A refused connection closes as fd goes
    // out of scope, with *out and *peer untouched.
    if (cred.uid != 0 && cred.uid != owner && cred.uid != self.get()) {
        ALOGE("Refusing service %s in %s: it is served by uid %d (pid %d), not by us or root",
              name8.c_str(), dir.c_str(), int(cred.uid), int(cred.pid));
        return -EPERM;
    }
    if (peer != nullptr) *peer = cred.pid;
    *out = std::move(fd);
    return NO_ERROR;
}

}  // namespace

status_t connectToService(const std::string& name8, const std::string& path, bool wait,
                          base::unique_fd* out, pid_t* peer) {
    // The choice also decides the socket's mode: connectWaiting leaves it blocking, connectNow
    // nonblocking.
    return connectTrusted(name8, path, peer, out, wait ? connectWaiting : connectNow);
}

status_t connectToServiceWithin(const std::string& name8, const std::string& path, int waitMs,
                                base::unique_fd* out, pid_t* peer) {
    return connectTrusted(name8, path, peer, out,
                          [waitMs](const std::string& p, base::unique_fd* fd) {
                              return connectWithin(p, waitMs, fd);
                          });
}

status_t connectWaiting(const std::string& path, base::unique_fd* out) {
    return connectSocket(path, 0, out);
}

pid_t peerPid(int fd) {
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.pid;
}

// O_NOFOLLOW makes a symlink at .lock fail the open. The lock goes when mFd closes, and the file
// stays: were it removed, two processes could each lock a different file of that name.
DirectoryLock::DirectoryLock(const std::string& dir)
    : mFd(open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (!mFd.ok()) {
        const int err = errno;
        ALOGE("Cannot open the lock of %s: %s", dir.c_str(), strerror(err));
        return;
    }
    while (flock(mFd.get(), LOCK_EX) != 0) {
        const int err = errno;
        if (err != EINTR) {
            ALOGE("Cannot lock %s: %s", dir.c_str(), strerror(err));
            // Without the lock the descriptor is of no use, and dropping it makes held() return
            // false, which callers must check as the constructor reports nothing else.
            mFd.reset();
            return;
        }
    }
}

status_t claimPath(const std::string& name8, const std::string& path) {
    struct stat st;
    // lstat does not follow a symlink, so one that points at a socket is refused below as not a
    // socket.
    if (lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) return NO_ERROR;
        ALOGE("addService(%s): %s: %s", name8.c_str(), path.c_str(), strerror(err));
        return -err;
    }
    if (!S_ISSOCK(st.st_mode)) {
        ALOGE("addService(%s): %s exists and is not a socket", name8.c_str(), path.c_str());
        return ALREADY_EXISTS;
    }
    base::unique_fd probe;
    const status_t probed = connectNow(path, &probe);
    // A full queue proves a listener just as a connection does, but leaves no connected probe to
    // ask, so the pid is then logged as -1.
    if (probed == NO_ERROR || probed == -EAGAIN) {
        const pid_t owner = probe.ok() ? peerPid(probe.get()) : -1;
        ALOGE("addService(%s): the name is held by live pid %d", name8.c_str(), int(owner));
        return ALREADY_EXISTS;
    }
    // Only a refused connection shows a socket file with no listener behind it. After any other
    // error the owner may be alive, so the file is left alone.
    if (probed != -ECONNREFUSED) {
        ALOGE("addService(%s): probing %s: %s", name8.c_str(), path.c_str(), strerror(-probed));
        return probed;
    }
    ALOGI("addService(%s): taking over the socket of a process that is gone", name8.c_str());
    // bind fails on a path that exists, even a dead socket's, so the file must go first. One that
    // has vanished meanwhile is as good as removed.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        const int err = errno;
        ALOGE("addService(%s): removing %s: %s", name8.c_str(), path.c_str(), strerror(err));
        return -err;
    }
    return NO_ERROR;
}

status_t listenOn(const std::string& path, base::unique_fd* out) {
    struct sockaddr_un addr;
    if (!makeAddress(path, &addr)) return -ENAMETOOLONG;
    base::unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.ok()) {
        const int err = errno;
        ALOGE("socket for %s: %s", path.c_str(), strerror(err));
        return -err;
    }
    // Between bind and listen the file exists but refuses connections, which claimPath in another
    // process would take for a dead owner's socket and remove. The directory lock therefore has to
    // be held from claimPath until this returns.
    if (bind(fd.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd.get(), SOMAXCONN) != 0) {
        const int err = errno;
        ALOGE("Cannot listen on %s: %s", path.c_str(), strerror(err));
        return -err;
    }
    *out = std::move(fd);
    return NO_ERROR;
}

}  // namespace servicedir
}  // namespace android
