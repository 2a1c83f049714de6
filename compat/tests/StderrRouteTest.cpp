// How the log's writer follows a stderr that is pointed elsewhere, driven with the second
// given, so that "within the same second" is a fact of the test and not of the clock.

#include "StderrWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "Process.h"

namespace {

// Any second: the writer only compares it with the one of its last look.
constexpr time_t kSecond = 1000;

enum class Replacement { kPipe, kFile, kClosed };

const char* replacementName(Replacement replacement) {
    switch (replacement) {
        case Replacement::kPipe: return "pipe";
        case Replacement::kFile: return "regular file";
        case Replacement::kClosed: return "closed";
    }
    return "?";
}

// What reached `fd` so far, read without waiting from its start.
std::string readBack(int fd, bool file) {
    std::string text;
    char buf[256];
    for (ssize_t n; (n = file ? pread(fd, buf, sizeof(buf), off_t(text.size()))
                              : read(fd, buf, sizeof(buf))) > 0;) {
        text.append(buf, size_t(n));
    }
    return text;
}

}  // namespace

// With stderr a socket, a line sent and then stderr replaced by a pipe within the same second:
// the next line was sent on the pipe, failed (ENOTSOCK) and was dropped, as were all the lines
// of that second, because nothing looked at stderr again. A send() that finds stderr no longer a
// socket looks again at once and writes the line the new way.
TEST(StderrRoute, ASocketReplacedWithinTheSecondIsLookedAtAgain) {
    using oxa_log::WriteOutcome;
    for (Replacement replacement : {Replacement::kPipe, Replacement::kFile, Replacement::kClosed}) {
        const char* row = replacementName(replacement);
        // A child of its own: the writer's route is the process's.
        oxa_test::Process child = oxa_test::Process::fork([replacement] {
            int sockets[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 10;
            fcntl(sockets[0], F_SETFL, O_NONBLOCK);
            dup2(sockets[1], STDERR_FILENO);
            if (oxa_log::writeToStderr("first\n", 6, kSecond) != WriteOutcome::kWritten) {
                return 11;
            }
            if (readBack(sockets[0], false) != "first\n") return 12;
            int reader = -1;
            switch (replacement) {
                case Replacement::kPipe: {
                    int fds[2];
                    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return 13;
                    reader = fds[0];
                    dup2(fds[1], STDERR_FILENO);
                    break;
                }
                case Replacement::kFile:
                    reader = dup(fileno(tmpfile()));
                    dup2(reader, STDERR_FILENO);
                    break;
                case Replacement::kClosed: close(STDERR_FILENO); break;
            }
            const WriteOutcome second = oxa_log::writeToStderr("second\n", 7, kSecond);
            if (replacement == Replacement::kClosed) {
                return second == WriteOutcome::kDropped ? 0 : 14;
            }
            if (second != WriteOutcome::kWritten) return 15;
            if (readBack(reader, replacement == Replacement::kFile) != "second\n") return 16;
            return readBack(sockets[0], false).empty() ? 0 : 17;
        });
        ASSERT_TRUE(child.wait()) << row;
        // 15: the line was dropped, stderr was not looked at again.
        EXPECT_EQ(0, child.exitCode()) << row;
    }
}
