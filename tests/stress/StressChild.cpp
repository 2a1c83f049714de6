/*
 * Runs a function in a forked process, round by round, steered by single bytes on one pipe and
 * answered on another. A go byte starts the body, which learns from stopRequested that another
 * byte is waiting and returns. The serving loop then consumes that byte and, unless it is a quit,
 * sends the body's text back with a closing NUL. The driver pairs each go with a stop, which
 * collects that text.
 */
#include "StressChild.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <stdexcept>

#include <android-base/file.h>

#include "ChildFds.h"

namespace oxa_stress {

namespace {

constexpr char kGo = 'g';
constexpr char kStop = 's';
constexpr char kQuit = 'q';
constexpr char kReportEnd = '\0';

// The next command byte; kQuit at end of file.
char readCommand(int fd) {
    char c;
    for (;;) {
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? c : kQuit;
    }
}

}  // namespace

// Leaves the byte unread, since serve takes it after the body returns. A hang-up also makes poll
// return 1, so a round ends when the driver is gone.
bool stopRequested(int commandFd) {
    struct pollfd p = {commandFd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

StressChild::StressChild(const Body& body) {
    (void)signal(SIGPIPE, SIG_IGN);
    int commands[2], reports[2];
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(reports, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + strerror(errno));
    }
    const int childCommandFd = commands[0];
    const int childReportFd = reports[1];
    mProcess = oxa_test::Process::fork([childCommandFd, childReportFd, body] {
        return serve(childCommandFd, childReportFd, body);
    });
    // With the driver's copy of the report's write end closed, a child that dies gives stop() an
    // end of file instead of a full timeout.
    close(commands[0]);
    close(reports[1]);
    mCommandFd = commands[1];
    mReportFd = reports[0];
}

StressChild::~StressChild() {
    // After finish() the reader is gone; as SIGPIPE is ignored, this write just fails.
    android::base::WriteFully(mCommandFd, &kQuit, 1);
    mProcess.wait(std::chrono::milliseconds(5000));
    close(mCommandFd);
    close(mReportFd);
}

int StressChild::serve(int commandFd, int reportFd, const Body& body) {
    oxa_test::closeInheritedFds({commandFd, reportFd});
    for (;;) {
        const char command = readCommand(commandFd);
        if (command == kQuit) return 0;
        if (command != kGo) continue;
        std::string report = body(commandFd);
        // The stop that ended the round.
        if (readCommand(commandFd) == kQuit) return 0;
        report += kReportEnd;
        if (!android::base::WriteFully(reportFd, report.data(), report.size())) return 1;
    }
}

int StressChild::finish(std::string* err) {
    // Mid-round, this byte also ends the body, and serve returns 0 without a report.
    android::base::WriteFully(mCommandFd, &kQuit, 1);
    if (!mProcess.wait(std::chrono::milliseconds(10000))) mProcess.kill();
    *err = mProcess.err();
    return mProcess.exitCode();
}

void StressChild::go() { android::base::WriteFully(mCommandFd, &kGo, 1); }

bool StressChild::stop(std::string* report, std::chrono::milliseconds timeout) {
    report->clear();
    if (!android::base::WriteFully(mCommandFd, &kStop, 1)) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        struct pollfd p = {mReportFd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = read(mReportFd, buf, sizeof(buf));
        if (n <= 0) return false;
        report->append(buf, size_t(n));
        // Only the last byte read so far is tested, so a report must hold no NUL of its own. A
        // 5000-byte report takes at least two reads.
        if (!report->empty() && report->back() == kReportEnd) {
            report->pop_back();
            return true;
        }
    }
}

}  // namespace oxa_stress
