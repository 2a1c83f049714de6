#define ATRACE_TAG ATRACE_TAG_GRAPHICS

#include <utils/Trace.h>

#include <gtest/gtest.h>
#include <log/log.h>
#include <oxa_host/Paths.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sim/DevicePaths.h>

#include "TestEnv.h"

// The tags are read once per process, as on a device: each test here is its own process
// (ctest runs every case alone), and within a test atrace_update_tags() reads them again.

namespace {

void setTags(const oxa_test::TestEnv& env, const std::string& line) {
    env.writeFile(oxa_sim::kPropertyFile,
                  line.empty() ? "" : "debug.atrace.tags.enableflags=" + line + "\n");
    atrace_update_tags();
}

struct Marker {
    std::string task;
    int tid;
    int64_t micros;
    std::string payload;
};

// Lines in the read-back form of the kernel's trace buffer.
std::vector<Marker> readMarkers(const oxa_test::TestEnv& env, const std::string& marker) {
    // The bracketed number is matched but not kept. A task name may contain hyphens, since the
    // last one before the digits splits off the tid, but no spaces.
    static const std::regex kLine(
            R"(^ *(\S+)-(\d+) +\[(\d{3})\] \S{4} (\d+)\.(\d{6}): tracing_mark_write: (.*)$)");
    std::vector<Marker> markers;
    for (const std::string& line : env.readLines(marker)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, kLine)) << "not in the read-back form: " << line;
        // A failed EXPECT_TRUE does not stop the loop, and std::stoi would throw on the empty
        // groups.
        if (m.empty()) continue;
        markers.push_back(
                {m[1], std::stoi(m[2]), std::stoll(m[4]) * 1000000 + std::stoll(m[5]), m[6]});
    }
    return markers;
}

int64_t wallMicros() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

TEST(Trace, TagMaskFromTheProperty) {
    oxa_test::TestEnv env;
    const std::string marker = env.makeTraceMarker();
    // Values are hexadecimal with or without 0x, and the bit of value 2 decides: 802 has it, 4
    // does not. Text with a bad tail, like 2x, counts as off.
    const struct {
        const char* value;  // "" for no property at all
        bool graphics;
    } rows[] = {
            {"", false},  {"0", false},  {"2", true},   {"0x2", true}, {"ffffffff", true},
            {"4", false}, {"802", true}, {"zz", false}, {"2x", false},
    };
    size_t lines = 0;
    for (const auto& row : rows) {
        setTags(env, row.value);
        EXPECT_EQ(row.graphics, ATRACE_ENABLED() != 0) << "row " << row.value;
        ATRACE_INT("probe", 1);
        { ATRACE_NAME("probe"); }
        // The file keeps growing across rows, so each count builds on the last. A counter, a begin
        // and an end add three lines: the row for 2 goes from 0 to 3, and 802 ends at 12.
        const size_t now = env.readLines(marker).size();
        // Off, not a byte is written: nothing to read back, nothing to clean up.
        EXPECT_EQ(row.graphics ? lines + 3 : lines, now) << "row " << row.value;
        lines = now;
    }
}

TEST(Trace, TagsAreReadOnceUntilUpdated) {
    oxa_test::TestEnv env;
    const std::string marker = env.makeTraceMarker();
    env.writeFile(oxa_sim::kPropertyFile, "debug.atrace.tags.enableflags=0\n");
    EXPECT_FALSE(ATRACE_ENABLED());
    // A check while off is one load: it never looks at the property again by itself.
    env.writeFile(oxa_sim::kPropertyFile, "debug.atrace.tags.enableflags=2\n");
    ATRACE_INT("probe", 1);
    EXPECT_FALSE(ATRACE_ENABLED());
    EXPECT_EQ("", env.readFile(marker));
    atrace_update_tags();
    EXPECT_TRUE(ATRACE_ENABLED());
}

TEST(Trace, MarkersInTheKernelsReadBackForm) {
    oxa_test::TestEnv env;
    const std::string marker = env.makeTraceMarker();
    setTags(env, "2");
    const int64_t before = wallMicros();
    const int pid = int(getpid());
    {
        // The E marker is written when this scope closes, hence after both counters.
        ATRACE_NAME("outer");
        ATRACE_INT("verdict", -1);
        ATRACE_INT64("big", INT64_C(1) << 40);
    }
    int otherTid = 0;
    std::thread([&otherTid] {
        otherTid = int(syscall(SYS_gettid));
        ATRACE_INT("from another thread", 7);
    }).join();
    const int64_t after = wallMicros();

    const std::vector<Marker> markers = readMarkers(env, marker);
    const std::string p = std::to_string(pid);
    const std::vector<std::string> expected = {"B|" + p + "|outer", "C|" + p + "|verdict|-1",
                                               "C|" + p + "|big|1099511627776", "E|" + p,
                                               "C|" + p + "|from another thread|7"};
    ASSERT_EQ(expected.size(), markers.size());
    for (size_t i = 0; i < markers.size(); ++i) {
        EXPECT_EQ(expected[i], markers[i].payload) << "marker " << i;
        // The payload carries the process id even from the second thread; only the tid in front of
        // it differs, and only for the last marker.
        EXPECT_EQ(i + 1 < markers.size() ? pid : otherTid, markers[i].tid) << "marker " << i;
        EXPECT_LE(before, markers[i].micros) << "marker " << i << ": the wall clock";
        EXPECT_GE(after, markers[i].micros) << "marker " << i << ": the wall clock";
    }
}

TEST(Trace, ALongNameIsCutToOneWholeLine) {
    oxa_test::TestEnv env;
    const std::string marker = env.makeTraceMarker();
    setTags(env, "2");
    // The cut must keep the newline: without it the next marker would join this line and the count
    // of 2 would fail.
    const std::string name(5000, 'n');
    ATRACE_INT(name.c_str(), 1);
    ATRACE_INT("next", 2);
    const std::vector<Marker> markers = readMarkers(env, marker);
    ASSERT_EQ(2u, markers.size());
    EXPECT_EQ(0u, markers[0].payload.rfind("C|" + std::to_string(getpid()) + "|nnnn", 0));
    EXPECT_EQ("C|" + std::to_string(getpid()) + "|next|2", markers[1].payload);
}

TEST(Trace, NoMarkerFileKeepsTracingOff) {
    oxa_test::TestEnv env;
    setTags(env, "2");
    EXPECT_FALSE(ATRACE_ENABLED()) << "nowhere to write: tracing stays off";
    ATRACE_INT("probe", 1);
    EXPECT_FALSE(env.exists(std::string(oxa_host::kTraceMarkerPath).substr(1)))
            << "the marker file is the capture's to make";
    env.makeTraceMarker();
    atrace_update_tags();
    EXPECT_TRUE(ATRACE_ENABLED()) << "an update finds the file the capture made";
}

// A trace marker that was a link to a file outside the device root had that file grow by every
// marker of the process; a device there took them too. Only a regular file or a FIFO, opened
// where it is, takes markers; anything else keeps tracing off with one line that says why.
TEST(Trace, AMarkerThatIsALinkIsRefused) {
    oxa_test::TestEnv env;
    oxa_test::LogCapture log;
    const std::string marker = env.makeTraceMarker();
    env.writeFile("outside", "123456789");  // elsewhere, as far as the markers are concerned
    env.removeFile(marker);
    ASSERT_EQ(0, symlink(env.device("outside").c_str(), env.device(marker).c_str()));
    for (int i = 0; i < 3; ++i) {
        setTags(env, "2");
        EXPECT_FALSE(ATRACE_ENABLED()) << "update " << i;
        ATRACE_INT("probe", i);
        { ATRACE_NAME("probe"); }
    }
    EXPECT_EQ("123456789", env.readFile("outside"));
    EXPECT_EQ((std::vector<std::string>{"cannot open the trace marker " + env.device(marker) +
                                        ": it is a symbolic link; tracing stays off"}),
              log.texts("cutils-trace"));
}

TEST(Trace, AMarkerThatIsADeviceIsRefused) {
    oxa_test::TestEnv env;
    oxa_test::LogCapture log;
    const std::string marker = env.makeTraceMarker();
    env.removeFile(marker);
    // The null device: it would take every marker and show none.
    if (mknod(env.device(marker).c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here: " << strerror(errno);
    }
    setTags(env, "2");
    EXPECT_FALSE(ATRACE_ENABLED());
    setTags(env, "2");
    EXPECT_EQ(
            (std::vector<std::string>{"the trace marker " + env.device(marker) +
                                      " is neither a regular file nor a FIFO; tracing stays off"}),
            log.texts("cutils-trace"));
}

// A capture that streams the markers reads them from a FIFO.
TEST(Trace, AMarkerThatIsAFifoWithAReaderTakesMarkers) {
    oxa_test::TestEnv env;
    const std::string marker = env.makeTraceMarker();
    env.removeFile(marker);
    ASSERT_EQ(0, mkfifo(env.device(marker).c_str(), 0600));
    const int reader = open(env.device(marker).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    setTags(env, "2");
    EXPECT_TRUE(ATRACE_ENABLED());
    ATRACE_INT("through the fifo", 3);
    char buf[1024];
    const ssize_t n = read(reader, buf, sizeof(buf));
    close(reader);
    ASSERT_GT(n, 0);
    const std::string line(buf, size_t(n));
    EXPECT_NE(std::string::npos, line.find("tracing_mark_write: C|" + std::to_string(getpid()) +
                                           "|through the fifo|3\n"))
            << line;
}
