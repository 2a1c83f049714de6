// The service directory: where each registered name has its socket.
#pragma once

#include <sys/types.h>

#include <string>

#include <android-base/unique_fd.h>
#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {
namespace servicedir {

// The socket path of `name` in $OXA_BINDER_DIR, and the name in UTF-8. BAD_VALUE (logged) for a
// name that is empty, starts with '.', holds '/' or NUL, or makes the path too long.
status_t socketPath(const String16& name, std::string* name8, std::string* path);

// Makes the directory owner-only, or checks that an existing one is a private directory of
// ours; one that others can reach, that is sticky or that is someone else's is refused
// (logged, naming it) and left as it is (see oxa_host::openPrivateDirectory).
status_t ensureDirectory(const std::string& dir);

// Each connect below puts the connected socket into *out and returns NO_ERROR, or returns
// -errno and leaves *out as it was.

// Connects to `path` without waiting: a nonblocking socket; -ECONNREFUSED for a socket nobody
// listens on, -ENOENT for none, -EAGAIN for a listener that takes no more.
[[nodiscard]] status_t connectNow(const std::string& path, base::unique_fd* out);

// connectNow, except that a listener whose queue is full is waited for, at most `waitMs`:
// the connection is made as soon as the listener accepts one from its queue. The socket is
// nonblocking; -EAGAIN when the queue stayed full all that time.
[[nodiscard]] status_t connectWithin(const std::string& path, int waitMs, base::unique_fd* out);

// What a client checks before it trusts the directory `dir`: that it belongs to this uid or
// to root and that nobody else may write to it, since whoever can place a socket there could
// pose as any service. NO_ERROR and the owner in *owner; PERMISSION_DENIED (logged, naming
// the directory) otherwise; -ENOENT (not logged) when there is no directory.
status_t checkTrusted(const std::string& dir, uid_t* owner);

// A client's connection to the service at `path` (see connectNow and connectWaiting), made
// only in a trusted directory and kept only when the process serving it runs as this uid, as
// the directory's owner or as root; -EPERM (logged) when refused. The serving process's pid
// goes to *peer, when given.
[[nodiscard]] status_t connectToService(const std::string& name8, const std::string& path,
                                        bool wait, base::unique_fd* out, pid_t* peer = nullptr);

// connectToService with connectWithin: a live service whose queue is full is waited for, at
// most `waitMs`.
[[nodiscard]] status_t connectToServiceWithin(const std::string& name8, const std::string& path,
                                              int waitMs, base::unique_fd* out,
                                              pid_t* peer = nullptr);

// Connects to `path`, waiting while the listener's queue is full.
[[nodiscard]] status_t connectWaiting(const std::string& path, base::unique_fd* out);

// The pid of the process at the other end of a connected socket, or -1.
pid_t peerPid(int fd);

// Holds the directory's lock file while it lives, so that two processes taking over the same
// stale socket cannot remove each other's fresh one.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir);
    bool held() const { return mFd.ok(); }

private:
    base::unique_fd mFd;
};

// Frees `path` for a new socket of service `name8`: nothing there, or a socket whose owner is
// gone. ALREADY_EXISTS (logged) for a live owner or something that is not a socket. Call it
// with the directory locked.
status_t claimPath(const std::string& name8, const std::string& path);

// A listening socket bound at `path` into *out; -errno (logged) when there is none.
status_t listenOn(const std::string& path, base::unique_fd* out);

}  // namespace servicedir
}  // namespace android
