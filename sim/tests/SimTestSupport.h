// Helpers of the simulated device's tests: reading its logs, writing its node as the service
// does, and running a writer in a child process that must not block.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TestEnv.h"

namespace sim_test {

// The texts of the lines of the timestamped log at `relative` under the device root. Every line
// must start with "<seconds>.<microseconds> "; one that does not fails the current test.
std::vector<std::string> loggedTexts(const oxa_test::TestEnv& env, const std::string& relative);

// Writes `command` to the node the way the service does: open write-only with no other flags,
// one write, close, then utime with no times. Returns what write returned, or -errno of open.
ssize_t writeLikeService(const std::string& nodePath, const std::string& command);

// Replaces the file at `path` with `content` by renaming a finished file over it, so a reader
// never sees a half-written file.
void replaceAtomically(const std::string& path, const std::string& content);

// A forked child that runs `body` once go() is called and exits with its result. Fork it
// before the test starts any thread (the node's reader included): a child forked while other
// threads hold locks inside the library or the allocator can hang.
class ChildProcess {
public:
    explicit ChildProcess(const std::function<int()>& body);
    // Kills the child if it is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void go();
    // Waits at most `timeout`. True when the child exited with status 0 in time; a child still
    // running then is killed.
    bool succeeded(std::chrono::milliseconds timeout);

private:
    pid_t mPid = -1;
    int mGoFd = -1;  // the parent's end of the pipe the child waits on
};

}  // namespace sim_test
