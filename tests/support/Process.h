// Test support: child processes, for tests, the stress run and the benchmarks alike (nothing
// here needs GoogleTest or the project's libraries). A forked child runs a C++ function (the
// way to run a server process, also under qemu-user); a started child runs a program, one of
// the project's from OXA_TEST_BIN_DIR (through OXA_TEST_EMULATOR when the build has one) or
// any from PATH.
//
// A child's stdout and stderr go to unlinked temporary files unless the caller names its own,
// so a chatty child never blocks on a full pipe and out()/err() can be read at any time, also
// while it runs. Its stdin is the given text, else /dev/null. The child dies with the thread
// that started it (PR_SET_PDEATHSIG), and the destructor kills and reaps one that is still
// running, so a test leaves no stray processes behind.
//
// Fork from the test's main thread, and fork servers before the test process starts threads
// of its own: the child gets only the forking thread (and ThreadSanitizer is fragile there).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What /proc says of a child comes with the child.
#include "ProcFiles.h"

namespace oxa_test {

// Where a forked child's stdout and stderr go: a descriptor of the caller's, which the child
// gets a copy of (the caller keeps and closes its own), or, at -1, a temporary file of the
// Process that out() and err() read.
struct ChildOutput {
    int out = -1;
    int err = -1;
};

class Process {
public:
    // Runs `body` in a forked child, which exits with its return value (125 if it throws,
    // after the exception's text on its stderr).
    static Process fork(const std::function<int()>& body);
    static Process fork(const std::function<int()>& body, const ChildOutput& output);
    // Runs argv[0], searched in PATH, with the rest as its arguments.
    static Process exec(const std::vector<std::string>& argv, const std::string& stdinText = "");
    // Runs the project's program `name` with `args`.
    static Process program(const std::string& name, const std::vector<std::string>& args,
                           const std::string& stdinText = "");

    // No process; a place to move one into.
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return mPid; }
    // True until the child has exited (it is reaped then).
    bool running();
    // Waits for the exit; false if it did not come within `timeout` (the child still runs).
    bool wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    // After the exit: the exit code, or -1 if a signal ended the child.
    int exitCode() const { return mExitCode; }
    // After the exit: the signal that ended the child, or 0.
    int termSignal() const { return mSignal; }
    void signal(int sig);
    // SIGSTOP, then waits until every thread of the child has stopped (kill() only queues the
    // signal: a thread running on another core goes on for a moment). False if the child
    // ended instead. SIGCONT lets it go on.
    bool stop();
    // SIGKILL and reap.
    void kill();

    // What the child wrote so far; empty for a stream that went to the caller's descriptor.
    std::string out() const;
    std::string err() const;

private:
    // Forks a child with `inFd` as its stdin (closed here) that exits with `child`'s result.
    static Process start(int inFd, const std::function<int()>& child,
                         const ChildOutput& output = ChildOutput());
    void reaped(int status);
    void release();

    pid_t mPid = -1;
    bool mExited = false;
    int mExitCode = -1;
    int mSignal = 0;
    int mOutFd = -1;
    int mErrFd = -1;
};

// A one-time signal from the test to the children it forked: a child waits in pass() until
// the test calls open(). Make it before the fork, so that parent and child share its pipe; a
// child forked early (before the test starts threads) can then start its work late.
class Gate {
public:
    Gate();
    ~Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    // In the test: lets every child through.
    void open();
    // In a child: waits for open() (or for the test's gate to go).
    void pass();

private:
    int mReadFd = -1;
    int mWriteFd = -1;
};

// The command line that starts the project's program `name`: the emulator's words, if any,
// then the program's path in OXA_TEST_BIN_DIR.
std::vector<std::string> programCommand(const std::string& name);

struct RunResult {
    bool finished;  // false: killed after the timeout
    int exitCode;   // -1 if a signal ended it
    std::string out;
    std::string err;
};

// Runs the project's program to its end (killing it after `timeout`).
RunResult runProgram(const std::string& name, const std::vector<std::string>& args,
                     const std::string& stdinText = "",
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// Runs the program as runProgram does, with its stdout on /dev/full, where every write fails
// with ENOSPC, as on a full disk; `out` stays empty.
RunResult runProgramOnFullDisk(
        const std::string& name, const std::vector<std::string>& args,
        std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

// In a child: becomes `uid` while keeping the capabilities, so that the child still reaches the
// test's owner-only directories and only the credentials that a server reads change.
bool becomeUidKeepingAccess(uid_t uid);

// Connects to the socket at `path`, whose server must be stopped (SIGSTOP), and hangs up,
// until the server's queue of connections is full: a hung-up connection keeps its place in the
// queue until the server accepts it. False when the queue never filled.
bool fillAcceptQueue(const std::string& path);

// Lowers this process's descriptor table (the soft RLIMIT_NOFILE) to `tableSize`, as a server
// child that meets its limits does; false when the hard limit is below it or the call fails.
bool setDescriptorLimit(size_t tableSize);

}  // namespace oxa_test
