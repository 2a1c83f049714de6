#include "ServiceDirectoryCheck.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <oxa_host/Paths.h>

#include "ServiceDirectory.h"

namespace oxa_tools {

namespace {

// Why `dir` cannot be listed, or "" when it can.
std::string problemOf(const std::string& dir) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT) return "which does not exist";
        if (err == ENOTDIR) return "which does not exist: a part of its path is not a directory";
        return std::string("which cannot be looked at: ") + strerror(err);
    }
    if (!S_ISDIR(st.st_mode)) return "which is not a directory";
    // The binder's own rule decides which folders a client trusts, and logs why it refuses one.
    uid_t owner;
    if (android::servicedir::checkTrusted(dir, &owner) != android::NO_ERROR) {
        return "which is refused (see the line above)";
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        const int err = errno;
        return std::string("which cannot be read: ") + strerror(err);
    }
    closedir(d);
    return "";
}

}  // namespace

std::string ServiceDirectoryState::describe() const {
    return usable() ? path : path + ", " + problem;
}

ServiceDirectoryState checkServiceDirectory() {
    ServiceDirectoryState state;
    state.path = oxa_host::binderDir();
    state.problem = problemOf(state.path);
    return state;
}

}  // namespace oxa_tools
