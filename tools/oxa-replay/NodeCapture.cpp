/*
 * Gives the replayed code a device root of its own and reads back what it writes to the node
 * there. The constructor makes the directory, redirects OXA_DEVICE_ROOT, and only then asks for
 * the node's path and opens a FIFO there; take() empties the FIFO between steps, and the
 * destructor removes the node and directories. A valid mFd means that the whole setup worked.
 */
#include "NodeCapture.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <platform/DevicePath.h>
#include <platform/kel.h>

#include "common/DeviceDefaults.h"

namespace oxa_replay {

namespace {

std::string tempBase() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* dir = getenv(variable);
        if (dir != nullptr && *dir != '\0' && access(dir, W_OK | X_OK) == 0) return dir;
    }
    if (access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
    return "/tmp";
}

}  // namespace

NodeCapture::NodeCapture() {
    std::string pattern = tempBase() + "/oxa-replay-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        (void)fprintf(stderr, "oxa-replay: cannot make a directory from %s: %s\n", pattern.c_str(),
                      strerror(errno));
        return;
    }
    mRoot = pattern;
    const char* old = getenv("OXA_DEVICE_ROOT");
    // Kept apart from the value, as a variable set to "" differs from one that is unset.
    mHadOldRoot = old != nullptr;
    if (old != nullptr) mOldRoot = old;
    setenv("OXA_DEVICE_ROOT", mRoot.c_str(), 1);
    std::string problem;
    if (oxa_sim::takeDeviceRoot(mRoot, &problem) != 0) {
        (void)fprintf(stderr, "oxa-replay: %s\n", problem.c_str());
        return;
    }
    const std::string node = android::devicePath(KEL_EVENT_NOTIFY_NODE);
    // Held open for reading and writing, so a writer's open never waits and never fails for
    // want of a reader, and a read finds nothing rather than an end.
    if (mkfifo(node.c_str(), 0600) == 0) {
        mFd.reset(open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    if (!mFd.ok()) {
        (void)fprintf(stderr, "oxa-replay: cannot make %s: %s\n", node.c_str(), strerror(errno));
    }
}

NodeCapture::~NodeCapture() {
    mFd.reset();
    // With an empty mRoot the paths below would name directories of the real root, such as /d.
    if (!mRoot.empty()) {
        unlink(android::devicePath(KEL_EVENT_NOTIFY_NODE).c_str());
        // Deepest first, since rmdir removes only empty directories; the last entry, "", is the
        // private root itself.
        for (const char* dir : {"/d/kel/hal", "/d/kel", "/d", "/sim", ""})
            rmdir((mRoot + dir).c_str());
    }
    if (mHadOldRoot) {
        setenv("OXA_DEVICE_ROOT", mOldRoot.c_str(), 1);
    } else {
        unsetenv("OXA_DEVICE_ROOT");
    }
}

std::string NodeCapture::take() {
    if (!mFd.ok()) return "";
    // A step writes at most one command, and it is drained before the next step.
    std::string command;
    char buffer[64];
    ssize_t n;
    while ((n = read(mFd.get(), buffer, sizeof(buffer))) > 0) command.append(buffer, size_t(n));
    // EAGAIN is the normal end: this process's own descriptor counts as a writer, so an empty FIFO
    // does not read as 0 bytes.
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
        (void)fprintf(stderr, "oxa-replay: cannot read the captured node: %s\n", strerror(errno));
    }
    return command;
}

}  // namespace oxa_replay
