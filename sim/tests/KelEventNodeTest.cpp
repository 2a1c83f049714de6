// The simulated driver's event node, written through real open/write/close calls as the
// service writes it, and read back from the events log.
#include <platform/kel.h>
#include <sim/SimDevice.h>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sim/DevicePaths.h>

#include "Process.h"
#include "SimTestSupport.h"
#include "TestEnv.h"
#include "kel/EventNode.h"

using sim_test::writeLikeService;

namespace {

constexpr int kFlushTimeoutMs = 20000;
constexpr const char* kNode = oxa_sim::kEventNode;
constexpr const char* kEventsLog = oxa_sim::kKelEventsLog;

// A driver handle destroyed with the scope unless released.
class ScopedKel {
public:
    // The handle may be null, which the constructor does not report, so tests check get() before
    // they use it.
    ScopedKel() : mHandle(kel_create()) {}
    // A null handle, after a failed create or an earlier destroy(), is deleted as a null pointer,
    // which does nothing.
    ~ScopedKel() { kel_destroy(mHandle); }
    ScopedKel(const ScopedKel&) = delete;
    ScopedKel& operator=(const ScopedKel&) = delete;

    void* get() const { return mHandle; }
    // Ends the driver in mid-test. Clearing the handle keeps the destructor from deleting it a
    // second time.
    void destroy() {
        EXPECT_EQ(0, kel_destroy(mHandle));
        mHandle = nullptr;
    }

private:
    void* mHandle;
};

// Uses lstat so that a link to a FIFO does not pass for one, and leaves the result in `st` for
// callers that compare inodes.
bool isFifo(const std::string& path, struct stat* st) {
    return lstat(path.c_str(), st) == 0 && S_ISFIFO(st->st_mode);
}

// mEnv outlives the locals of a test body, so a ScopedKel there is destroyed, and its node
// removed, while the device root is still set up.
class KelEventNode : public ::testing::Test {
protected:
    std::string node() const { return mEnv.device(kNode); }
    // The reader thread fills the log in its own time, so this is only complete after a flush or a
    // destroy.
    std::vector<std::string> recorded() const { return mEnv.readLogTexts(kEventsLog); }

    oxa_test::TestEnv mEnv;
};

}  // namespace

TEST_F(KelEventNode, CreateMakesTheNodeAndMissingDirectories) {
    for (const char* dir : {oxa_sim::kEventNodeFolder, "d/kel", "d", oxa_sim::kSimFolder}) {
        ASSERT_EQ(0, rmdir(mEnv.device(dir).c_str())) << dir;
    }
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    struct stat st;
    EXPECT_TRUE(isFifo(node(), &st));
    EXPECT_TRUE(mEnv.exists(oxa_sim::kSimFolder)) << "the events log needs sim/";
    EXPECT_EQ(5, writeLikeService(node(), "oxa 1"));
    EXPECT_EQ(0, kel_sim_flush(kel.get(), kFlushTimeoutMs));
    EXPECT_EQ(std::vector<std::string>{"oxa 1"}, recorded());
}

TEST_F(KelEventNode, CreateReplacesAStaleNode) {
    // A stale FIFO, as a crashed driver leaves it, would block a writer's open for ever.
    const struct {
        const char* name;
        bool (*make)(const std::string& path);
    } rows[] = {
            {"regular file",
             [](const std::string& p) {
                 int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0600);
                 return fd >= 0 && write(fd, "old", 3) == 3 && close(fd) == 0;
             }},
            {"FIFO without reader",
             [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
    };
    for (const auto& row : rows) {
        // The result is ignored because there is normally nothing to remove: the driver of the row
        // before took its node with it.
        unlink(node().c_str());
        ASSERT_TRUE(row.make(node())) << row.name;
        struct stat stale;
        ASSERT_EQ(0, lstat(node().c_str(), &stale)) << row.name;
        ScopedKel kel;
        ASSERT_NE(nullptr, kel.get()) << row.name;
        struct stat fresh;
        ASSERT_TRUE(isFifo(node(), &fresh)) << row.name;
        // In the FIFO row the type alone cannot tell a fresh node from the stale one reopened; the
        // inode number can.
        EXPECT_NE(stale.st_ino, fresh.st_ino) << row.name;
        EXPECT_EQ(5, writeLikeService(node(), "oxa 0")) << row.name;
        EXPECT_EQ(0, kel_sim_flush(kel.get(), kFlushTimeoutMs)) << row.name;
        const std::vector<std::string> lines = recorded();
        ASSERT_FALSE(lines.empty()) << row.name;
        // The log grows from row to row, so only its last line belongs to this one.
        EXPECT_EQ("oxa 0", lines.back()) << row.name;
    }
}

TEST_F(KelEventNode, RecordsEachServiceWriteExactlyAndInOrder) {
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    // The repeated "oxa 0" shows that equal neighbours are recorded separately, not merged.
    const std::vector<std::string> commands = {"oxa 1", "oxa 0", "oxa 0", "oxa 1", "oxa 0"};
    for (const std::string& command : commands) {
        EXPECT_EQ(5, writeLikeService(node(), command)) << command;
    }
    ASSERT_EQ(0, kel_sim_flush(kel.get(), kFlushTimeoutMs));
    EXPECT_EQ(commands, recorded());
}

// kel_events.log stamps its lines with the epoch in microseconds, which a replay of the
// service's log (logcat times) could never be diffed against; sim/kel_commands.log holds the
// same lines with the same instants in logcat's form.
TEST_F(KelEventNode, RecordsTheCommandsAgainInLogcatTimeForm) {
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    const std::vector<std::string> commands = {"oxa 1", "oxa 0", "oxa 1"};
    for (const std::string& command : commands) {
        EXPECT_EQ(5, writeLikeService(node(), command)) << command;
    }
    ASSERT_EQ(0, kel_sim_flush(kel.get(), kFlushTimeoutMs));
    const std::vector<std::string> epochLines = mEnv.readLines(kEventsLog);
    const std::vector<std::string> logcatLines = mEnv.readLines(oxa_sim::kKelCommandsLog);
    ASSERT_EQ(commands.size(), epochLines.size());
    ASSERT_EQ(commands.size(), logcatLines.size());
    const std::regex logcatLine("[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} (.*)");
    for (size_t i = 0; i < commands.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(logcatLines[i], match, logcatLine)) << logcatLines[i];
        EXPECT_EQ(commands[i], match[1].str()) << i;
        // The same instant: the epoch stamp in local time, cut to milliseconds.
        long long seconds = 0, micros = 0;
        ASSERT_EQ(2, sscanf(epochLines[i].c_str(), "%lld.%lld", &seconds, &micros)) << i;
        const time_t at = time_t(seconds);
        struct tm local;
        localtime_r(&at, &local);
        char expected[40];
        const size_t length = strftime(expected, sizeof(expected), "%m-%d %H:%M:%S", &local);
        (void)snprintf(expected + length, sizeof(expected) - length, ".%03lld ", micros / 1000);
        EXPECT_EQ(std::string(expected) + commands[i], logcatLines[i]) << epochLines[i];
    }
}

// A command is stamped when the read that brought it returns, before the node opens its logs,
// so the time the logs take to open never counts in the time from a call to the node. The
// node's clock is the test's: each reading notes whether the events log existed yet, and the
// recorded stamp must be a reading taken before the log was first opened.
TEST_F(KelEventNode, StampsACommandOnArrivalBeforeOpeningItsLogs) {
    const std::string log = mEnv.device(kEventsLog);
    std::mutex lock;
    std::map<long long, bool> logExistedAt;  // the second returned -> the log existed then
    long long next = 1000;
    auto clock = [&] {
        std::lock_guard<std::mutex> guard(lock);
        const long long second = next++;
        logExistedAt[second] = access(log.c_str(), F_OK) == 0;
        return timespec{time_t(second), 250000000};
    };
    const std::string root = mEnv.deviceRoot();
    std::unique_ptr<oxa_sim::EventNode> eventNode = oxa_sim::EventNode::start(
            {root, kNode}, {root, kEventsLog}, {root, oxa_sim::kKelCommandsLog}, clock);
    ASSERT_NE(nullptr, eventNode);
    ASSERT_FALSE(mEnv.exists(kEventsLog));
    EXPECT_EQ(5, writeLikeService(node(), "oxa 1"));
    ASSERT_EQ(0, eventNode->flush(kFlushTimeoutMs));
    const std::vector<std::string> lines = mEnv.readLines(kEventsLog);
    ASSERT_EQ(1u, lines.size());
    long long second = 0, micros = 0;
    char command[16] = "";
    ASSERT_EQ(3, sscanf(lines[0].c_str(), "%lld.%lld %15[^\n]", &second, &micros, command))
            << lines[0];
    EXPECT_STREQ("oxa 1", command);
    EXPECT_EQ(250000, micros) << lines[0];
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(1u, logExistedAt.count(second)) << "not stamped by the node's clock: " << lines[0];
    EXPECT_FALSE(logExistedAt[second]) << "stamped after the log was opened: " << lines[0];
}

TEST_F(KelEventNode, SplitsJoinedWritesAndRecordsOtherBytesPrintably) {
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    // Each row is one write; the flush after it keeps it from joining the next row's.
    const struct {
        std::string written;
        // The log text expected, with special bytes escaped. In the third row the newline, byte 1,
        // backslash and byte 0xff each turn into printable text, so the command stays on one line.
        std::vector<std::string> lines;
    } rows[] = {
            {"oxa 1oxa 0", {"oxa 1", "oxa 0"}},
            {"hellooxa 1", {"hello", "oxa 1"}},
            {std::string("bad\n\x01\\\xff", 7), {"bad\\n\\x01\\\\\\xff"}},
            {"oxa 1\n", {"oxa 1\\n"}},
    };
    // Lines that earlier rows left in the log. The first row adds two, so the second compares from
    // index 2 on.
    size_t seen = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(ssize_t(row.written.size()), writeLikeService(node(), row.written));
        ASSERT_EQ(0, kel_sim_flush(kel.get(), kFlushTimeoutMs));
        const std::vector<std::string> all = recorded();
        ASSERT_LE(seen, all.size());
        EXPECT_EQ(row.lines, std::vector<std::string>(all.begin() + long(seen), all.end()))
                << row.lines.front();
        seen = all.size();
    }
}

TEST_F(KelEventNode, ManyWritersBackToBackAreSplitRight) {
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    // Each writer keeps its descriptor and writes without pause, so reads join commands of
    // several writers and stop inside them. Numbered commands show each writer's order.
    constexpr int kWriters = 4;
    constexpr int kCommands = 500;
    std::vector<std::thread> writers;
    writers.reserve(kWriters);
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            int fd = open(node().c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            for (int n = 0; n < kCommands; ++n) {
                const std::string command = "oxa " + std::to_string(w) + "." + std::to_string(n);
                ASSERT_EQ(ssize_t(command.size()), write(fd, command.data(), command.size()));
            }
            close(fd);
        });
    }
    for (std::thread& writer : writers) writer.join();
    ASSERT_EQ(0, kel_sim_flush(kel.get(), kFlushTimeoutMs));

    const std::vector<std::string> lines = recorded();
    ASSERT_EQ(size_t(kWriters * kCommands), lines.size());
    std::vector<int> next(kWriters, 0);
    for (const std::string& line : lines) {
        int w = -1;
        int n = -1;
        char end = 0;
        ASSERT_EQ(2, sscanf(line.c_str(), "oxa %d.%d%c", &w, &n, &end)) << line;
        ASSERT_TRUE(w >= 0 && w < kWriters) << line;
        EXPECT_EQ(next[w], n) << line;
        next[w] = n + 1;
    }
}

TEST_F(KelEventNode, WriterNeverBlocksOnAFullNode) {
    // Far more than a pipe holds: the writer only finishes if the reader keeps draining.
    constexpr int kCommands = 20000;
    const std::string path = node();
    const std::string commands[2] = {"oxa 1", "oxa 0"};
    oxa_test::Gate gate;
    // Forked before the driver exists, so the child inherits neither its descriptors nor a copy of
    // its state without the reader thread. The gate holds the child until the node is there. As a
    // process of its own, a blocked writer can be given up on after the timeout.
    oxa_test::Process writer = oxa_test::Process::fork([&gate, &path, &commands] {
        gate.pass();
        // 20000 commands of 5 bytes make 100000 bytes, against the 65536 that a Linux pipe holds
        // by default.
        for (int i = 0; i < kCommands; ++i) {
            if (writeLikeService(path, commands[i % 2]) != 5) return 1;
        }
        return 0;
    });
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    gate.open();
    ASSERT_TRUE(writer.wait(std::chrono::seconds(120))) << "the writer was blocked";
    ASSERT_EQ(0, writer.exitCode()) << "the writer failed";
    ASSERT_EQ(0, kel_sim_flush(kel.get(), kFlushTimeoutMs));
    const std::vector<std::string> lines = recorded();
    ASSERT_EQ(size_t(kCommands), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        // ASSERT stops at the first wrong line; one lost command would otherwise shift, and
        // report, all that follow.
        ASSERT_EQ(commands[i % 2], lines[i]) << "line " << i;
    }
}

TEST_F(KelEventNode, DestroyRecordsWhatIsPendingAndRemovesTheNode) {
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    for (const char* command : {"oxa 1", "oxa 0", "oxa 1"}) {
        ASSERT_EQ(5, writeLikeService(node(), command));
    }
    // No flush comes first: the destructor itself must record what the node still holds.
    kel.destroy();
    EXPECT_EQ((std::vector<std::string>{"oxa 1", "oxa 0", "oxa 1"}), recorded());
    EXPECT_EQ(-ENOENT, writeLikeService(node(), "oxa 0")) << "the node must be gone";
    EXPECT_EQ(0, kel_destroy(nullptr));
    EXPECT_EQ(-EINVAL, kel_sim_flush(nullptr, 0));
}

TEST_F(KelEventNode, DestroyLeavesTheNodeOfANewerDriver) {
    ScopedKel older;
    // Created second, so its FIFO replaces the older one's at the same path.
    ScopedKel newer;
    ASSERT_NE(nullptr, older.get());
    ASSERT_NE(nullptr, newer.get());
    older.destroy();
    ASSERT_EQ(5, writeLikeService(node(), "oxa 1"));
    ASSERT_EQ(0, kel_sim_flush(newer.get(), kFlushTimeoutMs));
    // Both drivers append to this log, so a single line also shows that the older one recorded
    // nothing.
    EXPECT_EQ(std::vector<std::string>{"oxa 1"}, recorded());
}

TEST_F(KelEventNode, FlushReportsCommandsThatCouldNotBeRecorded) {
    ScopedKel kel;
    ASSERT_NE(nullptr, kel.get());
    ASSERT_EQ(0, rmdir(mEnv.device(oxa_sim::kSimFolder).c_str()));
    ASSERT_EQ(5, writeLikeService(node(), "oxa 1")) << "writing must still succeed";
    EXPECT_EQ(-EIO, kel_sim_flush(kel.get(), kFlushTimeoutMs));
}
