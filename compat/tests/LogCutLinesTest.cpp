// A socket may take only the first part of a line. The line cut there must still end on its
// own line end, and the next line must start a line of its own: a line glued onto a cut one
// reads as one line of the wrong process, time and text.

#define LOG_TAG "T"

#include <log/log.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "TestEnv.h"

namespace {

constexpr int kLines = 1500;

// Each line's own length, from a little under to well over what the socket takes at once.
size_t paddingOf(int line) { return 1200 + size_t(line) * 373 % 2400; }

// Reads at most `most` bytes of what is there now.
void readSome(int fd, size_t most, std::string* into) {
    char buf[4096];
    const ssize_t n = read(fd, buf, most < sizeof(buf) ? most : sizeof(buf));
    if (n > 0) into->append(buf, size_t(n));
}

// Reads until nothing is left.
void readAll(int fd, std::string* into) {
    for (size_t before = std::string::npos; into->size() != before;) {
        before = into->size();
        readSome(fd, 4096, into);
    }
}

// In a forked child: stderr is one end of a stream socket with the smallest buffers, read a
// little at a time while `threads` threads log kLines lines between them. Then it is read
// empty and probed until a probe line arrives whole. Everything read goes to stdout.
int logOntoASmallSocket(int threads) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
    const int smallest = 1;  // the kernel raises it to its least
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &smallest, sizeof(smallest));
    setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &smallest, sizeof(smallest));
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    if (dup2(fds[1], STDERR_FILENO) < 0) return 1;
    std::string arrived;
    const auto logLine = [](int i) {
        // Written as it is: a formatted message would be cut at the format buffer's size.
        char number[8];
        (void)snprintf(number, sizeof(number), "%05d", i);
        const std::string text = std::string("line ") + number + " " +
                                 std::string(paddingOf(i), 'x') + " end" + number;
        __android_log_write(ANDROID_LOG_ERROR, LOG_TAG, text.c_str());
    };
    if (threads == 1) {
        // One writer, one reader, in turn: the same cuts every run.
        for (int i = 0; i < kLines; ++i) {
            logLine(i);
            readSome(fds[0], 700, &arrived);
        }
    } else {
        std::atomic<int> next(0);
        std::atomic<int> running(threads);
        std::vector<std::thread> loggers;
        loggers.reserve(threads);
        for (int t = 0; t < threads; ++t) {
            loggers.emplace_back([&] {
                for (int i; (i = next++) < kLines;) logLine(i);
                --running;
            });
        }
        while (running > 0) {
            struct pollfd in = {fds[0], POLLIN, 0};
            poll(&in, 1, 10);
            readSome(fds[0], 700, &arrived);
        }
        for (std::thread& logger : loggers) logger.join();
    }
    for (int probe = 0; probe < 100 && arrived.find(" probe end\n") == std::string::npos; ++probe) {
        readAll(fds[0], &arrived);
        ALOGI("probe %d probe end", probe);
        readAll(fds[0], &arrived);
    }
    return write(STDOUT_FILENO, arrived.data(), arrived.size()) == ssize_t(arrived.size()) ? 0 : 2;
}

// Whether `text` (what follows a header) is how a logged line, a notice or a probe starts.
bool isStartOfALine(const std::string& text) {
    static const std::regex kLineStart(R"(^E T: line \d{5}( x*( e?n?d?\d{0,5})?)?$)");
    for (const char* start : {"E T: line ", "W liblog: ", "I T: probe "}) {
        if (std::string(start).compare(0, text.size(), text) == 0) return true;
    }
    return std::regex_match(text, kLineStart) || text.rfind("W liblog: ", 0) == 0 ||
           text.rfind("I T: probe ", 0) == 0;
}

// A long line, shortened for a message.
std::string shown(const std::string& line) {
    if (line.size() <= 200) return line;
    return line.substr(0, 120) + "..." + line.substr(line.size() - 80);
}

struct Reading {
    int whole = 0;     // lines that arrived whole, probes too
    int cut = 0;       // lines cut short, each on its own line end
    long counted = 0;  // lines that the drop notices count
    int probes = 0;    // probe lines logged
};

// Checks every line of `text`; the first bad one fails the test.
Reading readLines(const std::string& text, const char* row) {
    static const std::regex kHeader(R"(\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} +\d+ +\d+ )");
    static const std::regex kLine(R"(^E T: line (\d{5}) (x*) end(\d{5})$)");
    static const std::regex kNotice(R"(^W liblog: (\d+) lines dropped: stderr was full$)");
    static const std::regex kProbe(R"(^I T: probe (\d+) probe end$)");
    Reading reading;
    EXPECT_TRUE(!text.empty() && text.back() == '\n') << row << ": the last line has no end";
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch header;
        const bool headed = std::regex_search(line, header, kHeader);
        const bool glued = headed && std::regex_search(std::string(header.suffix()), kHeader);
        EXPECT_FALSE(glued) << row << ": a line glued onto another: " << shown(line);
        if (glued) return reading;
        // A line that starts in the middle of another.
        if (!headed || header.position(0) != 0) {
            // Only a cut one may end within its header: then it is a header's start.
            const bool headerCut = !headed && line.size() < 40 && !line.empty() &&
                                   isdigit(static_cast<unsigned char>(line[0]));
            EXPECT_TRUE(headerCut) << row << ": not the start of a line: " << shown(line);
            if (!headerCut) return reading;
            ++reading.cut;
            continue;
        }
        const std::string rest = header.suffix();
        std::smatch m;
        if (std::regex_match(rest, m, kLine)) {
            EXPECT_EQ(m[1], m[3]) << row << ": " << shown(line);
            EXPECT_EQ(paddingOf(std::stoi(m[1])), size_t(m[2].length()))
                    << row << ": " << shown(line);
            ++reading.whole;
        } else if (std::regex_match(rest, m, kNotice)) {
            reading.counted += std::stol(m[1]);
        } else if (std::regex_match(rest, m, kProbe)) {
            reading.probes = std::stoi(m[1]) + 1;
            ++reading.whole;
        } else {
            // A cut line: what there is of it is the start of a line, nothing else.
            const bool start = isStartOfALine(rest);
            EXPECT_TRUE(start) << row << ": not the start of a line: " << shown(line);
            if (!start) return reading;
            ++reading.cut;
        }
    }
    return reading;
}

}  // namespace

TEST(LogOutput, ALineCutOnAFullSocketEndsAndTheNextStartsALine) {
    const struct {
        const char* what;
        int threads;
        bool alwaysCuts;  // the run is the same every time, and it cuts lines
    } rows[] = {
            {"one thread, read in turn", 1, true},
            {"four threads, read meanwhile", 4, false},
    };
    for (const auto& row : rows) {
        oxa_test::TestEnv env;
        oxa_test::Process child =
                oxa_test::Process::fork([&] { return logOntoASmallSocket(row.threads); });
        ASSERT_TRUE(child.wait(std::chrono::seconds(120))) << row.what;
        ASSERT_EQ(0, child.exitCode()) << row.what << ": " << child.err();
        const Reading reading = readLines(child.out(), row.what);
        if (row.alwaysCuts) {
            EXPECT_GE(reading.cut, 1) << row.what << ": no line was cut";
        }
        // Every line logged arrived whole or was counted by a notice (a cut one may be both).
        EXPECT_GE(reading.whole + reading.counted, long(kLines) + reading.probes) << row.what;
        EXPECT_GE(reading.probes, 1) << row.what << ": no probe got through";
    }
}
