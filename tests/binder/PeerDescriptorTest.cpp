// Peers that go after the server's descriptors: each greedy peer takes what it can, and the
// server, under a lowered descriptor limit, must still serve another process in full (a ping,
// a dump, a descriptor the server makes for it, an event) and keep descriptors for its own
// files. The limit is RLIMIT_NOFILE 256 in the server's child, so each greedy peer reaches it
// at once.
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

#include "EchoService.h"
#include "PeerLimits.h"
#include "Process.h"
#include "RawPeer.h"
#include "TestEnv.h"

using namespace android;
using namespace oxa_test;
using android::base::unique_fd;

namespace {

constexpr size_t kServerDescriptorLimit = 256;
const size_t kReserve = PeerLimits::forTableSize(kServerDescriptorLimit).reserve;
constexpr int32_t kVictim = 77;
constexpr int kCannotChangeUid = 9;

// The echo server under the lowered limit.
Process limitedServer(const std::function<void()>& beforeServing = nullptr,
                      size_t tableSize = kServerDescriptorLimit) {
    return Process::fork([beforeServing, tableSize] {
        if (!oxa_test::setDescriptorLimit(tableSize)) return 4;
        if (beforeServing) beforeServing();
        return serveEcho("echo");
    });
}

// Another uid, which a child becomes still reaching the test's owner-only directory.
constexpr uid_t kOtherUid = 54321;

// Stops the object's one-way queue, then sends one-way calls with 20 descriptors each for as
// long as they are taken: each waits in the queue with its descriptors.
int onewayLoadedWithDescriptors() {
    sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
    if (echo == nullptr) return 2;
    Parcel hold;
    writeEchoToken(&hold);
    if (echo->transact(HOLD, hold, nullptr, IBinder::FLAG_ONEWAY) != NO_ERROR) return 3;
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int i = 0; i < 400; ++i) {
        Parcel data;
        writeEchoToken(&data);
        data.writeInt32(1);
        data.writeInt32(i);
        for (int k = 0; k < 20; ++k) data.writeFileDescriptor(fd);
        if (echo->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY) != NO_ERROR) break;
    }
    return holdForever();
}

// In a child of its own, so that nothing here can hang the test: what another process must
// still get. Its exit code says what failed.
Process victim() {
    return Process::fork([] {
        sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
        if (echo == nullptr) return 2;
        if (echo->pingBinder() != NO_ERROR) return 3;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return 10;
        unique_fd readEnd(fds[0]);
        {
            unique_fd writeEnd(fds[1]);
            if (echo->dump(writeEnd.get(), Vector<String16>()) != NO_ERROR) return 4;
        }
        char text[16] = {};
        if (read(readEnd.get(), text, sizeof(text) - 1) <= 0 || strcmp(text, "args=0\n") != 0) {
            return 5;
        }
        // The server opens a pipe of its own for this one.
        Parcel data, reply;
        writeEchoToken(&data);
        if (echo->transact(PIPE_FD, data, &reply) != NO_ERROR) return 6;
        const int fd = reply.readFileDescriptor();
        char hello[6] = {};
        if (fd < 0 || read(fd, hello, 5) != 5 || strcmp(hello, "hello") != 0) return 7;
        Parcel event;
        writeEchoToken(&event);
        event.writeInt32(kVictim);
        event.writeInt32(0);
        if (echo->transact(RECORD, event, nullptr, IBinder::FLAG_ONEWAY) != NO_ERROR) return 8;
        return 0;
    });
}

bool recorded(const sp<IBinder>& echo, int32_t sender) {
    std::vector<Record> records;
    bool overlapped;
    if (!readRecords(echo, &records, &overlapped)) return false;
    for (const Record& r : records) {
        if (r.sender == sender) return true;
    }
    return false;
}

}  // namespace

TEST(PeerDescriptors, GreedyPeerLeavesEnoughForAnotherProcess) {
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        int processes;
        bool needsRoot;
        std::function<int(const std::string& path)> greedy;
    } rows[] = {
            // A uid's connections were bounded only by the descriptor limit: past it, nobody
            // else was accepted.
            {"one process holding 300 connections", 1, false,
             [](const std::string& path) { return holdConnections(path, 300); }},
            {"ten processes of another uid holding 30 connections each", 10, true,
             [](const std::string& path) {
                 return becomeUidKeepingAccess(kOtherUid) ? holdConnections(path, 30)
                                                          : kCannotChangeUid;
             }},
            // A descriptor cost 8 bytes of the one-way space, so the space held more of them
            // than the whole table.
            {"one-way calls with 20 descriptors each, queued behind a held call", 1, false,
             [](const std::string&) { return onewayLoadedWithDescriptors(); }},
    };
    for (const auto& row : rows) {
        if (row.needsRoot && !root) {
            printf("skipped without root: %s\n", row.what);
            continue;
        }
        TestEnv env;
        const std::string path = env.binderDir() + "/echo";
        Process server = limitedServer();
        sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
        ASSERT_NE(nullptr, echo) << row.what << "\n" << server.err();

        std::vector<Process> greedy;
        greedy.reserve(size_t(row.processes));
        for (int i = 0; i < row.processes; ++i) {
            greedy.push_back(Process::fork([&] { return row.greedy(path); }));
        }
        bool inPlace = true;
        for (Process& g : greedy) {
            EXPECT_TRUE(waitFor([&] { return g.out() == "ready\n" || !g.running(); },
                                std::chrono::milliseconds(20000)))
                    << row.what;
            inPlace = inPlace && g.running();
        }
        if (!inPlace && greedy.front().exitCode() == kCannotChangeUid) {
            printf("skipped, no other uid to be here: %s\n", row.what);
            continue;
        }
        ASSERT_TRUE(inPlace) << row.what << ": a greedy peer exited";

        // What the greedy peer holds never reaches into the process's reserve.
        EXPECT_LE(openDescriptors(server.pid()), kServerDescriptorLimit - kReserve) << row.what;
        Process other = victim();
        if (!other.wait(std::chrono::milliseconds(30000))) {
            ADD_FAILURE() << row.what << ": the other process is still waiting\n" << server.err();
            continue;
        }
        EXPECT_EQ(0, other.exitCode()) << row.what << "\n" << other.err() << server.err();
        Parcel release, ignored;
        writeEchoToken(&release);
        EXPECT_EQ(NO_ERROR, echo->transact(RELEASE, release, &ignored)) << row.what;
        EXPECT_TRUE(
                waitFor([&] { return recorded(echo, kVictim); }, std::chrono::milliseconds(10000)))
                << row.what << ": the other process's event";
        EXPECT_TRUE(server.running()) << row.what;
    }
}

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A server whose own files take every descriptor it has, `rounds` times over, and give them
// back each time; each time a client connects meanwhile and must be served once they are back.
void acceptResumesAfterEachPause(int rounds) {
    TestEnv env;
    Gate start;
    // Files, not gates: waiting on a gate's pipe would free a descriptor before the wait.
    const std::string fill = env.device("fill-");
    const std::string giveBack = env.device("give-back-");
    Process server = limitedServer([&] {
        std::thread([&, rounds] {
            start.pass();
            auto await = [](const std::string& path) {
                struct stat st;
                while (stat(path.c_str(), &st) != 0) usleep(10 * 1000);
            };
            for (int round = 0; round < rounds; ++round) {
                await(fill + std::to_string(round));
                std::vector<unique_fd> taken;
                for (;;) {
                    unique_fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
                    if (!fd.ok()) break;
                    taken.push_back(std::move(fd));
                }
                printf(errno == EMFILE ? "full %d\n" : "not full %d: %s\n", round, strerror(errno));
                (void)fflush(stdout);
                await(giveBack + std::to_string(round));
            }
        }).detach();
    });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    // Answered only once the server has accepted the connections made so far: none of them
    // may meet the full table.
    ASSERT_EQ(NO_ERROR, echo->pingBinder());
    start.open();
    for (int round = 0; round < rounds; ++round) {
        const std::string r = std::to_string(round);
        env.writeFile("fill-" + r, "");
        ASSERT_TRUE(
                waitFor([&] { return server.out().find("full " + r + "\n") != std::string::npos; },
                        std::chrono::milliseconds(10000)))
                << "round " << round << ": " << server.out() << server.err();
        const unique_fd conn = rawConnect(env.binderDir() + "/echo");
        ASSERT_TRUE(conn.ok()) << "round " << round;
        // Only so that the server has met the full table before it empties, not a check: it
        // says so at most once a second, and tries again every tenth of one while it may.
        waitFor([&] { return occurrences(server.err(), "Too many open files") > size_t(round); },
                std::chrono::milliseconds(5000));
        env.writeFile("give-back-" + r, "");
        EXPECT_TRUE(pingAnsweredWithin(env.binderDir() + "/echo", 10000))
                << "round " << round << "\n"
                << server.err();
    }
    EXPECT_TRUE(server.running());
}

}  // namespace

// Accepting stopped when the process ran out of descriptors and started again only when a
// connection closed: descriptors that the process's own files gave back left every new
// client waiting.
TEST(PeerDescriptors, AcceptResumesWhenTheProcesssOwnFilesGiveDescriptorsBack) {
#ifdef OXA_TYPE_CHECK_NEEDS_DESCRIPTORS
    GTEST_SKIP() << "the server's own table is filled here, and UBSan's type check then fails "
                    "for want of a descriptor; the other presets run this test";
#endif
    acceptResumesAfterEachPause(1);
}

// The timer that ends a pause fires once; were it not watched again after that, the pause after
// the next time the process ran out of descriptors would never end.
TEST(PeerDescriptors, AcceptResumesAfterEveryPauseNotOnlyTheFirst) {
#ifdef OXA_TYPE_CHECK_NEEDS_DESCRIPTORS
    GTEST_SKIP() << "the server's own table is filled here, and UBSan's type check then fails "
                    "for want of a descriptor; the other presets run this test";
#endif
    acceptResumesAfterEachPause(3);
}

namespace {

// Sends a one-way RECORD call that brings `descriptors` duplicates of `fd`, trying it again
// while it is refused.
bool sendRecordWith(const sp<IBinder>& echo, int32_t sequence, int fd, size_t descriptors) {
    status_t err;
    auto send = [&] {
        Parcel data;
        writeEchoToken(&data);
        data.writeInt32(0);
        data.writeInt32(sequence);
        for (size_t k = 0; k < descriptors; ++k) data.writeDupFileDescriptor(fd);
        err = echo->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY);
        return err != FAILED_TRANSACTION;
    };
    return (send() || waitFor(send)) && err == NO_ERROR;
}

// How many of the descriptors of `pid` are of the same pipe as `fd` of this process.
size_t pipeEndsHeld(pid_t pid, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    const std::string pipe = "pipe:[" + std::to_string(st.st_ino) + "]";
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d)) {
            char target[64];
            const ssize_t len = readlink((dir + e->d_name).c_str(), target, sizeof(target));
            n += len > 0 && pipe.compare(0, std::string::npos, target, size_t(len)) == 0;
        }
        closedir(d);
    }
    return n;
}

bool holdQueue(const sp<IBinder>& echo) {
    Parcel hold;
    writeEchoToken(&hold);
    return echo->transact(HOLD, hold, nullptr, IBinder::FLAG_ONEWAY) == NO_ERROR;
}

}  // namespace

// The server reads a connection's messages in bursts, each charged for the descriptors it
// brings before it is taken. Each message must keep its own descriptors and the calls their
// order; and every charge must go back once its call has run, or the peer's share would shrink
// with every burst until calls whose descriptors fit the whole share were no longer all taken
// in at once. The table is large enough for a share of several hundred.
TEST(PeerDescriptors, BurstsKeepOrderAndGiveTheirDescriptorsBack) {
    constexpr size_t kTableSize = 8192;
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kTableSize) {
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << kTableSize;
    }
    TestEnv env;
    Process server = limitedServer(nullptr, kTableSize);
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    int pipeFds[2];
    ASSERT_EQ(0, pipe2(pipeFds, O_CLOEXEC));
    unique_fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

    constexpr int kRounds = 6;
    constexpr int kCalls = 300;
    int32_t sent = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Held, the queue lets the calls pile up in the socket and be read many at a time;
        // every third brings a descriptor, so the bursts mix both kinds.
        ASSERT_TRUE(holdQueue(echo)) << "round " << round;
        for (int i = 0; i < kCalls; ++i, ++sent) {
            ASSERT_TRUE(sendRecordWith(echo, sent, writeEnd.get(), sent % 3 == 0 ? 1 : 0))
                    << "round " << round << ", call " << sent;
        }
        ASSERT_TRUE(releaseHold(echo)) << "round " << round;
        std::vector<Record> records;
        bool overlapped;
        ASSERT_TRUE(waitForRecords(echo, size_t(sent), &records, &overlapped))
                << "round " << round << ": " << records.size() << " of " << sent << " ran";
        ASSERT_EQ(size_t(sent), records.size()) << "round " << round;
        for (size_t i = 0; i < records.size(); ++i) {
            ASSERT_EQ(int32_t(i), records[i].sequence) << "round " << round;
        }
        EXPECT_FALSE(overlapped) << "round " << round;
    }

    // Calls that together bring nearly the peer's whole share, all waiting at once.
    const size_t share = PeerLimits::forTableSize(kTableSize).descriptorsPerPid;
    constexpr size_t kPerCall = 100;
    const size_t calls = share / kPerCall - 1;
    // The last call of the rounds gives its descriptor back just after it is recorded.
    ASSERT_TRUE(waitFor([&] { return pipeEndsHeld(server.pid(), writeEnd.get()) == 0; }))
            << "the server kept descriptors of calls that ran";
    ASSERT_TRUE(holdQueue(echo));
    for (size_t i = 0; i < calls; ++i, ++sent) {
        ASSERT_TRUE(sendRecordWith(echo, sent, writeEnd.get(), kPerCall)) << "call " << i;
    }
    EXPECT_TRUE(
            waitFor([&] { return pipeEndsHeld(server.pid(), writeEnd.get()) == calls * kPerCall; },
                    std::chrono::milliseconds(20000)))
            << "the server took in " << pipeEndsHeld(server.pid(), writeEnd.get()) << " of the "
            << calls * kPerCall << " descriptors that its peer's share of " << share << " holds";
    ASSERT_TRUE(releaseHold(echo));
    EXPECT_TRUE(waitFor([&] { return pipeEndsHeld(server.pid(), writeEnd.get()) == 0; }))
            << "the server kept descriptors of calls that ran";
    server.stop();
}
