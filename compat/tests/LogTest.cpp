// The host log's output: threadtime lines on stderr that no message can forge, that never
// block the caller, and that name the right process and thread.

#include <log/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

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
// what arrived there.
std::string logTo(Output output, const std::string& text) {
    if (output == Output::kPipe) {
        int fds[2];
        EXPECT_EQ(0, pipe2(fds, O_CLOEXEC));
        {
            StderrTo redirect(fds[1]);
            __android_log_write(ANDROID_LOG_ERROR, "T", text.c_str());
        }
        close(fds[1]);
        const std::string arrived = drain(fds[0]);
        close(fds[0]);
        return arrived;
    }
    return oxa_test::captureFd([&](int fd) {
        StderrTo redirect(fd);
        __android_log_write(ANDROID_LOG_ERROR, "T", text.c_str());
    });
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
            const std::vector<ParsedLine> lines = parseThreadtime(logTo(output, row.text));
            ASSERT_EQ(row.lines.size(), lines.size()) << where << ": " << row.text;
            for (size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(row.lines[i], lines[i].text) << where << ": " << row.text;
                EXPECT_EQ('E', lines[i].priority) << where << ": " << row.text;
                EXPECT_EQ("T", lines[i].tag) << where << ": " << row.text;
                EXPECT_EQ(getpid(), lines[i].pid) << where << ": " << row.text;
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

}  // namespace
