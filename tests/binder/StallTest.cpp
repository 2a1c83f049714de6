// A caller that stalls its own call must stall nothing else: while dumps block on pipes that
// nobody reads and callers leave their replies unread, events go on being handled and other
// calls answered.
#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "EchoService.h"
#include "PeerLimits.h"
#include "Process.h"
#include "RawPeer.h"
#include "Stalls.h"
#include "TestEnv.h"
#include "Wire.h"

using namespace android;
using namespace oxa_test;

namespace {

constexpr int kStallers = 20;
// Longer than any answer takes on a loaded machine under a sanitizer or an emulator.
constexpr int kHangMs = 30000;

// In a child of its own, so that nothing here can hang the test: one-way events are handled,
// and a ping and a two-way call answered. Its exit code says which failed.
Process probe() {
    return Process::fork([] {
        sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
        if (echo == nullptr) return 2;
        if (echo->pingBinder() != NO_ERROR) return 3;
        constexpr int kEvents = 50;
        for (int i = 0; i < kEvents; ++i) {
            Parcel data;
            writeEchoToken(&data);
            data.writeInt32(7);
            data.writeInt32(i);
            if (echo->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY) != NO_ERROR) return 4;
        }
        std::vector<Record> records;
        bool overlapped;
        if (!waitFor([&] {
                return readRecords(echo, &records, &overlapped) && records.size() >= kEvents;
            })) {
            return 5;
        }
        Parcel data, reply;
        writeEchoToken(&data);
        return echo->transact(WHO, data, &reply) == NO_ERROR ? 0 : 6;
    });
}

using StallFn = std::function<bool(const sp<IBinder>& echo, const std::string& path, Stall* stall)>;

// One one-way request of `code` (a dump or a shell command) into a full pipe.
StallFn onewayIntoFullPipe(uint32_t code) {
    return [code](const sp<IBinder>& echo, const std::string&, Stall* stall) {
        Parcel data;
        writeRequestInto(code, &data, fullPipe(stall));
        return echo->transact(code, data, nullptr, IBinder::FLAG_ONEWAY) == NO_ERROR;
    };
}

// `count` two-way requests of `code` into full pipes, each on a connection of its own.
StallFn twowayIntoFullPipes(uint32_t code, int count) {
    return [code, count](const sp<IBinder>&, const std::string& path, Stall* stall) {
        for (int i = 0; i < count; ++i) {
            Parcel data;
            writeRequestInto(code, &data, fullPipe(stall));
            if (!sendRawCall(path, code, data, stall)) return false;
        }
        return true;
    };
}

}  // namespace

TEST(BinderStall, OneCallersStallStallsNobodyElse) {
    // More than the pool has threads.
    constexpr int kShellCommands = 24;
    const struct {
        const char* what;
        StallFn stall;
        int blockedWriters;  // server threads that the stall leaves waiting in a pipe's write
    } rows[] = {
            // It held the object's one-way queue: no event was handled behind it.
            {"a one-way dump into a full pipe", onewayIntoFullPipe(IBinder::DUMP_TRANSACTION), 1},
            // They took every pool thread: pings and calls hung.
            {"20 two-way dumps into full pipes",
             twowayIntoFullPipes(IBinder::DUMP_TRANSACTION, kStallers),
             1},  // one process's share of the dump threads
            // It joined the object's one-way queue, and its writes into the unread pipe held the
            // queue: every caller's events waited behind it.
            {"a one-way shell command into a full pipe",
             onewayIntoFullPipe(IBinder::SHELL_COMMAND_TRANSACTION), 1},
            // They had no share and ran on the pool: every pool thread waited in a write, and
            // pings and events with them.
            {"24 two-way shell commands into full pipes",
             twowayIntoFullPipes(IBinder::SHELL_COMMAND_TRANSACTION, kShellCommands),
             1},  // one process's share of the shell-command threads
            // Each held a pool thread while its reply waited for room.
            {"20 callers that never read their replies",
             [](const sp<IBinder>&, const std::string& path, Stall* stall) {
                 for (int i = 0; i < kStallers; ++i) {
                     if (!pipelinePings(path, stall)) return false;
                 }
                 return true;
             },
             0},
    };
    for (const auto& row : rows) {
        TestEnv env;
        Process server = Process::fork([] { return serveEchoWithShellCommand("echo"); });
        sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
        ASSERT_NE(nullptr, echo) << row.what << ": " << server.err();
        const std::string path = env.binderDir() + "/echo";
        Stall stall;
        ASSERT_TRUE(row.stall(echo, path, &stall)) << row.what << ": " << strerror(errno);
        // The stalled calls have reached the server and are stuck there.
        EXPECT_TRUE(waitFor([&] {
            return threadsWaitingIn(server.pid(), "pipe_write") >= row.blockedWriters;
        })) << row.what;
        // The stall lasts until the test lets go of it, so the bounds only catch a hang; that
        // the answers came during the stall is checked after them.
        EXPECT_TRUE(pingAnsweredWithin(path, kHangMs)) << row.what;

        Process check = probe();
        EXPECT_TRUE(check.wait(std::chrono::milliseconds(kHangMs)))
                << row.what << ": events and calls still wait\n"
                << server.err();
        EXPECT_EQ(0, check.exitCode()) << row.what << "\n" << server.err();
        EXPECT_GE(threadsWaitingIn(server.pid(), "pipe_write"), row.blockedWriters)
                << row.what << ": the stall ended before the others were served";
        EXPECT_TRUE(server.running()) << row.what;
    }
}

namespace {

// The CPU time that `pid` has used so far, in clock ticks; -1 when it cannot be read.
long cpuTicks(pid_t pid) {
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (f == nullptr) return -1;
    char line[1024];
    const bool read = fgets(line, sizeof(line), f) != nullptr;
    (void)fclose(f);
    // After the command's closing parenthesis: state, then 10 fields, then utime and stime.
    const char* rest = read ? strrchr(line, ')') : nullptr;
    long utime, stime;
    if (rest == nullptr || sscanf(rest + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                                  &utime, &stime) != 2) {
        return -1;
    }
    return utime + stime;
}

}  // namespace

// A caller that pipelines calls and reads none of their replies for a while costs the server
// nothing meanwhile, and gets every reply once it reads. Guards a server that replies ahead of
// its caller's reads until a reply waits for room and then watches that connection for calls,
// not for room: its thread spins on the calls behind the reply. And one that never reads again
// a connection whose caller has read.
TEST(BinderStall, PipelinedCallsGetEveryReplyOnceReadAndCostNothingMeanwhile) {
    constexpr int kCalls = 50;
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    const android::base::unique_fd conn = rawConnect(env.binderDir() + "/echo");
    ASSERT_TRUE(conn.ok());
    wire::Header call = {};
    call.type = wire::kTransaction;
    call.code = IBinder::PING_TRANSACTION;
    const Parcel empty;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(NO_ERROR, wire::send(conn.get(), call, empty, kHangMs)) << "call " << i;
    }
    // The first reply is out once the server has taken a call; then it waits for the caller.
    struct pollfd p = {conn.get(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, kHangMs)) << server.err();

    const long before = cpuTicks(server.pid());
    const auto start = std::chrono::steady_clock::now();
    usleep(1000 * 1000);  // the stall that is measured, not a wait for anything
    const long used = cpuTicks(server.pid()) - before;
    const double wallTicks =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
            double(sysconf(_SC_CLK_TCK));
    ASSERT_GE(before, 0);
    EXPECT_LT(double(used), wallTicks / 3) << "the server spun while the caller did not read";

    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(1, poll(&p, 1, kHangMs)) << "reply " << i << " never came\n" << server.err();
        wire::Header reply;
        Parcel data;
        const char* why = nullptr;
        ASSERT_EQ(NO_ERROR, wire::receive(conn.get(), wire::kReply, &reply, &data, &why))
                << "reply " << i << ": " << (why != nullptr ? why : "");
        EXPECT_EQ(NO_ERROR, reply.status) << "reply " << i;
    }
    EXPECT_TRUE(server.running());
}

// One process may run one dump and have one waiting: a third two-way dump of the same caller,
// while the first two stall on pipes nobody reads, is refused at once with FAILED_TRANSACTION,
// whichever of the three the server took last.
TEST(BinderStall, DumpOverTheCallersShareIsRefusedWithAReply) {
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    const std::string path = env.binderDir() + "/echo";
    Stall stall;
    std::vector<int> connections;
    for (int i = 0; i < 3; ++i) {
        Parcel data;
        writeDumpRequest(&data, fullPipe(&stall));
        ASSERT_TRUE(sendRawCall(path, IBinder::DUMP_TRANSACTION, data, &stall)) << strerror(errno);
        connections.push_back(stall.fds.back().get());
    }
    // The refusal is the only reply that can come while the other two stall.
    std::vector<struct pollfd> polled;
    polled.reserve(connections.size());
    for (int fd : connections) polled.push_back({fd, POLLIN, 0});
    ASSERT_EQ(1, poll(polled.data(), polled.size(), kHangMs)) << server.err();
    for (const struct pollfd& p : polled) {
        if (!(p.revents & POLLIN)) continue;
        wire::Header reply;
        Parcel data;
        const char* why = nullptr;
        ASSERT_EQ(NO_ERROR, wire::receive(p.fd, wire::kReply, &reply, &data, &why)) << why;
        EXPECT_EQ(FAILED_TRANSACTION, reply.status);
    }
    EXPECT_TRUE(server.running());
}

namespace {

struct Room {
    int32_t running = -1;
    int32_t waiting = -1;
    bool operator==(const Room& o) const { return running == o.running && waiting == o.waiting; }
};

// What the server's executor of dumps (DUMP_ROOM) or of shell commands (SHELL_ROOM) runs
// and has waiting now.
Room roomOf(const sp<IBinder>& echo, uint32_t roomCode) {
    Parcel reply;
    Room room;
    if (!askEcho(echo, roomCode, &reply)) return room;
    room.running = reply.readInt32();
    room.waiting = reply.readInt32();
    return room;
}

// A process of `uid` that sends one two-way request of `code` into a pipe that nobody reads,
// says "sent", then "refused" if it is answered with FAILED_TRANSACTION, and holds on until
// killed.
Process callerAs(uid_t uid, const std::string& path, uint32_t code) {
    return Process::fork([uid, path, code] {
        if (uid != getuid() && !becomeUidKeepingAccess(uid)) return 9;
        Stall stall;
        Parcel data;
        writeRequestInto(code, &data, fullPipe(&stall));
        if (!sendRawCall(path, code, data, &stall)) return 2;
        printf("sent\n");
        (void)fflush(stdout);
        wire::Header reply;
        Parcel ignored;
        const char* why = nullptr;
        if (wire::receive(stall.fds.back().get(), wire::kReply, &reply, &ignored, &why, true) ==
                    NO_ERROR &&
            reply.status == FAILED_TRANSACTION) {
            printf("refused\n");
            (void)fflush(stdout);
        }
        for (;;) pause();
    });
}

}  // namespace

// The room for dumps, and the same for shell commands, at its edges: six threads and eight
// waiting, of which one uid may hold two running and four waiting, and the last three threads
// and the last four places go only to a uid that holds none of them. Each call comes from a
// process of its own, into a pipe that nobody reads, so each one that is let in stays; each is
// sent once the one before has been let in or refused. Four uids that hold all they may leave
// a fifth a thread at once; only a sixth is refused. Before the kept room, two uids took every
// thread and place, and the calls of a third were refused. Before shell commands had room of
// their own, they ran on the pool, however many came.
TEST(BinderStall, RoomForDumpsAndShellCommandsAtItsEdges) {
    if (geteuid() != 0) GTEST_SKIP() << "calls of other uids need root";
    const uid_t self = getuid();
    constexpr uid_t k2 = 54321, k3 = 54322, k4 = 54323, k5 = 54324, k6 = 54325;
    const struct {
        uid_t uid;
        bool refused;
        Room after;  // the calls running and waiting once it is let in or refused
        const char* why;
    } rows[] = {
            {self, false, {1, 0}, "runs"},
            {self, false, {2, 0}, "runs: the uid's second"},
            {self, false, {2, 1}, "waits: the uid runs its share"},
            {self, false, {2, 2}, "waits"},
            {self, false, {2, 3}, "waits"},
            {self, false, {2, 4}, "waits: the uid's fourth, in the last place beside the kept"},
            {self, true, {2, 4}, "refused: the uid's share is taken"},
            {k2, false, {3, 4}, "runs"},
            {k2, false, {3, 5}, "waits: the uid runs one, and only kept threads are left"},
            {k2, true, {3, 5}, "refused: the uid has one waiting, and only kept places are left"},
            {k3, false, {4, 5}, "runs on a kept thread"},
            {k3, false, {4, 6}, "waits in a kept place"},
            {k3, true, {4, 6}, "refused"},
            {k4, false, {5, 6}, "runs on a kept thread"},
            {k4, false, {5, 7}, "waits in a kept place"},
            {k4, true, {5, 7}, "refused"},
            {k5, false, {6, 7}, "runs at once: a fifth uid, though four hold all they may"},
            {k5, false, {6, 8}, "waits in the last place"},
            {k6, true, {6, 8}, "refused: every thread runs and every place waits"},
    };
    const struct {
        const char* what;
        uint32_t code;
        uint32_t roomCode;
    } kinds[] = {
            {"dump", IBinder::DUMP_TRANSACTION, DUMP_ROOM},
            {"shell command", IBinder::SHELL_COMMAND_TRANSACTION, SHELL_ROOM},
    };
    for (const auto& kind : kinds) {
        TestEnv env;
        Process server = Process::fork([] { return serveEchoWithShellCommand("echo"); });
        sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
        ASSERT_NE(nullptr, echo) << kind.what << ": " << server.err();
        const std::string path = env.binderDir() + "/echo";
        std::vector<Process> callers;
        for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
            const auto& row = rows[i];
            callers.push_back(callerAs(row.uid, path, kind.code));
            Process& caller = callers.back();
            ASSERT_TRUE(waitFor([&] {
                return caller.out().rfind("sent\n", 0) == 0 || !caller.running();
            })) << kind.what
                << " " << i + 1 << ", " << row.why;
            ASSERT_TRUE(caller.running())
                    << kind.what << " " << i + 1 << ": exit " << caller.exitCode();
            if (row.refused) {
                EXPECT_TRUE(waitFor([&] { return caller.out() == "sent\nrefused\n"; },
                                    std::chrono::milliseconds(kHangMs)))
                        << kind.what << " " << i + 1 << " was not refused: " << row.why << "\n"
                        << server.err();
            } else {
                EXPECT_TRUE(waitFor([&] { return roomOf(echo, kind.roomCode) == row.after; },
                                    std::chrono::milliseconds(kHangMs)))
                        << kind.what << " " << i + 1 << " was not let in (" << row.why
                        << "): " << caller.out();
            }
            const Room room = roomOf(echo, kind.roomCode);
            EXPECT_TRUE(room == row.after)
                    << kind.what << " " << i + 1 << " (" << row.why << "): " << room.running
                    << " running, " << room.waiting << " waiting";
        }
        for (size_t i = 0; i < callers.size(); ++i) {
            EXPECT_EQ(rows[i].refused, callers[i].out() == "sent\nrefused\n")
                    << kind.what << " " << i + 1;
        }
        EXPECT_TRUE(server.running()) << kind.what;
    }
}

// A one-way dump gives its charge of the one-way space back at once: after more one-way dumps
// than the whole space could hold charges of, events are still taken.
TEST(BinderStall, OneWayDumpsGiveTheirSpaceBack) {
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    const android::base::unique_fd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
    Parcel data;
    writeDumpRequest(&data, null.get());
    const size_t dumps = 2 * peerlimits::kOnewaySpace / wire::chargeFor(data.dataSize(), 1);
    for (size_t sent = 0, full = 0; sent < dumps;) {
        const status_t err =
                echo->transact(IBinder::DUMP_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY);
        if (err == NO_ERROR) {
            ++sent;
            full = 0;
            continue;
        }
        // A full socket: the server is still at the earlier ones.
        ASSERT_EQ(FAILED_TRANSACTION, err);
        ASSERT_LT(++full, 30000u) << "the server stopped taking calls after " << sent;
        usleep(1000);
    }
    Process check = probe();
    EXPECT_TRUE(check.wait(std::chrono::milliseconds(kHangMs)))
            << "events still wait after " << dumps << " one-way dumps\n"
            << server.err();
    EXPECT_EQ(0, check.exitCode()) << server.err();
}

// A one-way call whose descriptors do not fit its sender's share waits in its socket until a
// call gives descriptors back. Guards a server that never looked at that connection again when
// they came back: the held-back calls, and every event behind them on that connection, were
// lost for good. Each call here brings more than half of the share, so the second waits until
// the first has run, and so on; an event with no descriptors comes last.
TEST(BinderStall, OneWayCallsHeldBackForDescriptorsRunOnceTheyComeBack) {
    constexpr size_t kTableSize = 256;
    constexpr int32_t kCalls = 4;
    const size_t perCall = PeerLimits::forTableSize(kTableSize).descriptorsPerPid / 2 + 1;
    TestEnv env;
    Process server = Process::fork(
            [] { return oxa_test::setDescriptorLimit(kTableSize) ? serveEcho("echo") : 4; });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    const android::base::unique_fd readEnd(fds[0]), writeEnd(fds[1]);

    // Held, the queue keeps the first call and its descriptors, so the next is held back.
    Parcel hold;
    writeEchoToken(&hold);
    ASSERT_EQ(NO_ERROR, echo->transact(HOLD, hold, nullptr, IBinder::FLAG_ONEWAY));
    for (int32_t i = 0; i <= kCalls; ++i) {
        Parcel data;
        writeEchoToken(&data);
        data.writeInt32(0);
        data.writeInt32(i);
        for (size_t k = 0; i < kCalls && k < perCall; ++k) {
            data.writeDupFileDescriptor(writeEnd.get());
        }
        ASSERT_EQ(NO_ERROR, echo->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY))
                << "call " << i;
    }
    ASSERT_TRUE(waitFor([&] {
        return server.err().find("Holding back a one-way call") != std::string::npos;
    })) << "no call was held back\n"
        << server.err();
    ASSERT_TRUE(releaseHold(echo));
    std::vector<Record> records;
    bool overlapped;
    EXPECT_TRUE(waitForRecords(echo, kCalls + 1, &records, &overlapped))
            << records.size() << " of " << kCalls + 1 << " calls ran\n"
            << server.err();
    ASSERT_EQ(size_t(kCalls + 1), records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(int32_t(i), records[i].sequence) << "record " << i;
    }
    EXPECT_TRUE(server.running());
}

// A call too large for its record brings its payload in a file, a descriptor taken from its
// sender's share while the message is read and given back once the payload is in. Guards a
// server that kept it for as long as the call waited: a peer's queued large calls then held
// its whole share, and its next call with one descriptor was held back behind them.
TEST(BinderStall, LargeCallsGiveTheirPayloadsDescriptorBack) {
    constexpr size_t kTableSize = 256;
    const size_t share = PeerLimits::forTableSize(kTableSize).descriptorsPerPid;
    ASSERT_LT(share * (wire::kInlineLimit + 64), peerlimits::kOnewaySpace)
            << "they must fit the space";
    TestEnv env;
    Process server = Process::fork(
            [] { return oxa_test::setDescriptorLimit(kTableSize) ? serveEcho("echo") : 4; });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    const android::base::unique_fd readEnd(fds[0]), writeEnd(fds[1]);

    Parcel hold;
    writeEchoToken(&hold);
    ASSERT_EQ(NO_ERROR, echo->transact(HOLD, hold, nullptr, IBinder::FLAG_ONEWAY));
    const std::vector<uint8_t> padding(wire::kInlineLimit, 0x5a);
    const int32_t calls = int32_t(share) + 1;
    for (int32_t i = 0; i < calls; ++i) {
        Parcel data;
        writeEchoToken(&data);
        data.writeInt32(0);
        data.writeInt32(i);
        if (i + 1 < calls) {
            ASSERT_EQ(NO_ERROR, data.write(padding.data(), padding.size()));
        } else {
            data.writeDupFileDescriptor(writeEnd.get());
        }
        ASSERT_EQ(NO_ERROR, echo->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY))
                << "call " << i;
    }
    ASSERT_TRUE(releaseHold(echo));
    std::vector<Record> records;
    bool overlapped;
    EXPECT_TRUE(waitForRecords(echo, size_t(calls), &records, &overlapped))
            << records.size() << " of " << calls << " calls ran\n"
            << server.err();
    EXPECT_EQ(std::string::npos, server.err().find("Holding back a one-way call"))
            << "the large calls held their sender's descriptors\n"
            << server.err();
}
