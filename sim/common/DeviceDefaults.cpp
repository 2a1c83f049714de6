/*
 * Readies a device root in stages: claim the root and make its directories, probe that they can be
 * written, then fill in absent files with idle values. prepareDevice runs the stages in that order
 * and stops at the first failure, which it returns as -errno with a message; takeDeviceRoot is the
 * first stage alone. Nothing is undone on failure, and a later run keeps what was already made.
 */
#include "common/DeviceDefaults.h"

#include "common/DeviceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <oxa_host/PrivateDirectory.h>
#include <sim/DevicePaths.h>

namespace oxa_sim {

namespace {

using android::base::unique_fd;

constexpr const char* kDirectories[] = {kSimFolder, kEventNodeFolder};

// An idle device: the board's name, a launcher in the foreground, a GPU at rest.
struct DefaultFile {
    const char* relative;
    const char* content;
};
constexpr DefaultFile kDefaults[] = {
        {kPropertyFile, "ro.board.platform=sim8450\n"},
        {kForegroundPackage, "com.quorvel.launcher\n"},
        {kGpuUtilization, "0\n"},
};

// A file made and removed again, which is what the device's writers do in `relative`.
int probeWritable(const std::string& root, const std::string& relative) {
    // A negative result stays readable through get(), so the -errno passes straight on to the
    // caller.
    const unique_fd dir(openDirectoryBelow(root, relative, false));
    if (!dir.ok()) return dir.get();
    std::string name;
    const unique_fd probe(makeTemporaryAt(dir.get(), ".probe", 0600, &name));
    if (!probe.ok()) return probe.get();
    unlinkat(dir.get(), name.c_str(), 0);
    return 0;
}

// "/a/b/" gives "/a", "/a" gives "/" and "a" gives ".". The trimming stops at one character, so
// "/" stays "/".
std::string parentOf(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

PrepareResult failure(int status, const std::string& what) {
    return {status, what + ": " + strerror(-status)};
}

}  // namespace

int takeDeviceRoot(const std::string& root, std::string* problem) {
    // With an empty root, root + "/" + relative would name a path from the top of the host's file
    // system.
    if (root.empty()) {
        *problem = "the device root is empty";
        return -EINVAL;
    }
    const int opened = oxa_host::openPrivateDirectory(root, "the device root", problem);
    if (opened == -ENOENT) {
        *problem = "cannot make the device root " + root + ": its parent " + parentOf(root) +
                   " is missing (only the root's last level is made)";
    }
    if (opened < 0) return opened;
    // Only the check or creation was wanted; the later steps open the root again by its path.
    close(opened);
    for (const char* dir : kDirectories) {
        const unique_fd made(openDirectoryBelow(root, dir, true));
        if (!made.ok()) {
            *problem = "cannot make " + root + "/" + dir + ": " + strerror(-made.get());
            return made.get();
        }
    }
    return 0;
}

PrepareResult prepareDevice(const std::string& root) {
    std::string problem;
    const int taken = takeDeviceRoot(root, &problem);
    if (taken != 0) return {taken, problem};
    // "" probes the root itself; the message then leaves out the joining slash.
    for (const char* dir : {"", kSimFolder, kEventNodeFolder}) {
        const int result = probeWritable(root, dir);
        if (result != 0) {
            return failure(result,
                           "cannot write in the device's " + root + (*dir ? "/" : "") + dir);
        }
    }
    std::string made;
    for (const DefaultFile& file : kDefaults) {
        const std::string path = root + "/" + file.relative;
        struct stat st;
        // lstat sees a link itself, so even a dangling one counts as present and is kept. Only
        // ENOENT means missing; another error ends the preparation.
        if (lstat(path.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return failure(-errno, "cannot look at " + path);
        const int result = replaceFile({root, file.relative}, file.content);
        if (result != 0) return failure(result, "cannot make " + path);
        std::string value(file.content);
        while (!value.empty() && value.back() == '\n') value.pop_back();
        made += std::string(made.empty() ? "" : ", ") + file.relative + " (" + value + ")";
    }
    if (!made.empty()) made = "made the missing device files in " + root + ": " + made;
    return {0, made};
}

}  // namespace oxa_sim
