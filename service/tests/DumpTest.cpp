#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <utils/String16.h>
#include <utils/Vector.h>

#include "DumpOutput.h"
#include "ServiceFixture.h"

using namespace android;
using oxa_test::ServiceTest;

namespace {

class DumpTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        start();
        parkSampling();
    }
    std::string dump(const std::vector<const char*>& args) {
        Vector<String16> v;
        for (const char* a : args) v.add(String16(a));
        return oxa_test::captureFd([&](int fd) { EXPECT_EQ(NO_ERROR, mService->dump(fd, v)); });
    }
};

// Fills the caller's end of a pipe or socket until it takes no more, and leaves its flags as
// they were (blocking, as a dump tool's stdout is).
void fillUp(int fd, bool socket) {
    const int flags = fcntl(fd, F_GETFL);
    if (!socket) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'x');
    for (;;) {
        const ssize_t n = socket ? send(fd, block.data(), block.size(), MSG_DONTWAIT)
                                 : write(fd, block.data(), block.size());
        if (n < 0) break;
    }
    fcntl(fd, F_SETFL, flags);
}

// Everything that the reader's end (non-blocking) holds now.
std::string drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, size_t(n));
    return text;
}

const char* const kFreshStats =
        "stats:\nclassifier=4\n  [HWC]=UNINITIALIZED\n  [AUDIOTRACK]=UNINITIALIZED\n"
        "  [WAKELOCK]=UNINITIALIZED\n  [GPU_UTILIZATION]=UNINITIALIZED\n"
        "  [EGL]=UNINITIALIZED\nmode: Non-game\n";

}  // namespace

TEST_F(DumpTest, OutputsByArgumentsAndMode) {
    const struct {
        const char* name;
        bool debug;
        std::vector<const char*> args;
        std::string out;
        bool traced;
    } rows[] = {
            {"nothing", false, {}, "", false},
            {"version", false, {"--version"}, "WEXL version: 1.20\n", true},
            {"version, debug",
             true,
             {"--version"},
             std::string(kFreshStats) + "WEXL version: 1.20\n",
             true},
            {"debug only", true, {}, kFreshStats, false},
            {"other case", false, {"--Version"}, "", true},
            {"trailing character", false, {"--version2"}, "", true},
            {"second argument", false, {"-a", "--version"}, "", true},
    };
    for (const auto& row : rows) {
        setDebugLevel(row.debug ? OrvexaService::kDebugLevelVerbose : 0);
        mLog.clear();
        EXPECT_EQ(row.out, dump(row.args)) << row.name;
        const auto lines = serviceLog();
        if (row.traced) {
            ASSERT_EQ(1u, lines.size()) << row.name;
            EXPECT_EQ(oxa_test::format("dumpsys: numArgs=%zu, arg=%s, sizeof=256", row.args.size(),
                                       row.args[0]),
                      lines[0])
                    << row.name;
        } else {
            EXPECT_TRUE(lines.empty()) << row.name;
        }
    }
}

// Outside debug mode and without "--version" the text is empty, and the dump writes it as it
// writes any text: one write, here of zero bytes. A datagram socket shows such a write as an
// empty datagram, where no write at all leaves nothing to read.
TEST_F(DumpTest, EmptyTextIsOneWriteOfZeroBytes) {
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair));
    mLog.clear();
    EXPECT_EQ(NO_ERROR, mService->dump(pair[0], Vector<String16>()));
    char byte;
    EXPECT_EQ(0, recv(pair[1], &byte, 1, MSG_DONTWAIT)) << "nothing was written";
    EXPECT_EQ(-1, recv(pair[1], &byte, 1, MSG_DONTWAIT)) << "more than one write";
    close(pair[0]);
    close(pair[1]);
    EXPECT_TRUE(serviceLog().empty());
}

TEST_F(DumpTest, StatisticsShowClassifiedModeNotForcedOne) {
    setDebugLevel(OrvexaService::kDebugLevelVerbose);
    mService->chooseWexlVersion(2.0f);
    mService->fakeClassificationResult(1);
    mService->sendAppInfo(AUDIOTRACK, CONSTRUCT, 0);
    mService->sendAppInfo(GPU_UTILIZATION, LOW, 0);
    mService->sendAppInfo(EGL, CREATE_CONTEXT, 0);
    EXPECT_EQ(
            "stats:\nclassifier=5\n  [HWC]=UNINITIALIZED\n  [AUDIOTRACK]=CONSTRUCT\n"
            "  [WAKELOCK]=UNINITIALIZED\n  [GPU_UTILIZATION]=LOW\n  [EGL]=CREATE_CONTEXT\n"
            "mode: Non-game\nWEXL version: 2.00\n",
            dump({"--version"}));
    mService->sendAppInfo(GPU_UTILIZATION, HIGH, 0);
    EXPECT_NE(std::string::npos, dump({}).find("mode: Game\n"));
}

// A reader that never reads: the dump gives up when its time budget is spent and says so
// once, instead of holding its binder thread (or the one-way queue behind it) for ever; the
// statistics and the version line share the one budget. The caller's descriptor keeps its
// file status flags, which other holders of the same open file share.
TEST_F(DumpTest, ReaderThatDoesNotReadCostsOnlyTheBudget) {
    const struct {
        const char* name;
        bool socket;
        bool full;
        bool receiverOnly;  // the receiver's own statistics dump, else the service's
        std::string out;    // what reaches the reader of an output that is not full
    } rows[] = {
            {"full pipe, statistics and version", false, true, false, ""},
            {"full stream socket, statistics only", true, true, true, ""},
            {"pipe that takes it all", false, false, false,
             std::string(kFreshStats) + "WEXL version: 1.20\n"},
    };
    setDebugLevel(OrvexaService::kDebugLevelVerbose);
    for (const auto& row : rows) {
        int fds[2];
        ASSERT_EQ(0, row.socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds)
                                : pipe2(fds, O_CLOEXEC))
                << row.name;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        if (row.full) fillUp(fds[1], row.socket);
        const int flags = fcntl(fds[1], F_GETFL);
        mLog.clear();
        std::atomic<bool> done{false};
        std::thread dumper([&] {
            if (row.receiverOnly) {
                mService->receiver().dump(fds[1], Vector<String16>());
            } else {
                Vector<String16> args;
                args.add(String16("--version"));
                mService->dump(fds[1], args);
            }
            done = true;
        });
        const bool finished =
                oxa_test::waitFor([&] { return done.load(); }, std::chrono::milliseconds(10000));
        // A dump stuck in its write is freed by reading, so the test ends either way.
        while (!done) drain(fds[0]);
        dumper.join();
        EXPECT_TRUE(finished) << row.name;
        EXPECT_EQ(flags, fcntl(fds[1], F_GETFL)) << row.name;
        int gaveUp = 0;
        for (const auto& line : serviceLog()) {
            gaveUp += line.rfind(oxa_test::format("dump: gave up writing to fd %d after 2000 ms",
                                                  fds[1]),
                                 0) == 0;
        }
        EXPECT_EQ(row.full ? 1 : 0, gaveUp) << row.name;
        if (!row.full) {
            EXPECT_EQ(row.out, drain(fds[0])) << row.name;
        }
        close(fds[0]);
        close(fds[1]);
    }
}

// The budget covers the whole dump, not each wait: a reader that frees a little room now and
// then, each time well within the budget, still gets the dump's end once the budget is spent.
// The text needs 40 such frees (10 s at this reader's pace) against a budget of 300 ms, so a
// dump that started its budget again at each wait would run on until the reader had it all.
TEST_F(DumpTest, BudgetCoversTheWholeDumpNotEachWait) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    fillUp(fds[1], false);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char chunk[PIPE_BUF];
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (read(fds[0], chunk, sizeof(chunk)) <= 0) break;
        }
    });
    mLog.clear();
    DumpOutput out(fds[1], std::chrono::milliseconds(300));
    EXPECT_FALSE(out.write(std::string(40 * PIPE_BUF, 'x'))) << "the reader got all of it";
    stop = true;
    reader.join();
    close(fds[0]);
    close(fds[1]);
    const auto lines = serviceLog();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(0u,
              lines[0].rfind(
                      oxa_test::format("dump: gave up writing to fd %d after 300 ms", fds[1]), 0))
            << lines[0];
}

// Regression: a dump request without a descriptor reaches dump() with a negative one, which
// poll() ignores, so each such request waited out the whole time budget for a reader that
// cannot exist, holding a binder thread (or, one-way, the queue of events behind it) for 2 s.
// Found by the service fuzzer, whose dump requests slowed to one in two seconds.
TEST_F(DumpTest, RequestWithoutDescriptorFailsAtOnce) {
    setDebugLevel(OrvexaService::kDebugLevelVerbose);
    Parcel data, reply;
    data.writeInt32(1);
    data.writeString16(String16("--version"));
    mLog.clear();
    EXPECT_EQ(NO_ERROR, mService->transact(IBinder::DUMP_TRANSACTION, data, &reply));
    int badDescriptor = 0, gaveUp = 0;
    for (const auto& line : serviceLog()) {
        badDescriptor += line.find("Bad file descriptor") != std::string::npos;
        gaveUp += line.find("gave up") != std::string::npos;
    }
    EXPECT_EQ(1, badDescriptor);
    EXPECT_EQ(0, gaveUp);
}
