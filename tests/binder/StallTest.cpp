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

}  // namespace

TEST(BinderStall, OneCallersStallStallsNobodyElse) {
    const struct {
        const char* what;
        std::function<bool(const sp<IBinder>& echo, const std::string& path, Stall* stall)> stall;
        int blockedWriters;  // server threads that the stall leaves waiting in a pipe's write
    } rows[] = {
            // It held the object's one-way queue: no event was handled behind it.
            {"a one-way dump into a full pipe",
             [](const sp<IBinder>& echo, const std::string&, Stall* stall) {
                 Parcel data;
                 writeDumpRequest(&data, fullPipe(stall));
                 return echo->transact(IBinder::DUMP_TRANSACTION, data, nullptr,
                                       IBinder::FLAG_ONEWAY) == NO_ERROR;
             },
             1},
            // They took every pool thread: pings and calls hung.
            {"20 two-way dumps into full pipes",
             [](const sp<IBinder>&, const std::string& path, Stall* stall) {
                 for (int i = 0; i < kStallers; ++i) {
                     Parcel data;
                     writeDumpRequest(&data, fullPipe(stall));
                     if (!sendRawCall(path, IBinder::DUMP_TRANSACTION, data, stall)) return false;
                 }
                 return true;
             },
             1},  // one process's share of the dump threads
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
        Process server = Process::fork([] { return serveEcho("echo"); });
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
    fclose(f);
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

struct DumpRoom {
    int32_t running = -1;
    int32_t waiting = -1;
    bool operator==(const DumpRoom& o) const {
        return running == o.running && waiting == o.waiting;
    }
};

DumpRoom dumpRoom(const sp<IBinder>& echo) {
    Parcel reply;
    DumpRoom room;
    if (!askEcho(echo, DUMP_ROOM, &reply)) return room;
    room.running = reply.readInt32();
    room.waiting = reply.readInt32();
    return room;
}

// A process of `uid` that sends one two-way dump into a pipe that nobody reads, says "sent",
// then "refused" if the dump is answered with FAILED_TRANSACTION, and holds on until killed.
Process dumperAs(uid_t uid, const std::string& path) {
    return Process::fork([uid, path] {
        if (uid != getuid() && !becomeUidKeepingAccess(uid)) return 9;
        Stall stall;
        Parcel data;
        writeDumpRequest(&data, fullPipe(&stall));
        if (!sendRawCall(path, IBinder::DUMP_TRANSACTION, data, &stall)) return 2;
        printf("sent\n");
        fflush(stdout);
        wire::Header reply;
        Parcel ignored;
        const char* why = nullptr;
        if (wire::receive(stall.fds.back().get(), wire::kReply, &reply, &ignored, &why, true) ==
                    NO_ERROR &&
            reply.status == FAILED_TRANSACTION) {
            printf("refused\n");
            fflush(stdout);
        }
        for (;;) pause();
    });
}

}  // namespace

// The room for dumps at its edges: four threads and eight waiting, of which one uid may hold
// two running and four waiting. Each dump comes from a process of its own, into a pipe that
// nobody reads, so each one that is let in stays; each is sent once the one before has been
// let in or refused. The 7th of one uid and the 13th of all are refused; the 6th and the 12th
// are not.
TEST(BinderStall, RoomForDumpsAtItsEdges) {
    if (geteuid() != 0) GTEST_SKIP() << "dumps of other uids need root";
    const uid_t self = getuid();
    constexpr uid_t kSecond = 54321, kThird = 54322;
    const struct {
        uid_t uid;
        bool refused;
        DumpRoom after;  // the dumps running and waiting once it is let in or refused
    } rows[] = {
            {self, false, {1, 0}},    {self, false, {2, 0}},    {self, false, {2, 1}},
            {self, false, {2, 2}},    {self, false, {2, 3}},    {self, false, {2, 4}},
            {self, true, {2, 4}},  // the uid's share is taken
            {kSecond, false, {3, 4}}, {kSecond, false, {4, 4}}, {kSecond, false, {4, 5}},
            {kSecond, false, {4, 6}}, {kSecond, false, {4, 7}}, {kSecond, false, {4, 8}},
            {kThird, true, {4, 8}},  // every thread runs and every place waits
    };
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    const std::string path = env.binderDir() + "/echo";
    std::vector<Process> dumpers;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
        const auto& row = rows[i];
        dumpers.push_back(dumperAs(row.uid, path));
        Process& dumper = dumpers.back();
        ASSERT_TRUE(waitFor([&] {
            return dumper.out().rfind("sent\n", 0) == 0 || !dumper.running();
        })) << "dump "
            << i + 1;
        ASSERT_TRUE(dumper.running()) << "dump " << i + 1 << ": exit " << dumper.exitCode();
        if (row.refused) {
            EXPECT_TRUE(waitFor([&] { return dumper.out() == "sent\nrefused\n"; },
                                std::chrono::milliseconds(kHangMs)))
                    << "dump " << i + 1 << " was not refused\n"
                    << server.err();
        } else {
            EXPECT_TRUE(waitFor([&] { return dumpRoom(echo) == row.after; },
                                std::chrono::milliseconds(kHangMs)))
                    << "dump " << i + 1 << " was not let in: " << dumper.out();
        }
        const DumpRoom room = dumpRoom(echo);
        EXPECT_TRUE(room == row.after) << "dump " << i + 1 << ": " << room.running << " running, "
                                       << room.waiting << " waiting";
    }
    for (size_t i = 0; i < dumpers.size(); ++i) {
        EXPECT_EQ(rows[i].refused, dumpers[i].out() == "sent\nrefused\n") << "dump " << i + 1;
    }
    EXPECT_TRUE(server.running());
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
    const size_t dumps = 2 * wire::kOnewaySpace / wire::chargeFor(data.dataSize(), 1);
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
