// Transactions between real processes: a forked server process serves the echo service and
// this process calls it through the service directory.
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EchoService.h"
#include "ProcFiles.h"
#include "Process.h"
#include "RawPeer.h"
#include "TestEnv.h"
#include "Wire.h"

using namespace android;
using namespace oxa_test;

namespace {

class EchoServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }

    void startServer(size_t maxThreads = 15) {
        mServer = Process::fork([maxThreads] { return serveEcho("echo", maxThreads); });
        mEcho = waitForService("echo", [this] { return mServer.running(); });
        ASSERT_NE(nullptr, mEcho) << "the server did not come up: " << mServer.err();
    }

    // The whole text a pipe delivers until every writer closed it.
    static std::string readToEnd(int fd) {
        std::string text;
        for (;;) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) return text + "<timed out>";
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) return text;
            text.append(buf, size_t(n));
        }
    }

    int32_t parked() {
        Parcel data, reply;
        writeEchoToken(&data);
        if (mEcho->transact(PARKED, data, &reply) != NO_ERROR) return -1;
        return reply.readInt32();
    }

    TestEnv mEnv;
    Process mServer;
    sp<IBinder> mEcho;
};

status_t sendRecord(const sp<IBinder>& binder, int32_t sender, int32_t sequence) {
    Parcel data;
    writeEchoToken(&data);
    data.writeInt32(sender);
    data.writeInt32(sequence);
    return binder->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY);
}

}  // namespace

TEST_F(EchoServerTest, TwoWayValuesTravelBothWays) {
    const struct {
        int32_t i32;
        int64_t i64;
        float f;
        const char16_t* s;
    } rows[] = {
            {0, 0, 0.0f, u""},
            {-7, INT64_MIN, 1.2f, u"com.game"},
            {INT32_MAX, 0x123456789LL, -2.5f, u"\u00e9t\u00e9 \U0001F600"},
    };
    for (const auto& row : rows) {
        Parcel data, reply;
        writeEchoToken(&data);
        data.writeInt32(row.i32);
        data.writeInt64(row.i64);
        data.writeFloat(row.f);
        data.writeString16(String16(row.s));
        ASSERT_EQ(NO_ERROR, mEcho->transact(ECHO, data, &reply)) << row.i32;
        EXPECT_EQ(0u, reply.dataPosition()) << row.i32;
        EXPECT_EQ(row.i32, reply.readInt32());
        EXPECT_EQ(row.i64, reply.readInt64()) << row.i32;
        EXPECT_EQ(row.f, reply.readFloat()) << row.i32;
        EXPECT_EQ(String16(row.s), reply.readString16()) << row.i32;
        EXPECT_EQ(0u, reply.dataAvail()) << row.i32;
    }
}

TEST_F(EchoServerTest, InterfaceQueryPingUnknownCodesAndHandlerErrors) {
    EXPECT_EQ(String16(kEchoDescriptor), mEcho->getInterfaceDescriptor());
    EXPECT_EQ(NO_ERROR, mEcho->pingBinder());
    EXPECT_TRUE(mEcho->isBinderAlive());
    EXPECT_EQ(nullptr, mEcho->localBinder()) << "a service of another process is a proxy";

    const struct {
        uint32_t code;
        int32_t failWith;
        status_t expected;
    } rows[] = {
            {0, 0, UNKNOWN_TRANSACTION},
            {0x00abcdef, 0, UNKNOWN_TRANSACTION},
            // No shell command of its own: the platform's answer, here as the status.
            {IBinder::SHELL_COMMAND_TRANSACTION, 0, INVALID_OPERATION},
            {FAIL, INVALID_OPERATION, INVALID_OPERATION},
            {FAIL, UNKNOWN_ERROR, UNKNOWN_ERROR},
            {FAIL, 1234, 1234},
    };
    for (const auto& row : rows) {
        Parcel data, reply;
        reply.writeInt32(99);
        writeEchoToken(&data);
        data.writeInt32(row.failWith);
        EXPECT_EQ(row.expected, mEcho->transact(row.code, data, &reply)) << row.code;
        EXPECT_EQ(0u, reply.dataSize()) << row.code << ": a failed call brings no reply data";
    }
}

TEST_F(EchoServerTest, WrongInterfaceTokenIsRefused) {
    const struct {
        const char* name;
        std::function<void(Parcel*)> token;
    } rows[] = {
            {"other interface",
             [](Parcel* p) { p->writeInterfaceToken(String16("oxa.test.IEchx")); }},
            {"prefix", [](Parcel* p) { p->writeInterfaceToken(String16("oxa.test.IEch")); }},
            {"no token", [](Parcel* p) { p->writeInt32(7); }},
            {"empty parcel", [](Parcel*) {}},
    };
    for (const auto& row : rows) {
        Parcel data, reply;
        row.token(&data);
        EXPECT_EQ(PERMISSION_DENIED, mEcho->transact(WHO, data, &reply)) << row.name;
    }
}

TEST_F(EchoServerTest, CallingPidIsTheCallersInTwoWayAndZeroInOneWay) {
    Parcel data, reply;
    writeEchoToken(&data);
    ASSERT_EQ(NO_ERROR, mEcho->transact(WHO, data, &reply));
    EXPECT_EQ(getpid(), reply.readInt32());
    EXPECT_EQ(int32_t(getuid()), reply.readInt32());

    ASSERT_EQ(NO_ERROR, sendRecord(mEcho, 1, 1));
    std::vector<Record> records;
    bool overlapped = false;
    ASSERT_TRUE(
            waitFor([&] { return readRecords(mEcho, &records, &overlapped) && !records.empty(); }));
    EXPECT_EQ(0, records[0].pid) << "a one-way call has no calling pid";
    EXPECT_EQ(int32_t(getuid()), records[0].uid);
}

// The received descriptor must be closed after the dump, or the pipe would never see its end.
TEST_F(EchoServerTest, DumpWritesThroughThePassedDescriptor) {
    const struct {
        std::vector<const char*> args;
        const char* expected;
    } rows[] = {
            {{}, "args=0\n"},
            {{"--version"}, "args=1 [--version]\n"},
            {{"--version", "x y", ""}, "args=3 [--version] [x y] []\n"},
    };
    for (const auto& row : rows) {
        int fds[2];
        ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
        Vector<String16> args;
        for (const char* a : row.args) args.add(String16(a));
        EXPECT_EQ(NO_ERROR, mEcho->dump(fds[1], args)) << row.expected;
        close(fds[1]);
        EXPECT_EQ(row.expected, readToEnd(fds[0]));
        close(fds[0]);
    }
}

// The service writes to a pipe nobody reads any more: that must cost it an EPIPE, not its life.
TEST_F(EchoServerTest, DumpIntoAClosedPipeLeavesTheServerAlive) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
    close(fds[0]);
    mEcho->dump(fds[1], Vector<String16>());
    close(fds[1]);
    EXPECT_EQ(NO_ERROR, mEcho->pingBinder());
    EXPECT_TRUE(mServer.running());
}

TEST_F(EchoServerTest, DescriptorInAReply) {
    Parcel data, reply;
    writeEchoToken(&data);
    ASSERT_EQ(NO_ERROR, mEcho->transact(PIPE_FD, data, &reply));
    const int fd = reply.readFileDescriptor();
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(5, read(fd, buf, sizeof(buf)));
    EXPECT_STREQ("hello", buf);
    reply.freeData();
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "the reply owns the received descriptor";
}

TEST_F(EchoServerTest, LargeParcelsTravelAndTooLargeOnesFail) {
    for (size_t size :
         {size_t(16 * 1024 - 64), size_t(16 * 1024), size_t(300 * 1024), size_t(1000 * 1024)}) {
        std::vector<uint8_t> blob(size);
        for (size_t i = 0; i < size; ++i) blob[i] = uint8_t(i * 7 + size);
        Parcel data, reply;
        writeEchoToken(&data);
        data.writeInt32(int32_t(size));
        data.write(blob.data(), size);
        ASSERT_EQ(NO_ERROR, mEcho->transact(BLOB, data, &reply)) << size;
        ASSERT_EQ(int32_t(size), reply.readInt32()) << size;
        const void* back = reply.readInplace(size);
        ASSERT_NE(nullptr, back) << size;
        EXPECT_EQ(0, memcmp(blob.data(), back, size)) << size;
    }
    std::vector<uint8_t> huge(2 * 1024 * 1024);
    Parcel data, reply;
    writeEchoToken(&data);
    data.writeInt32(int32_t(huge.size()));
    data.write(huge.data(), huge.size());
    EXPECT_EQ(FAILED_TRANSACTION, mEcho->transact(BLOB, data, &reply));
    EXPECT_EQ(FAILED_TRANSACTION, mEcho->transact(BLOB, data, nullptr, IBinder::FLAG_ONEWAY));

    Parcel oneway;
    writeEchoToken(&oneway);
    std::vector<uint8_t> beyondOnewaySpace(600 * 1024);
    oneway.write(beyondOnewaySpace.data(), beyondOnewaySpace.size());
    EXPECT_EQ(FAILED_TRANSACTION, mEcho->transact(RECORD, oneway, nullptr, IBinder::FLAG_ONEWAY))
            << "a one-way call that can never fit the receiver's one-way space";
    EXPECT_EQ(NO_ERROR, mEcho->pingBinder()) << "the service goes on";
}

// The largest reply is the platform's transaction buffer less 8 KiB, 1040384 bytes: it arrives
// whole, and one byte more fails the call with FAILED_TRANSACTION alone. The sizes are written
// out, so a limit that moved would move these edges with it only by a change here.
TEST_F(EchoServerTest, LargestReplyArrivesAndOneByteMoreFails) {
    const struct {
        int32_t size;
        status_t status;
    } rows[] = {
            {1040384, NO_ERROR},
            {1040385, FAILED_TRANSACTION},
    };
    for (const auto& row : rows) {
        Parcel data, reply;
        writeEchoToken(&data);
        data.writeInt32(row.size);
        ASSERT_EQ(row.status, mEcho->transact(SIZED, data, &reply)) << row.size;
        if (row.status != NO_ERROR) {
            EXPECT_EQ(0u, reply.dataSize()) << row.size << ": a failed call sends its status alone";
            continue;
        }
        ASSERT_EQ(size_t(row.size), reply.dataSize()) << row.size;
        size_t wrong = 0;
        for (size_t i = 0; i < reply.dataSize(); ++i) wrong += reply.data()[i] != uint8_t(i * 7);
        EXPECT_EQ(0u, wrong) << row.size << ": bytes that differ";
    }
    EXPECT_EQ(NO_ERROR, mEcho->pingBinder()) << "the service goes on";
}

TEST_F(EchoServerTest, TwoWayCallsRunConcurrentlyOnThePool) {
    constexpr int kCallers = 6;
    std::atomic<int> met{0};
    std::vector<std::thread> callers;
    callers.reserve(kCallers);
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            Parcel data, reply;
            writeEchoToken(&data);
            data.writeInt32(kCallers);
            if (mEcho->transact(MEET, data, &reply) == NO_ERROR) ++met;
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(kCallers, met.load()) << "all calls must be inside the service at the same time";
}

TEST_F(EchoServerTest, OneWayCallsOfSeveralSendersArriveInOrderOneAtATime) {
    constexpr int kSenders = 4;
    constexpr int kCalls = 400;
    std::vector<Process> senders;
    senders.reserve(kSenders);
    for (int s = 0; s < kSenders; ++s) {
        senders.push_back(Process::fork([s] {
            sp<IBinder> echo = defaultServiceManager()->checkService(String16("echo"));
            if (echo == nullptr) return 2;
            for (int i = 0; i < kCalls; ++i) {
                // A full one-way space refuses the call; the sender tries the same one again.
                status_t err;
                while ((err = sendRecord(echo, s, i)) == FAILED_TRANSACTION) usleep(200);
                if (err != NO_ERROR) return 3;
            }
            return 0;
        }));
    }
    for (Process& sender : senders) {
        ASSERT_TRUE(sender.wait());
        EXPECT_EQ(0, sender.exitCode()) << sender.err();
    }
    std::vector<Record> records;
    bool overlapped = true;
    ASSERT_TRUE(waitFor(
            [&] {
                return readRecords(mEcho, &records, &overlapped) &&
                       records.size() >= kSenders * kCalls;
            },
            std::chrono::milliseconds(20000)));
    EXPECT_EQ(size_t(kSenders * kCalls), records.size());
    EXPECT_FALSE(overlapped) << "one-way calls to one object run one at a time";
    std::vector<int> next(kSenders, 0);
    for (const Record& r : records) {
        ASSERT_TRUE(r.sender >= 0 && r.sender < kSenders);
        EXPECT_EQ(next[size_t(r.sender)], r.sequence) << "sender " << r.sender;
        next[size_t(r.sender)] = r.sequence + 1;
        EXPECT_EQ(0, r.pid);
    }
}

// A stopped service takes nothing off its sockets: the kernel's buffer fills and from then on
// each one-way call must fail at once. Everything accepted arrives after SIGCONT.
TEST_F(EchoServerTest, StoppedServerMakesOneWayCallsFailInsteadOfBlocking) {
    ASSERT_TRUE(mServer.stop());
    int accepted = 0;
    status_t err = NO_ERROR;
    for (int i = 0; i < 100000 && err == NO_ERROR; ++i) {
        err = sendRecord(mEcho, 0, i);
        if (err == NO_ERROR) ++accepted;
    }
    EXPECT_EQ(FAILED_TRANSACTION, err);
    EXPECT_GT(accepted, 0);
    EXPECT_EQ(FAILED_TRANSACTION, sendRecord(mEcho, 0, accepted)) << "still full";
    mServer.signal(SIGCONT);

    std::vector<Record> records;
    bool overlapped;
    ASSERT_TRUE(waitFor([&] {
        return readRecords(mEcho, &records, &overlapped) && records.size() >= size_t(accepted);
    }));
    EXPECT_EQ(size_t(accepted), records.size());
    for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(int32_t(i), records[i].sequence);
}

// A stopped service's socket holds a burst as large as the one-way socket buffer, not the
// kernel's default: the proxy grows its send buffer when the socket first fills, and the call
// that found it full still goes. A proxy that left the default in place once took about 280
// calls here before refusing the rest.
TEST_F(EchoServerTest, StoppedServerTakesABurstOfTheOneWaySocketBuffer) {
    long wmemMax = 0;
    if (FILE* f = fopen("/proc/sys/net/core/wmem_max", "re")) {
        if (fscanf(f, "%ld", &wmemMax) != 1) wmemMax = 0;
        (void)fclose(f);
    }
    if (wmemMax < wire::kOnewaySocketBuffer) {
        GTEST_SKIP() << "net.core.wmem_max caps send buffers below the one-way socket buffer";
    }
    // What a socket with the kernel's default send buffer takes of messages of a call's size.
    Parcel record;
    writeEchoToken(&record);
    record.writeInt32(0);
    record.writeInt32(0);
    const std::vector<char> message(sizeof(wire::Header) + record.dataSize(), 'm');
    int pair[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair));
    const base::unique_fd sender(pair[0]), receiver(pair[1]);
    int byDefault = 0;
    while (send(sender.get(), message.data(), message.size(), MSG_DONTWAIT) >= 0) ++byDefault;
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << strerror(errno);

    ASSERT_TRUE(mServer.stop());
    int accepted = 0;
    while (accepted < 100000 && sendRecord(mEcho, 0, accepted) == NO_ERROR) ++accepted;
    // The one-way socket buffer is more than twice the default.
    EXPECT_GT(accepted, byDefault * 2) << "by default " << byDefault;
    mServer.signal(SIGCONT);
    std::vector<Record> records;
    bool overlapped;
    ASSERT_TRUE(waitFor([&] {
        return readRecords(mEcho, &records, &overlapped) && records.size() >= size_t(accepted);
    }));
    ASSERT_EQ(size_t(accepted), records.size());
    for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(int32_t(i), records[i].sequence);
}

// A service whose one-way handler is stuck still drains its sockets into its own queue, up to
// the process's one-way space, and says so in its log when that is full; past that, calls
// fail at once. Two-way calls still run, and nothing accepted is lost.
TEST_F(EchoServerTest, StuckOneWayQueueFillsTheOneWaySpaceThenFails) {
    Parcel hold;
    writeEchoToken(&hold);
    ASSERT_EQ(NO_ERROR, mEcho->transact(HOLD, hold, nullptr, IBinder::FLAG_ONEWAY));
    auto spaceFull = [this] {
        return mServer.err().find("One-way space full") != std::string::npos;
    };
    int accepted = 0;
    status_t err = NO_ERROR;
    // Until the server's queue is full, a refusal only means its looper fell behind the burst.
    while (accepted < 100000) {
        err = sendRecord(mEcho, 0, accepted);
        if (err == NO_ERROR) {
            ++accepted;
            continue;
        }
        ASSERT_EQ(FAILED_TRANSACTION, err);
        if (spaceFull()) break;
        ASSERT_TRUE(waitFor([&] {
            err = sendRecord(mEcho, 0, accepted);
            return err == NO_ERROR || spaceFull();
        })) << "neither taken nor reported full";
        if (err == NO_ERROR) ++accepted;
    }
    ASSERT_TRUE(spaceFull());
    while ((err = sendRecord(mEcho, 0, accepted)) == NO_ERROR) ++accepted;
    EXPECT_EQ(FAILED_TRANSACTION, err);
    // 508 KiB of space at about a hundred bytes a call: thousands, not the ~280 of a socket.
    EXPECT_GT(accepted, 4000);

    Parcel release, reply;
    writeEchoToken(&release);
    EXPECT_EQ(NO_ERROR, mEcho->transact(RELEASE, release, &reply)) << "two-way calls still run";
    std::vector<Record> records;
    bool overlapped;
    ASSERT_TRUE(waitFor(
            [&] {
                return readRecords(mEcho, &records, &overlapped) &&
                       records.size() >= size_t(accepted);
            },
            std::chrono::milliseconds(20000)));
    EXPECT_EQ(size_t(accepted), records.size()) << "nothing accepted is lost";
    for (size_t i = 0; i < records.size(); ++i) ASSERT_EQ(int32_t(i), records[i].sequence);
    EXPECT_EQ(NO_ERROR, sendRecord(mEcho, 0, accepted)) << "space again once the queue ran";
}

namespace {}  // namespace

// One-way calls are read off their sockets by a thread that no call occupies: with each of
// the server's two pool threads inside a two-way call that never returns, a one-way flood
// still drains into the object's queue, far past the calls that the connection's socket holds
// (about 1,400 of these), so its sender is never refused while the service has one-way space. A
// call refused because the reader had not caught up yet is sent again.
TEST(BinderOnewayReader, OneWayCallsAreReadWhileEveryPoolThreadIsInATwoWayCall) {
    TestEnv env;
    // No thread started on demand: the one the pool starts and the one that joins it.
    Process server = Process::fork([] { return serveEcho("echo", 0); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    // Its first call is read by the pool, which hands the connection to the reader.
    ASSERT_EQ(NO_ERROR, sendRecord(echo, 0, 0));
    std::vector<Record> records;
    bool overlapped;
    ASSERT_TRUE(waitForRecords(echo, 1, &records, &overlapped));
    auto park = [&echo] {
        Parcel data, reply;
        writeEchoToken(&data);
        echo->transact(PARK, data, &reply);  // returns once the server is gone
    };
    // Threads that wait in a futex already (an emulator's own helper thread, say), counted by
    // where the kernel has them wait rather than by the system call's number, which is the
    // emulator's under an emulator.
    const int waitingBefore = oxa_test::threadsWaitingIn(server.pid(), "futex");
    std::thread first(park);
    Parcel reply;
    ASSERT_TRUE(waitFor([&] { return askEcho(echo, PARKED, &reply) && reply.readInt32() == 1; }));
    std::thread second(park);
    // No thread is left to ask: the second call is in once two more threads wait in the kernel
    // for the condition that PARK waits on.
    ASSERT_TRUE(waitFor([&] {
        return oxa_test::threadsWaitingIn(server.pid(), "futex") >= waitingBefore + 2;
    })) << "the second call never reached a pool thread";
    constexpr int kCalls = 3000;
    int accepted = 1;
    for (int i = 1; i < kCalls; ++i) {
        if (sendRecord(echo, 0, i) == NO_ERROR ||
            waitFor([&] { return sendRecord(echo, 0, i) == NO_ERROR; },
                    std::chrono::milliseconds(20000))) {
            ++accepted;
        } else {
            break;
        }
    }
    EXPECT_EQ(kCalls, accepted) << "one-way calls stopped being read while the pool was busy";
    server.kill();
    first.join();
    second.join();
}

namespace {

// A connection of its own to the echo service, as a raw peer has it, whose reads give up
// after a while, so that a reply that never comes fails the test instead of hanging it.
base::unique_fd patientConnection(const TestEnv& env) {
    base::unique_fd conn = rawConnect(env.binderDir() + "/echo");
    const struct timeval patience = {10, 0};
    if (conn.ok() &&
        setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience)) != 0) {
        conn.reset();
    }
    return conn;
}

// Sends a RECORD of `sequence` one-way on the connection.
status_t sendRawRecord(int fd, int32_t sequence) {
    Parcel record;
    writeEchoToken(&record);
    record.writeInt32(0);
    record.writeInt32(sequence);
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = RECORD;
    h.flags = IBinder::FLAG_ONEWAY;
    return wire::send(fd, h, record, 5000);
}

// Sends an ECHO of `value` on the connection and takes its reply into *header and *reply.
status_t rawEcho(int fd, int32_t value, wire::Header* header, Parcel* reply, const char** why) {
    Parcel echo;
    writeEchoToken(&echo);
    echo.writeInt32(value);
    echo.writeInt64(0);
    echo.writeFloat(0);
    echo.writeString16(String16("x"));
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = ECHO;
    const status_t sent = wire::send(fd, h, echo, 5000);
    if (sent != NO_ERROR) return sent;
    return wire::receive(fd, wire::kReply, header, reply, why, true);
}

}  // namespace

// One connection that mixes one-way and two-way calls (as a raw peer may): every one-way call
// still runs once and in the order sent, and every two-way call between them is answered with
// what it was sent.
TEST_F(EchoServerTest, OneConnectionMixingOneWayAndTwoWayCallsKeepsItsOrder) {
    base::unique_fd conn = patientConnection(mEnv);
    ASSERT_TRUE(conn.ok());
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(NO_ERROR, sendRawRecord(conn.get(), i)) << "call " << i;
        // Runs of one-way calls of every length from 0 to 7 between the two-way ones.
        if (i % 8 != i / 8 % 8) continue;
        wire::Header replyHeader;
        Parcel reply;
        const char* why = nullptr;
        ASSERT_EQ(NO_ERROR, rawEcho(conn.get(), i, &replyHeader, &reply, &why))
                << (why != nullptr ? why : "");
        EXPECT_EQ(NO_ERROR, replyHeader.status);
        EXPECT_EQ(i, reply.readInt32());
    }
    std::vector<Record> records;
    bool overlapped;
    ASSERT_TRUE(waitForRecords(mEcho, kCalls, &records, &overlapped));
    ASSERT_EQ(size_t(kCalls), records.size());
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(i, records[size_t(i)].sequence);
    EXPECT_FALSE(overlapped);
}

// A one-way call that runs long (HOLD, until RELEASE) keeps nothing that comes after it on its
// connection unread: the later one-way call is taken in, and the two-way call between them is
// answered while HOLD still runs. A server that ran one-way calls on the only thread that reads
// their connections would leave the connection unread until HOLD returned, and the ECHO
// unanswered.
TEST_F(EchoServerTest, OneWayCallThatRunsLongLeavesItsConnectionRead) {
    base::unique_fd conn = patientConnection(mEnv);
    ASSERT_TRUE(conn.ok());
    ASSERT_EQ(NO_ERROR, sendRawRecord(conn.get(), 0));
    std::vector<Record> records;
    bool overlapped;
    ASSERT_TRUE(waitForRecords(mEcho, 1, &records, &overlapped));
    Parcel hold;
    writeEchoToken(&hold);
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = HOLD;
    h.flags = IBinder::FLAG_ONEWAY;
    ASSERT_EQ(NO_ERROR, wire::send(conn.get(), h, hold, 5000));
    Parcel held;
    ASSERT_TRUE(waitFor([&] { return askEcho(mEcho, HELD, &held) && held.readInt32() == 1; }))
            << "HOLD never ran";

    ASSERT_EQ(NO_ERROR, sendRawRecord(conn.get(), 1));
    wire::Header replyHeader;
    Parcel reply;
    const char* why = nullptr;
    const status_t received = rawEcho(conn.get(), 7, &replyHeader, &reply, &why);
    // Let HOLD go before any assertion can end the test with it still held.
    const bool released = releaseHold(mEcho);
    ASSERT_EQ(NO_ERROR, received) << "the two-way call behind a running one-way call went "
                                     "unanswered: "
                                  << (why != nullptr ? why : "no reply");
    EXPECT_EQ(NO_ERROR, replyHeader.status);
    EXPECT_EQ(7, reply.readInt32());
    ASSERT_TRUE(released);
    ASSERT_TRUE(waitForRecords(mEcho, 2, &records, &overlapped));
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(0, records[0].sequence);
    EXPECT_EQ(1, records[1].sequence);
}

// A caller can have its two-way calls refused as fast as it sends them: the warning about it
// once printed 15,294 lines in 40 s.
namespace {

// A one-way HOLD whose charge of the receiver's one-way space is exactly `charge` bytes.
void writeHoldCharging(Parcel* data, size_t charge) {
    writeEchoToken(data);
    const std::vector<uint8_t> fill(charge - wire::chargeFor(data->dataSize(), 0));
    data->write(fill.data(), fill.size());
    EXPECT_EQ(charge, wire::chargeFor(data->dataSize(), 0));
}

int32_t holdsBegun(const sp<IBinder>& echo) {
    Parcel reply;
    return askEcho(echo, HELD, &reply) ? reply.readInt32() : -1;
}

struct SpaceWaits {
    int32_t heldBack = -1;
    int64_t resumes = -1;
};

SpaceWaits spaceWaits(const sp<IBinder>& echo) {
    Parcel reply;
    SpaceWaits waits;
    if (!askEcho(echo, SPACE_WAITS, &reply)) return waits;
    waits.heldBack = reply.readInt32();
    waits.resumes = reply.readInt64();
    return waits;
}

}  // namespace

// A connection held back for want of one-way space is read again once the space has drained
// to half its 520192 bytes, not as soon as its next call would fit, so that it then has room
// for many calls instead of being held back again at every call that ends. Two HOLDs take the
// whole space, each alone in its turn of the object's queue, so the space drains in two known
// steps; the second HOLD begins only after the first step's space was given back and the
// held-back connection looked at.
TEST(BinderOnewaySpace, HeldBackCallsAreReadAgainOnceTheSpaceHasDrainedToHalf) {
    const struct {
        const char* what;
        size_t left;  // the second HOLD's charge: what is in use after the first step
        int64_t resumedAtFirstStep;
    } rows[] = {
            {"a rounding unit above half", 260096 + 8, 0},
            {"exactly half", 260096, 1},
    };
    for (const auto& row : rows) {
        TestEnv env;
        Process server = Process::fork([] { return serveEcho("echo"); });
        sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
        ASSERT_NE(nullptr, echo) << row.what << ": " << server.err();
        Parcel first, second;
        writeHoldCharging(&first, 520192 - row.left);
        writeHoldCharging(&second, row.left);
        ASSERT_EQ(NO_ERROR, echo->transact(HOLD, first, nullptr, IBinder::FLAG_ONEWAY));
        // Sent once the first runs, so it waits for a turn of its own.
        ASSERT_TRUE(waitFor([&] { return holdsBegun(echo) == 1; })) << row.what;
        ASSERT_EQ(NO_ERROR, echo->transact(HOLD, second, nullptr, IBinder::FLAG_ONEWAY));
        // Held back: the space is full; it fits once the first HOLD's charge is back.
        ASSERT_EQ(NO_ERROR, sendRecord(echo, 0, 1)) << row.what;
        ASSERT_TRUE(waitFor([&] { return spaceWaits(echo).heldBack == 1; })) << row.what;

        ASSERT_TRUE(releaseHold(echo)) << row.what;
        ASSERT_TRUE(waitFor([&] { return holdsBegun(echo) == 2; })) << row.what;
        EXPECT_EQ(row.resumedAtFirstStep, spaceWaits(echo).resumes) << row.what;

        ASSERT_TRUE(releaseHold(echo)) << row.what;
        std::vector<Record> records;
        bool overlapped;
        EXPECT_TRUE(waitForRecords(echo, 1, &records, &overlapped))
                << row.what << ": the held-back call never ran\n"
                << server.err();
        const SpaceWaits after = spaceWaits(echo);
        EXPECT_EQ(0, after.heldBack) << row.what;
        EXPECT_EQ(1, after.resumes) << row.what;
    }
}

TEST_F(EchoServerTest, RefusedTwoWayCallsAreWarnedAboutAtMostOnceASecond) {
    // A call that never returns holds most of the transaction space for as long as it runs.
    std::thread parker([this] {
        Parcel data, reply;
        writeEchoToken(&data);
        std::vector<uint8_t> bulk(900 * 1024);
        data.write(bulk.data(), bulk.size());
        mEcho->transact(PARK, data, &reply);
    });
    ASSERT_TRUE(waitFor([&] { return parked() == 1; }));
    constexpr int kRefused = 50;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRefused; ++i) {
        Parcel data, reply;
        writeEchoToken(&data);
        std::vector<uint8_t> blob(200 * 1024);
        data.writeInt32(int32_t(blob.size()));
        data.write(blob.data(), blob.size());
        ASSERT_EQ(FAILED_TRANSACTION, mEcho->transact(BLOB, data, &reply)) << i;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
    const std::string log = mServer.err();
    size_t warnings = 0;
    for (size_t pos = log.find("Refusing a two-way call"); pos != std::string::npos;
         pos = log.find("Refusing a two-way call", pos + 1)) {
        ++warnings;
    }
    EXPECT_GE(warnings, 1u) << log;
    EXPECT_LE(warnings, size_t(1 + seconds)) << log;
    mServer.kill();
    parker.join();
}

TEST_F(EchoServerTest, KilledServerGivesDeadObjectForGood) {
    sp<IBinder> second = defaultServiceManager()->checkService(String16("echo"));
    ASSERT_NE(nullptr, second);
    mServer.kill();

    Parcel data, reply;
    writeEchoToken(&data);
    {
        // As on the platform the proxy itself says nothing: its caller decides what to log.
        LogCapture log;
        EXPECT_EQ(DEAD_OBJECT, mEcho->transact(WHO, data, &reply));
        EXPECT_EQ(DEAD_OBJECT, sendRecord(mEcho, 0, 0));
        EXPECT_EQ(DEAD_OBJECT, second->pingBinder());
        EXPECT_FALSE(mEcho->isBinderAlive());
        EXPECT_EQ(0u, log.lines().size());
    }
    EXPECT_EQ(nullptr, defaultServiceManager()->checkService(String16("echo")));

    // A new server under the same name: old proxies stay dead, a fresh lookup finds it.
    Process restarted = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> fresh = waitForService("echo", [&] { return restarted.running(); });
    ASSERT_NE(nullptr, fresh) << restarted.err();
    EXPECT_EQ(DEAD_OBJECT, mEcho->transact(WHO, data, &reply)) << "a dead proxy never reconnects";
    EXPECT_EQ(DEAD_OBJECT, sendRecord(mEcho, 0, 0));
    EXPECT_EQ(NO_ERROR, fresh->transact(WHO, data, &reply));
    EXPECT_EQ(getpid(), reply.readInt32());
}

// A proxy never follows its name to a later instance of the service, not even one that got
// the first one's pid. Here pids are made to repeat: in a pid namespace of its own, whose last
// pid is set back once the first server is gone. Exit codes of the scenario, which runs as the
// namespace's first process: 0 the old proxy is dead, 1 it reached the new server, others a
// step that failed.
namespace {

constexpr int kNoNamespace = 77;

int64_t bootNs() {
    struct timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int proxyAcrossAReusedPid() {
    // /proc of this namespace, so that the proxy reads its own pids' starts.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 10;
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) return 11;
    const pid_t first = ::fork();
    if (first == 0) _exit(serveEcho("echo"));
    sp<IBinder> echo = waitForService("echo", [&] { return kill(first, 0) == 0; });
    if (echo == nullptr || sendRecord(echo, 0, 0) != NO_ERROR) return 12;
    const int64_t connected = bootNs();
    kill(first, SIGKILL);
    if (waitpid(first, nullptr, 0) != first) return 13;
    // Starts are counted in ticks of 10 ms: the next server starts in a later one.
    while (bootNs() - connected < 25000000) usleep(1000);
    FILE* last = fopen("/proc/sys/kernel/ns_last_pid", "we");
    if (last == nullptr) return 14;
    const bool set = fprintf(last, "%d", int(first - 1)) > 0;
    if (fclose(last) != 0 || !set) return 14;
    const pid_t second = ::fork();
    if (second == 0) _exit(serveEcho("echo"));
    const bool up = second == first &&
                    waitForService("echo", [&] { return kill(second, 0) == 0; }) != nullptr;
    // The call that finds the old connection gone fails; from then on the proxy is dead.
    const bool taken = up && sendRecord(echo, 0, 1) == NO_ERROR;
    const status_t after = up ? sendRecord(echo, 0, 2) : NO_INIT;
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    if (!up) return 15;
    return !taken && after == DEAD_OBJECT ? 0 : 1;
}

}  // namespace

TEST(ProxyInstance, ALaterServerWithTheSamePidIsAnotherInstance) {
    TestEnv env;
    Process outer = Process::fork([] {
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return kNoNamespace;
        const pid_t inner = ::fork();
        if (inner < 0) return 2;
        if (inner == 0) _exit(proxyAcrossAReusedPid());
        int status = 0;
        if (waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) return 3;
        return WEXITSTATUS(status);
    });
    ASSERT_TRUE(outer.wait(std::chrono::milliseconds(30000)));
    if (outer.exitCode() == kNoNamespace || outer.exitCode() == 10 || outer.exitCode() == 11 ||
        outer.exitCode() == 14) {
        GTEST_SKIP() << "no pid namespace, /proc mount or ns_last_pid here (step "
                     << outer.exitCode() << ")";
    }
    EXPECT_EQ(0, outer.exitCode()) << outer.err();
}

TEST_F(EchoServerTest, ServerDyingDuringACallGivesDeadObject) {
    std::atomic<status_t> result{NO_ERROR};
    std::thread caller([&] {
        Parcel data, reply;
        writeEchoToken(&data);
        result = mEcho->transact(PARK, data, &reply);
    });
    EXPECT_TRUE(waitFor([&] { return parked() == 1; }));
    mServer.kill();
    caller.join();
    EXPECT_EQ(DEAD_OBJECT, result.load());
}

TEST(BinderLocal, OwnServiceIsTheObjectItselfAndIsCalledDirectly) {
    TestEnv env;
    struct Local : public BBinder {
        status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                            uint32_t flags) override {
            if (code != WHO) return BBinder::onTransact(code, data, reply, flags);
            reply->writeInt32(IPCThreadState::self()->getCallingPid());
            return NO_ERROR;
        }
    };
    sp<IBinder> local = new Local();
    ASSERT_EQ(NO_ERROR, defaultServiceManager()->addService(String16("local"), local));
    sp<IBinder> service = defaultServiceManager()->checkService(String16("local"));
    EXPECT_EQ(local.get(), service.get()) << "no proxy for an object of this process";
    Parcel data, reply;
    ASSERT_EQ(NO_ERROR, service->transact(WHO, data, &reply));
    EXPECT_EQ(getpid(), reply.readInt32()) << "a direct call sees this process as the caller";
}
