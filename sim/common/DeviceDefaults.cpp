#include "common/DeviceDefaults.h"

#include "common/DeviceFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oxa_sim {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr const char* kDirectories[] = {"sim", "d/kel/hal"};

// An idle device: the board's name, a launcher in the foreground, a GPU at rest.
struct DefaultFile {
    const char* relative;
    const char* content;
};
constexpr DefaultFile kDefaults[] = {
        {"default.prop", "ro.board.platform=sim8450\n"},
        {"sim/foreground_package", "com.quorvel.launcher\n"},
        {"sim/gpu_utilization", "0\n"},
};

int makeDir(const std::string& path, mode_t mode) {
    if (mkdir(path.c_str(), mode) == 0) return 0;
    const int error = errno;
    struct stat st;
    if (error == EEXIST && stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
    return -error;
}

// A file made and removed again, which is what the device's writers do in `dir`.
int probeWritable(const std::string& dir) {
    const std::string probe = temporaryBeside(dir + "/.probe");
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -errno;
    close(fd);
    unlink(probe.c_str());
    return 0;
}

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

int makeDirsBelow(const std::string& root, const std::string& relative, mode_t mode) {
    int result = makeDir(root, mode);
    if (result != 0) return result;
    std::string path = root;
    for (size_t start = 0; start < relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        path += "/" + relative.substr(start, end - start);
        result = makeDir(path, mode);
        if (result != 0) return result;
        start = end + 1;
    }
    return 0;
}

PrepareResult prepareDevice(const std::string& root) {
    if (root.empty()) return failure(-EINVAL, "the device root is empty");
    const int rootResult = makeDir(root, kDirMode);
    if (rootResult == -ENOENT) {
        return failure(rootResult, "cannot make the device root " + root + ": its parent " +
                                           parentOf(root) + " is missing (only the root's " +
                                           "last level is made)");
    }
    if (rootResult != 0) return failure(rootResult, "cannot make the device root " + root);
    for (const char* dir : kDirectories) {
        const int result = makeDirsBelow(root, dir, kDirMode);
        if (result != 0) return failure(result, "cannot make " + root + "/" + dir);
    }
    for (const std::string& dir : {root, root + "/sim", root + "/d/kel/hal"}) {
        const int result = probeWritable(dir);
        if (result != 0) return failure(result, "cannot write in the device's " + dir);
    }
    std::string made;
    for (const DefaultFile& file : kDefaults) {
        const std::string path = root + "/" + file.relative;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0) continue;
        if (errno != ENOENT) return failure(-errno, "cannot look at " + path);
        const int result = replaceFile(path, file.content);
        if (result != 0) return failure(result, "cannot make " + path);
        std::string value(file.content);
        while (!value.empty() && value.back() == '\n') value.pop_back();
        made += std::string(made.empty() ? "" : ", ") + file.relative + " (" + value + ")";
    }
    if (!made.empty()) made = "made the missing device files in " + root + ": " + made;
    return {0, made};
}

}  // namespace oxa_sim
