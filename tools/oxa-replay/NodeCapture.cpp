#include "NodeCapture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/DevicePath.h>

#include "EventNotify.h"

namespace oxa_replay {

namespace {

const char* tempBase() {
    const char* dir = getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

}  // namespace

NodeCapture::NodeCapture() {
    std::string pattern = std::string(tempBase()) + "/oxa-replay-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        fprintf(stderr, "oxa-replay: cannot make a directory from %s: %s\n", pattern.c_str(),
                strerror(errno));
        return;
    }
    mRoot = pattern;
    const char* old = getenv("OXA_DEVICE_ROOT");
    mHadOldRoot = old != nullptr;
    if (old != nullptr) mOldRoot = old;
    setenv("OXA_DEVICE_ROOT", mRoot.c_str(), 1);
    for (const char* dir : {"/d", "/d/kel", "/d/kel/hal"}) {
        if (mkdir((mRoot + dir).c_str(), 0700) != 0) {
            fprintf(stderr, "oxa-replay: cannot make %s%s: %s\n", mRoot.c_str(), dir,
                    strerror(errno));
            return;
        }
    }
    const std::string node = android::devicePath(android::kEventNotifyNode);
    mFd = open(node.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (mFd < 0) {
        fprintf(stderr, "oxa-replay: cannot make %s: %s\n", node.c_str(), strerror(errno));
    }
}

NodeCapture::~NodeCapture() {
    if (mFd >= 0) close(mFd);
    if (!mRoot.empty()) {
        unlink(android::devicePath(android::kEventNotifyNode).c_str());
        for (const char* dir : {"/d/kel/hal", "/d/kel", "/d", ""}) rmdir((mRoot + dir).c_str());
    }
    if (mHadOldRoot) {
        setenv("OXA_DEVICE_ROOT", mOldRoot.c_str(), 1);
    } else {
        unsetenv("OXA_DEVICE_ROOT");
    }
}

std::string NodeCapture::take() {
    if (mFd < 0) return "";
    // Each command is written at the start of the node on a descriptor of its own, so after
    // a step the file holds at most the one command that step wrote.
    char buffer[64];
    const ssize_t n = pread(mFd, buffer, sizeof(buffer), 0);
    if (n <= 0) return "";
    if (ftruncate(mFd, 0) != 0) {
        fprintf(stderr, "oxa-replay: cannot empty the captured node: %s\n", strerror(errno));
    }
    return std::string(buffer, size_t(n));
}

}  // namespace oxa_replay
