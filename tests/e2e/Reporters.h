// Reporting processes for the end-to-end tests.
//
// ForkedReporter is a forked child of the test that calls SceneKnowledgeProvider_notifyChange
// itself, one call per command, and says when each call has returned: a test sees whether a
// call blocked, and every reporter starts with the entry point's process-wide connection
// still unmade. LiveProgram runs one of the project's programs with a pipe on its standard
// input, so a test can feed it lines while it runs (skp-notify -), optionally under another
// process name.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "Process.h"
#include "ProcessLog.h"

namespace oxa_e2e {

class ForkedReporter {
public:
    ForkedReporter();
    ~ForkedReporter();
    ForkedReporter(const ForkedReporter&) = delete;
    ForkedReporter& operator=(const ForkedReporter&) = delete;

    pid_t pid() const { return mPid; }

    // One call with these arguments; false if it did not return within `timeout`.
    bool notify(int32_t source, int32_t state, int32_t value,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // Calls of `source` back to back, the i-th with state i and value i, until `extra` calls
    // after the first one that logged "Failed to do transact!", or `limit` calls.
    struct BurstResult {
        int32_t calls = 0;
        int32_t failures = 0;
    };
    bool burst(int32_t source, int32_t extra, int32_t limit, BurstResult* result,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

    // The child's log so far.
    std::vector<LogLine> log() const { return parseLogcat(mProcess.err()); }

private:
    struct Command {
        int32_t op;
        int32_t source;
        int32_t state;
        int32_t value;
    };
    static int serve(int commandFd, int replyFd);
    static BurstResult runBurst(const Command& command);
    bool run(const Command& command, void* reply, size_t replySize,
             std::chrono::milliseconds timeout);

    int mCommandFd = -1;
    int mReplyFd = -1;
    pid_t mPid = -1;
    oxa_test::Process mProcess;
};

class LiveProgram {
public:
    // Runs the project's program `name`. With a `processName`, the program's command line
    // begins with it: skp-notify gets --as natively; under an emulator, which shows its own
    // command line in /proc, the emulator itself is started under that name.
    LiveProgram(const std::string& name, const std::vector<std::string>& args,
                const std::string& processName = "");
    ~LiveProgram();
    LiveProgram(const LiveProgram&) = delete;
    LiveProgram& operator=(const LiveProgram&) = delete;

    pid_t pid() const { return mProcess.pid(); }
    oxa_test::Process& process() { return mProcess; }

    // Writes one line to the program's standard input.
    void send(const std::string& line);
    // Ends its input; the program sees end of file.
    void closeInput();
    // Closes the input and waits for the exit.
    bool finish(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

    std::vector<LogLine> log() const { return parseLogcat(mProcess.err()); }

private:
    int mInputFd = -1;
    oxa_test::Process mProcess;
};

}  // namespace oxa_e2e
