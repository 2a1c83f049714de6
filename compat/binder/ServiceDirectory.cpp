#define LOG_TAG "ServiceManager"

#include "ServiceDirectory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | typeFlags, 0);
    if (fd < 0) return -errno;
    int err;
    do {
        err = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr));
    } while (err != 0 && errno == EINTR && !(typeFlags & SOCK_NONBLOCK));
    if (err != 0) {
        err = -errno;
        close(fd);
        return err;
    }
    return fd;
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
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int err = errno;
        ALOGE("Cannot use the service directory %s: %s", dir.c_str(), strerror(err));
        if (fd >= 0) close(fd);
        return -err;
    }
    status_t result = NO_ERROR;
    if (st.st_uid != geteuid()) {
        ALOGE("The service directory %s belongs to uid %d, not to us", dir.c_str(), int(st.st_uid));
        result = PERMISSION_DENIED;
    } else if ((st.st_mode & 077) != 0) {
        ALOGW("The service directory %s had mode %o; making it owner-only", dir.c_str(),
              unsigned(st.st_mode & 0777));
        if (fchmod(fd, 0700) != 0) result = -errno;
    }
    close(fd);
    return result;
}

int connectNow(const std::string& path) { return connectSocket(path, SOCK_NONBLOCK); }

int connectWaiting(const std::string& path) { return connectSocket(path, 0); }

pid_t peerPid(int fd) {
    struct ucred cred = {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
    return cred.pid;
}

}  // namespace servicedir
}  // namespace android
