// The host log's output: threadtime lines on stderr that no message can forge, that never
// block the caller, and that name the right process and thread.

#include <log/log.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "TestEnv.h"

namespace {

struct ParsedLine {
    int pid;
    int tid;
    char priority;
    std::string tag;
    std::string text;
};

// Every line of `text`; a line that is not in threadtime form fails the test.
std::vector<ParsedLine> parseThreadtime(const std::string& text) {
    static const std::regex kLine(
            R"(^\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +(\d+) +(\d+) ([VDIWEF]) ([^:]*): (.*)$)");
    std::vector<ParsedLine> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << "not a threadtime line: " << line;
        if (!m.empty()) {
            lines.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3].str()[0], m[4], m[5]});
        }
    }
    return lines;
}

// Reads what is in the pipe now, without waiting.
std::string drain(int readFd) {
    fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) | O_NONBLOCK);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(readFd, buf, sizeof(buf))) > 0;) text.append(buf, size_t(n));
    return text;
}

// Points stderr at `fd` while it lives.
class StderrTo {
public:
    explicit StderrTo(int fd) : mSaved(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
    ~StderrTo() {
        dup2(mSaved, STDERR_FILENO);
        close(mSaved);
    }

private:
    int mSaved;
};

enum class Output { kPipe, kFile };

// Logs `text` under tag "T" at priority E with stderr on a pipe or a regular file; returns
// what arrived there and the pid of the process that logged it. A child of its own logs it, since
// the log takes a while to see that stderr was pointed elsewhere.
std::string logTo(Output output, const std::string& text, pid_t* loggedBy) {
    oxa_test::Process child = oxa_test::Process::fork([&] {
        if (output == Output::kFile) {
            __android_log_write(ANDROID_LOG_ERROR, "T", text.c_str());
            return 0;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return 1;
        dup2(fds[1], STDERR_FILENO);
        __android_log_write(ANDROID_LOG_ERROR, "T", text.c_str());
        const std::string arrived = drain(fds[0]);
        return write(STDOUT_FILENO, arrived.data(), arrived.size()) == ssize_t(arrived.size()) ? 0
                                                                                               : 2;
    });
    EXPECT_TRUE(child.wait()) << text;
    EXPECT_EQ(0, child.exitCode()) << text;
    *loggedBy = child.pid();
    return output == Output::kFile ? child.err() : child.out();
}

// A newline inside a message (a foreground name, a dump argument) once started what looked
// like a line of its own, with its own time, pid and priority.
TEST(LogOutput, EveryLineOfAMessageHasTheFullPrefix) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } rows[] = {
            {"one line", {"one line"}},
            {"", {""}},
            {"a\nb", {"a", "b"}},
            {"trailing line end\n", {"trailing line end"}},
            {"\nleading", {"", "leading"}},
            {"one\n\nthree", {"one", "", "three"}},
            {"com.game\n12-22 21:50:08.123  4242  4242 E OxaService: forged",
             {"com.game", "12-22 21:50:08.123  4242  4242 E OxaService: forged"}},
    };
    for (Output output : {Output::kPipe, Output::kFile}) {
        const char* where = output == Output::kPipe ? "pipe" : "file";
        for (const auto& row : rows) {
            pid_t loggedBy = 0;
            const std::vector<ParsedLine> lines =
                    parseThreadtime(logTo(output, row.text, &loggedBy));
            ASSERT_EQ(row.lines.size(), lines.size()) << where << ": " << row.text;
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(row.lines[i], lines[i].text) << where << ": " << row.text;
                EXPECT_EQ('E', lines[i].priority) << where << ": " << row.text;
                EXPECT_EQ("T", lines[i].tag) << where << ": " << row.text;
                EXPECT_EQ(loggedBy, lines[i].pid) << where << ": " << row.text;
            }
        }
    }
}

TEST(LogOutput, SinkGetsOneCallPerLine) {
    oxa_test::LogCapture capture;
    ALOG(LOG_WARN, "T", "first\nsecond\n");
    const std::vector<oxa_test::LogLine> lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    for (const oxa_test::LogLine& line : lines) {
        EXPECT_EQ(ANDROID_LOG_WARN, line.priority) << line.text;
        EXPECT_EQ("T", line.tag) << line.text;
    }
    EXPECT_EQ("first", lines[0].text);
    EXPECT_EQ("second", lines[1].text);
}

// With stderr a pipe that nobody read, every thread that logged hung in write.
TEST(LogOutput, FullPipeDropsLinesAndTheNextLineCountsThem) {
    oxa_test::Process child = oxa_test::Process::fork([] {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return 1;
        // Fill the pipe; its write end stays blocking, as a parent's stderr pipe would be.
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, 'f');
        while (write(fds[1], filler.data(), filler.size()) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        std::string before, after;
        {
            StderrTo redirect(fds[1]);
            for (int i = 0; i < 50; ++i) ALOGE("lost line %d", i);
            before = drain(fds[0]);
            __android_log_write(ANDROID_LOG_INFO, "T", "gets through");
            after = drain(fds[0]);
        }
        // The parent reads both parts from the child's own stderr.
        const std::string report =
                (before.find("lost line") == std::string::npos ? "no lost line in the pipe\n"
                                                               : "a lost line was in the pipe\n") +
                after;
        return write(STDERR_FILENO, report.data(), report.size()) > 0 ? 0 : 2;
    });
    ASSERT_TRUE(child.wait(std::chrono::seconds(20))) << "logging blocked on the full pipe";
    ASSERT_EQ(0, child.exitCode()) << child.err();
    const std::string err = child.err();
    const size_t firstLineEnd = err.find('\n');
    ASSERT_NE(std::string::npos, firstLineEnd) << err;
    EXPECT_EQ("no lost line in the pipe", err.substr(0, firstLineEnd));
    const std::vector<ParsedLine> lines = parseThreadtime(err.substr(firstLineEnd + 1));
    ASSERT_EQ(2u, lines.size()) << err;
    EXPECT_EQ('W', lines[0].priority);
    EXPECT_EQ("liblog", lines[0].tag);
    EXPECT_EQ("50 lines dropped: stderr was full", lines[0].text);
    EXPECT_EQ("gets through", lines[1].text);
    EXPECT_EQ('I', lines[1].priority);
}

// The pid and the thread ids are cached: a forked child and a new thread must not print the
// ids of the process or thread that logged first.
TEST(LogOutput, LinesNameTheirProcessAndThread) {
    ALOGI("fills the caches of this process and thread");
    oxa_test::Process child = oxa_test::Process::fork([] {
        ALOGI("main");
        std::thread([] { ALOGI("other %d", int(syscall(SYS_gettid))); }).join();
        return 0;
    });
    ASSERT_TRUE(child.wait());
    ASSERT_EQ(0, child.exitCode()) << child.err();
    const std::vector<ParsedLine> lines = parseThreadtime(child.err());
    ASSERT_EQ(2u, lines.size()) << child.err();
    EXPECT_EQ(child.pid(), lines[0].pid) << "main";
    EXPECT_EQ(child.pid(), lines[0].tid) << "main";
    EXPECT_EQ(child.pid(), lines[1].pid) << "other thread";
    EXPECT_EQ("other " + std::to_string(lines[1].tid), lines[1].text) << "other thread";
    EXPECT_NE(lines[0].tid, lines[1].tid) << "other thread";
}

// The kinds of stderr a process may be given, each with the end that its reader holds.
enum class SinkKind {
    kFile,
    kPipe,
    kSocket,
    kPty,
    kStoppedPty,
    kNullDevice,
    kPtyMaster,          // the master side, which cannot be reopened: it is polled
    kPtyMasterWithRoom,  // the same, with a little room left: less than the lines logged
};

const char* sinkName(SinkKind kind) {
    switch (kind) {
        case SinkKind::kFile: return "file";
        case SinkKind::kPipe: return "pipe";
        case SinkKind::kSocket: return "socket";
        case SinkKind::kPty: return "unread pty";
        case SinkKind::kStoppedPty: return "stopped pty";
        case SinkKind::kNullDevice: return "/dev/null";
        case SinkKind::kPtyMaster: return "unread pty master";
        case SinkKind::kPtyMasterWithRoom: return "pty master with a little room";
    }
    return "?";
}

// One stderr of a kind, made in the child that logs into it. Its write end becomes the
// child's stderr, a blocking one, as a shell hands it over.
class Sink {
public:
    explicit Sink(SinkKind kind) : mKind(kind) {
        int fds[2] = {-1, -1};
        switch (kind) {
            case SinkKind::kFile:
                mWriteFd = dup(fileno(tmpfile()));  // the FILE stays open for the child's life
                mReadFd = dup(mWriteFd);
                break;
            case SinkKind::kPipe:
                if (pipe2(fds, O_CLOEXEC) == 0) mReadFd = fds[0], mWriteFd = fds[1];
                break;
            case SinkKind::kSocket:
                if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
                    mReadFd = fds[0], mWriteFd = fds[1];
                }
                break;
            case SinkKind::kPty:
            case SinkKind::kStoppedPty:
                mReadFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (mReadFd >= 0 && grantpt(mReadFd) == 0 && unlockpt(mReadFd) == 0) {
                    mWriteFd = open(ptsname(mReadFd), O_WRONLY | O_NOCTTY | O_CLOEXEC);
                }
                break;
            case SinkKind::kNullDevice: mWriteFd = open("/dev/null", O_WRONLY | O_CLOEXEC); break;
            case SinkKind::kPtyMaster:
            case SinkKind::kPtyMasterWithRoom:
                // Written on the master, read on the slave, raw so that it passes bytes as they
                // are. Opening /proc/self/fd/N of a master would make a new terminal.
                mWriteFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                if (mWriteFd >= 0 && grantpt(mWriteFd) == 0 && unlockpt(mWriteFd) == 0) {
                    mReadFd = open(ptsname(mWriteFd), O_RDWR | O_NOCTTY | O_CLOEXEC);
                    struct termios raw;
                    if (mReadFd >= 0 && tcgetattr(mReadFd, &raw) == 0) {
                        cfmakeraw(&raw);
                        tcsetattr(mReadFd, TCSANOW, &raw);
                    }
                }
                break;
        }
        if (mReadFd >= 0 && kind != SinkKind::kFile) {
            fcntl(mReadFd, F_SETFL, fcntl(mReadFd, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Sink() {
        if (mReadFd >= 0) close(mReadFd);
        if (mWriteFd >= 0) close(mWriteFd);
    }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    bool ok() const { return mWriteFd >= 0 && (mKind == SinkKind::kNullDevice || mReadFd >= 0); }
    int writeFd() const { return mWriteFd; }
    // Whether a sink that nobody reads stops taking lines.
    bool fills() const { return mKind != SinkKind::kFile && mKind != SinkKind::kNullDevice; }

    // Leaves no room for one more line: a pty's output stopped as by Ctrl-S, or a pipe,
    // socket or pty filled up with empty lines through a description of the test's own.
    void fill() {
        if (mKind == SinkKind::kStoppedPty) {
            tcflow(mWriteFd, TCOOFF);
            return;
        }
        if (!fills()) return;
        if (mKind == SinkKind::kPtyMaster || mKind == SinkKind::kPtyMasterWithRoom) {
            fillMaster();
            return;
        }
        const int fd = mKind == SinkKind::kSocket
                               ? dup(mWriteFd)
                               : open(("/proc/self/fd/" + std::to_string(mWriteFd)).c_str(),
                                      O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        const std::string filler(512, '\n');
        for (size_t chunk : {filler.size(), size_t(1)}) {
            while (send(fd, filler.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL) > 0 ||
                   (errno == ENOTSOCK && write(fd, filler.data(), chunk) > 0)) {
            }
        }
        close(fd);
    }
    // Takes lines again after fill(): the stopped pty restarted, the others' filler read.
    void release() {
        if (!fills()) return;
        if (mKind == SinkKind::kStoppedPty) tcflow(mWriteFd, TCOON);
        drain();
    }
    // What arrived since the last read, the carriage returns of a terminal left out.
    std::string drain() {
        std::string text;
        char buf[4096];
        for (ssize_t n; mReadFd >= 0 && (n = readSome(buf, sizeof(buf))) > 0;) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r') text += buf[i];
            }
        }
        return text;
    }
    // Waits (boundedly) for text to arrive, for a pty hands it to its reader a little later.
    void awaitText() {
        struct pollfd in = {mReadFd, POLLIN, 0};
        if (mReadFd >= 0 && mKind != SinkKind::kFile) poll(&in, 1, 100);
    }
    void closeReader() {
        close(mReadFd);
        mReadFd = -1;
    }

private:
    // The master has no other description to fill it through: its own goes non-blocking for
    // the filling alone (nobody else holds it), then back to blocking, as stderr is handed over.
    void fillMaster() {
        const int flags = fcntl(mWriteFd, F_GETFL);
        fcntl(mWriteFd, F_SETFL, flags | O_NONBLOCK);
        const std::string filler(512, '\n');
        for (size_t chunk : {filler.size(), size_t(1)}) {
            while (write(mWriteFd, filler.data(), chunk) > 0) {
            }
        }
        fcntl(mWriteFd, F_SETFL, flags);
        if (mKind != SinkKind::kPtyMasterWithRoom) return;
        // Some room, less than a page: a blocking write of more than there is waits for the
        // reader, however long it takes. The terminal gives room back only once its reader has
        // taken enough, and a little later.
        struct pollfd out = {mWriteFd, POLLOUT, 0};
        char some[64];
        for (int i = 0; i < 256 && poll(&out, 1, 20) == 0; ++i) {
            if (read(mReadFd, some, sizeof(some)) <= 0) break;
        }
    }

    ssize_t readSome(char* buf, size_t size) {
        if (mKind != SinkKind::kFile) return read(mReadFd, buf, size);
        const ssize_t n = pread(mReadFd, buf, size, mReadOffset);
        if (n > 0) mReadOffset += n;
        return n;
    }

    const SinkKind mKind;
    int mReadFd = -1;
    int mWriteFd = -1;
    off_t mReadOffset = 0;  // a file's: its reader has no offset of its own
};

// The drop notice's count in the lines of `text` before the first line holding `marker`;
// 0 when there is no notice there, -1 when the marker is missing.
long droppedBefore(const std::string& text, const std::string& marker) {
    static const std::regex kNotice(R"( W liblog: (\d+) lines dropped: stderr was full$)");
    long dropped = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(marker) != std::string::npos) return dropped;
        std::smatch m;
        if (std::regex_search(line, m, kNotice)) dropped += std::stol(m[1]);
    }
    return -1;
}

constexpr int kLoggingThreads = 4;
constexpr int kLinesPerThread = 500;
constexpr int kLinesLogged = kLoggingThreads * kLinesPerThread;

// With stderr a terminal that nobody read, or one stopped with Ctrl-S, every thread that
// logged hung in write; so did a full pipe or socket before lines were dropped there. A
// terminal's master side, which the log can only poll (it cannot be reopened), held the thread
// whose write found less room than it carried, for as long as nobody read; no test had ever
// sent the log that way.
TEST(LogOutput, NoKindOfStderrHoldsTheLoggingThreadsUp) {
    for (SinkKind kind : {SinkKind::kFile, SinkKind::kPipe, SinkKind::kSocket, SinkKind::kPty,
                          SinkKind::kStoppedPty, SinkKind::kNullDevice, SinkKind::kPtyMaster,
                          SinkKind::kPtyMasterWithRoom}) {
        const char* row = sinkName(kind);
        oxa_test::Process child = oxa_test::Process::fork([kind] {
            Sink sink(kind);
            if (!sink.ok()) return 1;
            sink.fill();
            dup2(sink.writeFd(), STDERR_FILENO);
            // More than the room left, in one line.
            if (kind == SinkKind::kPtyMasterWithRoom) {
                __android_log_write(ANDROID_LOG_ERROR, "T", std::string(4000, 'l').c_str());
            }
            std::vector<std::thread> threads;
            threads.reserve(kLoggingThreads);
            for (int t = 0; t < kLoggingThreads; ++t) {
                threads.emplace_back([] {
                    for (int i = 0; i < kLinesPerThread; ++i) ALOGE("logged while full %d", i);
                });
            }
            for (std::thread& thread : threads) thread.join();
            // Nothing waits for the log now; read until a probe line gets through.
            sink.release();
            std::string arrived;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            for (int probe = 0; sink.fills() && std::chrono::steady_clock::now() < deadline &&
                                arrived.find("probe") == std::string::npos;
                 ++probe) {
                ALOGI("probe %d", probe);
                sink.awaitText();
                arrived += sink.drain();
            }
            if (!sink.fills()) arrived = sink.drain();
            return write(STDOUT_FILENO, arrived.data(), arrived.size()) == ssize_t(arrived.size())
                           ? 0
                           : 2;
        });
        if (!child.wait(std::chrono::seconds(60))) {
            ADD_FAILURE() << row << ": logging blocked";
            continue;
        }
        EXPECT_EQ(0, child.exitCode()) << row << ": " << child.err();
        const std::string arrived = child.out();
        if (kind == SinkKind::kFile) {
            EXPECT_EQ(size_t(kLinesLogged), parseThreadtime(arrived).size()) << row;
            EXPECT_EQ(0, droppedBefore(arrived + "end", "end")) << row;
        } else if (kind != SinkKind::kNullDevice) {
            const long dropped = droppedBefore(arrived, "probe");
            EXPECT_GE(dropped, 1) << row << ": " << arrived.substr(0, 2000);
            EXPECT_LE(dropped, kLinesLogged + 1000) << row;
        }
    }
}

// Where SIGPIPE stood in the logging thread before its lines.
enum class SigpipeBefore { kDefault, kBlocked, kBlockedAndPending };

// A reporter whose stderr reader had gone died of SIGPIPE in its first log line; a SIGPIPE
// that the log raised and left pending would kill it as soon as it unblocked the signal.
TEST(LogOutput, ALineLeavesSigpipeAsItFoundIt) {
    for (SinkKind kind : {SinkKind::kPipe, SinkKind::kSocket}) {
        for (SigpipeBefore before : {SigpipeBefore::kDefault, SigpipeBefore::kBlocked,
                                     SigpipeBefore::kBlockedAndPending}) {
            const std::string row = std::string(sinkName(kind)) + " with SIGPIPE " +
                                    (before == SigpipeBefore::kDefault   ? "at default"
                                     : before == SigpipeBefore::kBlocked ? "blocked"
                                                                         : "blocked and pending");
            oxa_test::Process child = oxa_test::Process::fork([kind, before] {
                Sink sink(kind);
                if (!sink.ok()) return 1;
                dup2(sink.writeFd(), STDERR_FILENO);
                sigset_t pipeSet;
                sigemptyset(&pipeSet);
                sigaddset(&pipeSet, SIGPIPE);
                if (before != SigpipeBefore::kDefault) {
                    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
                }
                if (before == SigpipeBefore::kBlockedAndPending)
                    pthread_kill(pthread_self(), SIGPIPE);
                ALOGE("the reader is there");
                sink.closeReader();
                for (int i = 0; i < 100; ++i) ALOGE("the reader has gone %d", i);
                sigset_t pending, blocked;
                sigpending(&pending);
                pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
                const std::string report =
                        oxa_test::format("pending %d blocked %d", sigismember(&pending, SIGPIPE),
                                         sigismember(&blocked, SIGPIPE));
                return write(STDOUT_FILENO, report.data(), report.size()) > 0 ? 0 : 2;
            });
            ASSERT_TRUE(child.wait()) << row;
            EXPECT_EQ(0, child.termSignal()) << row;
            EXPECT_EQ(0, child.exitCode()) << row;
            EXPECT_EQ(oxa_test::format("pending %d blocked %d",
                                       int(before == SigpipeBefore::kBlockedAndPending),
                                       int(before != SigpipeBefore::kDefault)),
                      child.out())
                    << row;
        }
    }
}

// A caller that logged strerror(errno) and then returned -errno got WOULD_BLOCK from a log
// line onto a full pipe instead of its own error.
TEST(LogOutput, ALineLeavesErrnoAsItFoundIt) {
    for (SinkKind kind :
         {SinkKind::kFile, SinkKind::kPipe, SinkKind::kSocket, SinkKind::kStoppedPty}) {
        for (bool readerGone : {false, true}) {
            const std::string row =
                    std::string(sinkName(kind)) + (readerGone ? ", its reader gone" : ", full");
            oxa_test::Process child = oxa_test::Process::fork([kind, readerGone] {
                (void)signal(SIGPIPE, SIG_IGN);
                Sink sink(kind);
                if (!sink.ok()) return 1;
                sink.fill();
                dup2(sink.writeFd(), STDERR_FILENO);
                ALOGE("a line before");
                if (readerGone) sink.closeReader();
                for (int i = 0; i < 3; ++i) {
                    errno = EMFILE;
                    ALOGE("cannot accept: %s", strerror(errno));
                    if (errno != EMFILE) return 3;
                }
                return 0;
            });
            ASSERT_TRUE(child.wait()) << row;
            EXPECT_EQ(0, child.exitCode()) << row << ": errno changed";
        }
    }
}

}  // namespace
