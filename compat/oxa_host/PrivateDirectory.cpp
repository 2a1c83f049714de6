#include <oxa_host/PrivateDirectory.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/unique_fd.h>

namespace oxa_host {

namespace {

constexpr mode_t kPrivateMode = 0700;
// Bits that let someone else in, or that mark a directory shared with others.
constexpr mode_t kSharedBits = S_IRWXG | S_IRWXO | S_ISVTX;

int failed(int err, const char* verb, const char* what, const std::string& dir,
           std::string* problem) {
    *problem = std::string(verb) + " " + what + " " + dir + ": " + strerror(err);
    return -err;
}

// `fix` says how to mend it, in the words of a shell.
int refused(const char* what, const std::string& dir, const struct stat& st, const char* why,
            const std::string& fix, std::string* problem) {
    char ids[64];
    (void)snprintf(ids, sizeof(ids), " (uid %d, mode %o): ", int(st.st_uid),
                   unsigned(st.st_mode & 07777));
    *problem = std::string("refusing ") + what + " " + dir + ids + why + "; " + fix;
    return -EPERM;
}

std::string orLetTheHostMakeIt(const std::string& dir) {
    return "or remove " + dir + " and let the host make it";
}

}  // namespace

int openPrivateDirectory(const std::string& dir, const char* what, std::string* problem) {
    bool made = mkdir(dir.c_str(), kPrivateMode) == 0;
    if (!made && errno != EEXIST) return failed(errno, "cannot make", what, dir, problem);
    // Opened without following a link, and checked through the descriptor, so that what is
    // checked is what the caller then works in.
    android::base::unique_fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        const int err = errno;
        if (err == ELOOP) {
            *problem = std::string("refusing ") + what + " " + dir +
                       ": it is a symbolic link; give the folder it leads to, " +
                       orLetTheHostMakeIt(dir);
            return -ELOOP;
        }
        return failed(err, "cannot make", what, dir, problem);
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) return failed(errno, "cannot look at", what, dir, problem);
    if (st.st_uid != geteuid()) {
        // Made by another user, perhaps in advance in a shared /tmp, to see or replace our files.
        return refused(what, dir, st, "it belongs to another user",
                       "give a folder of your own, " + orLetTheHostMakeIt(dir), problem);
    }
    if (made) {
        // The umask may have taken the owner's own bits.
        if ((st.st_mode & 07777) != kPrivateMode && fchmod(fd.get(), kPrivateMode) != 0) {
            return failed(errno, "cannot make owner-only", what, dir, problem);
        }
    } else if ((st.st_mode & kSharedBits) != 0) {
        // Never narrowed in place: it may be a shared folder or a user's own, which must stay
        // as they were.
        return refused(
                what, dir, st,
                (st.st_mode & S_ISVTX) != 0 ? "it is sticky, a folder shared with others"
                                            : "its group or others may reach it",
                "make it the owner's alone (chmod 700 " + dir + "), " + orLetTheHostMakeIt(dir),
                problem);
    }
    return fd.release();
}

}  // namespace oxa_host
