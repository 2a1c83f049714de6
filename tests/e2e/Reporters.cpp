/*
 * Sends events from processes other than the test's own, in two ways. ForkedReporter forks a child
 * that calls the library directly: fixed-size commands go down one pipe and one BurstResult comes
 * back on another for each command but quit. LiveProgram executes a real program and feeds it
 * lines on standard input until finish() closes that. Both ignore SIGPIPE in the test process, so
 * writing to a dead child shows up as a failed write.
 */
#include "Reporters.h"

#include <errno.h>
#include <fcntl.h>
#include <android-base/file.h>
#include <log/log.h>
#include <log/log_sink.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include "ChildFds.h"
#include "SceneKnowledgeProvider.h"

namespace oxa_e2e {

namespace {

enum : int32_t { kOpQuit = 0, kOpNotify = 1, kOpBurst = 2 };

void makePipe(int fds[2]) {
    // Close-on-exec keeps the pipe ends out of executed programs; a plain fork still copies them.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
    }
}

// A macro of nothing but spaces counts as no emulator.
bool emulated() {
    return std::string(OXA_TEST_EMULATOR).find_first_not_of(' ') != std::string::npos;
}

}  // namespace

ForkedReporter::ForkedReporter() {
    // A reporter that died must fail a test, not kill it.
    (void)signal(SIGPIPE, SIG_IGN);
    int commands[2], replies[2];
    makePipe(commands);
    makePipe(replies);
    const int childCommandFd = commands[0];
    const int childReplyFd = replies[1];
    mProcess = oxa_test::Process::fork(
            [childCommandFd, childReplyFd] { return serve(childCommandFd, childReplyFd); });
    // The parent drops the child's ends: while it held the reply pipe's write end itself, a dead
    // child could never show as end of file.
    close(commands[0]);
    close(replies[1]);
    mCommandFd = commands[1];
    mReplyFd = replies[0];
    mPid = mProcess.pid();
}

ForkedReporter::~ForkedReporter() {
    // Other forked children hold copies of the pipe, so end of file would not reach this one:
    // it is told to quit.
    const Command quit = {kOpQuit, 0, 0, 0};
    android::base::WriteFully(mCommandFd, &quit, sizeof(quit));
    mProcess.wait(std::chrono::milliseconds(5000));
    close(mCommandFd);
    close(mReplyFd);
}

int ForkedReporter::serve(int commandFd, int replyFd) {
    oxa_test::closeInheritedFds({commandFd, replyFd});
    Command command;
    while (android::base::ReadFully(commandFd, &command, sizeof(command)) &&
           command.op != kOpQuit) {
        BurstResult result;
        if (command.op == kOpNotify) {
            SceneKnowledgeProvider_notifyChange(command.source, command.state, command.value);
            // The parent discards this count for a notify; the reply tells it that the library
            // call has returned.
            result.calls = 1;
        } else {
            result = runBurst(command);
        }
        if (!android::base::WriteFully(replyFd, &result, sizeof(result))) break;
    }
    return 0;
}

namespace {

// In the child during a burst: counts the entry point's failures and still writes every line
// to stderr, as the log does without a sink.
std::atomic<int32_t> sBurstFailures(0);

void countingSink(void*, int prio, const char* tag, const char* text) {
    if (prio == ANDROID_LOG_ERROR && strcmp(text, "Failed to do transact!") == 0) {
        sBurstFailures.fetch_add(1);
    }
    char line[1100];
    int n = oxa_log_format_line(line, sizeof(line) - 1, prio, tag, text);
    if (n < 0) return;
    // Leaves room for the newline: of 1100 bytes, n is at most 1098, the newline goes to index
    // 1098 and 1099 bytes are written.
    if (size_t(n) > sizeof(line) - 2) n = int(sizeof(line) - 2);
    line[n] = '\n';
    android::base::WriteFully(STDERR_FILENO, line, size_t(n) + 1);
}

}  // namespace

// A burst reuses the command's fields: `state` carries the calls to make after the first failure,
// `value` the upper limit of calls.
ForkedReporter::BurstResult ForkedReporter::runBurst(const Command& command) {
    const int32_t extra = command.state;
    const int32_t limit = command.value;
    sBurstFailures = 0;
    oxa_log_set_sink(countingSink, nullptr);
    BurstResult result;
    int32_t afterFailure = -1;
    while (result.calls < limit && afterFailure < extra) {
        SceneKnowledgeProvider_notifyChange(command.source, result.calls, result.calls);
        ++result.calls;
        // Goes from -1 to 0 on the call that first fails, then counts each later call. With
        // `extra` 2 and a failure on the 5th call, the loop stops after the 7th, unless `limit`
        // ends it sooner.
        if (afterFailure >= 0 || sBurstFailures.load() > 0) ++afterFailure;
    }
    oxa_log_set_sink(nullptr, nullptr);
    result.failures = sBurstFailures.load();
    return result;
}

// Replies carry no number and match commands by order alone, so one command is outstanding at a
// time. A child that died makes poll() return too, and the read then fails at end of file.
bool ForkedReporter::run(const Command& command, void* reply, size_t replySize,
                         std::chrono::milliseconds timeout) {
    if (!android::base::WriteFully(mCommandFd, &command, sizeof(command))) return false;
    struct pollfd p = {mReplyFd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, int(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    return ready == 1 && android::base::ReadFully(mReplyFd, reply, replySize);
}

bool ForkedReporter::notify(int32_t source, int32_t state, int32_t value,
                            std::chrono::milliseconds timeout) {
    BurstResult ignored;
    return run({kOpNotify, source, state, value}, &ignored, sizeof(ignored), timeout);
}

bool ForkedReporter::burst(int32_t source, int32_t extra, int32_t limit, BurstResult* result,
                           std::chrono::milliseconds timeout) {
    return run({kOpBurst, source, extra, limit}, result, sizeof(*result), timeout);
}

LiveProgram::LiveProgram(const std::string& name, const std::vector<std::string>& args,
                         const std::string& processName) {
    std::vector<std::string> argv = oxa_test::programCommand(name);
    // Kept before argv[0] may be replaced: execvp still needs the real file when the process name
    // takes the first word.
    std::string file = argv[0];
    if (!processName.empty()) {
        if (emulated()) {
            // Under an emulator the new first word names the process; otherwise the program is
            // asked to take the name through --as, placed ahead of `args`.
            argv[0] = processName;
        } else {
            argv.push_back("--as");
            argv.push_back(processName);
        }
    }
    argv.insert(argv.end(), args.begin(), args.end());
    (void)signal(SIGPIPE, SIG_IGN);
    int input[2];
    makePipe(input);
    const int childInput = input[0];
    mProcess = oxa_test::Process::fork([childInput, file, argv] {
        std::vector<char*> words;
        words.reserve(argv.size() + 1);
        for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
        words.push_back(nullptr);
        // Has to precede the closing of inherited descriptors, which does not spare childInput.
        // The duplicate does not inherit close-on-exec, so it outlives the exec.
        dup2(childInput, STDIN_FILENO);
        oxa_test::closeInheritedFds({});
        execvp(file.c_str(), words.data());
        // Reached only when execvp failed; 127 is the shell's status for a command not found.
        dprintf(STDERR_FILENO, "exec %s: %s\n", file.c_str(), strerror(errno));
        return 127;
    });
    close(input[0]);
    mInputFd = input[1];
}

LiveProgram::~LiveProgram() { closeInput(); }

void LiveProgram::send(const std::string& line) {
    const std::string text = line + "\n";
    if (mInputFd < 0 || !android::base::WriteFully(mInputFd, text.data(), text.size())) {
        throw std::runtime_error("cannot write to the program's input");
    }
}

void LiveProgram::closeInput() {
    if (mInputFd >= 0) close(mInputFd);
    // Makes a second close harmless, as when the destructor runs after finish(), and makes a later
    // send() throw.
    mInputFd = -1;
}

bool LiveProgram::finish(std::chrono::milliseconds timeout) {
    // The input is closed before waiting, since a program that reads to end of file would
    // otherwise not exit.
    closeInput();
    return mProcess.wait(timeout);
}

}  // namespace oxa_e2e
