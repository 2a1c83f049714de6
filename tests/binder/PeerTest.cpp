// One greedy peer must not deny the service to another: each row runs a peer that takes all it
// can, in a process of its own, and while it holds on, another process must still get what it
// came for.
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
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
using android::base::unique_fd;

namespace {

// Dumps a greedy peer sends, each into a pipe that nobody reads; it may keep a small share of
// them, and the rest must be refused.
constexpr int kHogDumps = 12;
constexpr int kSmallShare = 4;
constexpr int kUnreadConnections = 20;
constexpr char kDumpText[] = "args=1 [--version]\n";
// Bounds that only catch a hang: what they wait for comes at once when the service is fair.
constexpr auto kHangBound = std::chrono::milliseconds(20000);
constexpr int kHangBoundMs = 20000;

sp<IBinder> echoService() { return defaultServiceManager()->checkService(String16("echo")); }

// The text that arrives on `fd` until `expected` has come whole, the writers have gone or a
// hang-check bound has passed.
std::string readUntil(int fd, const std::string& expected) {
    std::string text;
    while (text.size() < expected.size()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kHangBoundMs) <= 0) break;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    return text;
}

// A dump of the echo service (behind `echo`, else looked up) into a pipe that this process
// reads: 0 when its text arrived.
int dumpAndRead(uint32_t flags, sp<IBinder> echo = nullptr) {
    if (echo == nullptr) echo = echoService();
    if (echo == nullptr) return 2;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 3;
    const unique_fd readEnd(fds[0]);
    unique_fd writeEnd(fds[1]);
    Parcel data, reply;
    writeDumpRequest(&data, writeEnd.get());
    if (echo->transact(IBinder::DUMP_TRANSACTION, data, &reply, flags) != NO_ERROR) return 4;
    // The service holds its own copy for as long as the dump writes.
    writeEnd.reset();
    return readUntil(readEnd.get(), kDumpText) == kDumpText ? 0 : 5;
}

// Takes the answers waiting on `conns`: how many of them have `status`.
int answeredWith(const std::vector<int>& conns, status_t status) {
    int n = 0;
    for (int fd : conns) {
        wire::Header h;
        Parcel reply;
        const char* why = nullptr;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && wire::receive(fd, wire::kReply, &h, &reply, &why) == NO_ERROR &&
            h.status == status) {
            ++n;
        }
    }
    return n;
}

// At least the number of replies waiting unread on `fd`: no reply is shorter than a header.
int unreadReplies(int fd) {
    int bytes = 0;
    if (ioctl(fd, FIONREAD, &bytes) != 0) return -1;
    return bytes / int(sizeof(wire::Header));
}

// A caller that pipelines a few calls and reads the replies afterwards gets every one.
bool pipelinedCallsAllAnswered(const std::string& path) {
    constexpr int kCalls = 3;
    const unique_fd conn = rawConnect(path);
    if (!conn.ok()) return false;
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = IBinder::PING_TRANSACTION;
    Parcel empty;
    for (int i = 0; i < kCalls; ++i) {
        if (wire::send(conn.get(), h, empty, kHangBoundMs) != NO_ERROR) return false;
    }
    for (int i = 0; i < kCalls; ++i) {
        struct pollfd p = {conn.get(), POLLIN, 0};
        Parcel reply;
        const char* why = nullptr;
        if (poll(&p, 1, kHangBoundMs) != 1 ||
            wire::receive(conn.get(), wire::kReply, &h, &reply, &why) != NO_ERROR ||
            h.status != NO_ERROR) {
            return false;
        }
    }
    return true;
}

// Runs `greed` in a process of its own, which then holds what it took until the test ends.
// Its first line of output says what `greed` returned: "" once it holds, else what went wrong.
Process greedyPeer(const std::function<std::string(const std::string&, Stall*)>& greed,
                   const std::string& path) {
    return Process::fork([greed, path] {
        Stall stall;
        const std::string line = "greed: " + greed(path, &stall) + "\n";
        if (write(STDOUT_FILENO, line.data(), line.size()) != ssize_t(line.size())) return 1;
        for (;;) pause();
    });
}

}  // namespace

TEST(BinderPeer, AGreedyPeerLeavesTheOthersTheirShare) {
    const struct {
        const char* what;
        // In the greedy peer's process: "" once it holds, else what went wrong.
        std::function<std::string(const std::string& path, Stall* stall)> greed;
        int blockedWriters;  // server threads that the greed leaves waiting in a pipe's write
        // In another process: 0 when it got what it came for, else the step that failed.
        std::function<int(const std::string& path)> other;
    } rows[] = {
            // Two dumps a second into full pipes kept every dump slot taken: another process's
            // dumpsys failed 21 times of 21.
            {"two-way dumps into full pipes from one process",
             [](const std::string& path, Stall* stall) -> std::string {
                 std::vector<int> conns;
                 for (int i = 0; i < kHogDumps; ++i) {
                     Parcel data;
                     writeDumpRequest(&data, fullPipe(stall));
                     if (!sendRawCall(path, IBinder::DUMP_TRANSACTION, data, stall)) {
                         return "a dump could not be sent";
                     }
                     conns.push_back(stall->fds.back().get());
                 }
                 int refused = 0;
                 waitFor(
                         [&] {
                             refused += answeredWith(conns, FAILED_TRANSACTION);
                             return refused >= kHogDumps - kSmallShare;
                         },
                         kHangBound);
                 if (refused >= kHogDumps - kSmallShare) return "";
                 return format("%d of its %d dumps were refused", refused, kHogDumps);
             },
             1, [](const std::string&) { return dumpAndRead(0); }},
            // A one-way dump has no calling pid for the object, but the transport knows whose
            // it is: the hog's count against its own share, not against everyone's.
            {"one-way dumps into full pipes from one process",
             [](const std::string&, Stall* stall) -> std::string {
                 sp<IBinder> echo = echoService();
                 if (echo == nullptr) return "no echo service";
                 for (int i = 0; i < kHogDumps; ++i) {
                     Parcel data;
                     writeDumpRequest(&data, fullPipe(stall));
                     if (echo->transact(IBinder::DUMP_TRANSACTION, data, nullptr,
                                        IBinder::FLAG_ONEWAY) != NO_ERROR) {
                         return "a dump could not be sent";
                     }
                 }
                 return "";
             },
             1, [](const std::string&) { return dumpAndRead(IBinder::FLAG_ONEWAY); }},
            // The server read and answered until each socket's send buffer was full: 3,000
            // such connections held 459 KiB of kernel memory each.
            {"calls pipelined on 20 connections, no reply ever read",
             [](const std::string& path, Stall* stall) -> std::string {
                 for (int i = 0; i < kUnreadConnections; ++i) {
                     if (!pipelinePings(path, stall)) return "the calls could not be sent";
                     const int unread = unreadReplies(stall->fds.back().get());
                     if (unread > 1) {
                         return format("connection %d holds %d unread replies", i, unread);
                     }
                 }
                 return "";
             },
             0,
             [](const std::string& path) {
                 sp<IBinder> echo = echoService();
                 if (echo == nullptr) return 2;
                 if (echo->pingBinder() != NO_ERROR) return 3;
                 Parcel data, reply;
                 writeEchoToken(&data);
                 if (echo->transact(WHO, data, &reply) != NO_ERROR) return 4;
                 return pipelinedCallsAllAnswered(path) ? 0 : 5;
             }},
    };
    for (const auto& row : rows) {
        TestEnv env;
        Process server = Process::fork([] { return serveEcho("echo"); });
        ASSERT_NE(nullptr, waitForService("echo", [&] { return server.running(); }))
                << row.what << ": " << server.err();
        const std::string path = env.binderDir() + "/echo";

        Process greedy = greedyPeer(row.greed, path);
        EXPECT_TRUE(
                waitFor([&] { return greedy.out().find('\n') != std::string::npos; }, kHangBound))
                << row.what << ": the greedy peer never said it holds";
        EXPECT_EQ("greed: \n", greedy.out()) << row.what;
        EXPECT_TRUE(waitFor([&] {
            return threadsWaitingIn(server.pid(), "pipe_write") >= row.blockedWriters;
        })) << row.what;

        Process other = Process::fork([&row, path] { return row.other(path); });
        EXPECT_TRUE(other.wait(kHangBound)) << row.what << ": the other peer still waits";
        EXPECT_EQ(0, other.exitCode()) << row.what << "\n" << server.err();
        EXPECT_TRUE(greedy.running()) << row.what << ": the greedy peer let go early";
        EXPECT_TRUE(server.running()) << row.what;
    }
}

// The client accepted a call of the largest size it knows, but the server's charge for it
// added 64 bytes of bookkeeping, so such a call was always refused as "transaction space
// full". Every call the client sends must be one the server takes when nothing else waits.
TEST(BinderPeer, EveryCallTheClientSendsFitsAnIdleServer) {
    TestEnv env;
    Process server = Process::fork([] { return serveEcho("echo"); });
    sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
    ASSERT_NE(nullptr, echo) << server.err();
    LogCapture log;
    const std::vector<uint8_t> bytes(wire::kMaxTransactionSize, 0x5a);
    Parcel token;
    writeEchoToken(&token);
    // The blob's length word and its bytes follow the token.
    const size_t overhead = token.dataSize() + sizeof(int32_t);
    int answered = 0;
    for (size_t size = wire::kMaxTransactionSize; size + 128 >= wire::kMaxTransactionSize;
         size -= sizeof(int32_t)) {
        Parcel data, reply;
        writeEchoToken(&data);
        data.writeInt32(int32_t(size - overhead));
        data.write(bytes.data(), size - overhead);
        ASSERT_EQ(size, data.dataSize());
        log.clear();
        const status_t status = echo->transact(BLOB, data, &reply);
        bool refusedByClient = false;
        for (const std::string& line : log.texts()) {
            refusedByClient |= line.find("too large") != std::string::npos;
        }
        if (status == NO_ERROR) {
            ++answered;
            EXPECT_EQ(int32_t(size - overhead), reply.readInt32()) << size;
        } else {
            EXPECT_TRUE(refusedByClient)
                    << size << " bytes: sent by the client, refused by the server (" << status
                    << ")\n"
                    << server.err();
            EXPECT_EQ(FAILED_TRANSACTION, status) << size;
        }
    }
    EXPECT_GT(answered, 0) << "no call near the limit was sent";
}

namespace {

// The server's descriptor table in the rows below, and the shares it gives.
constexpr size_t kHolderTable = 256;
const PeerLimits::Limits kHolderLimits = PeerLimits::forTableSize(kHolderTable);
// The holders' uids count up from here; the other client's is apart from them.
constexpr uid_t kFirstHolderUid = 54400;
constexpr uid_t kOtherClientUid = 54500;
constexpr int32_t kOtherSender = 77;
constexpr int kCannotChangeUid = 9;

// The connections that count against the peers' shares in the server behind `echo`, and
// those it turned away that are still open; -1 and -1 when it cannot say.
std::pair<int, int> connectionsHeld(const sp<IBinder>& echo) {
    Parcel reply;
    if (!askEcho(echo, CONNECTIONS, &reply)) return {-1, -1};
    const int32_t held = reply.readInt32();
    return {held, reply.readInt32()};
}

// Runs the project's program in this process's child and checks its output: 0 when it exited
// 0 having printed `expected`.
int runsAndSays(const std::string& program, const std::vector<std::string>& args,
                const std::string& expected) {
    const RunResult run = runProgram(program, args, "", kHangBound);
    return run.finished && run.exitCode == 0 && run.out.find(expected) != std::string::npos ? 0 : 1;
}

// What `service call echo WHO` does: the descriptor, then the call with it. 0 when answered.
int callAsTheToolDoes(const sp<IBinder>& echo) {
    Parcel data, reply;
    data.writeInterfaceToken(echo->getInterfaceDescriptor());
    return echo->transact(WHO, data, &reply) == NO_ERROR ? 0 : 2;
}

// What a client that holds nothing yet must get: a ping, an event that arrives, a dump into a
// pipe it reads and a call, as dumpsys and service call make them; and, when the client may
// run them (a program started by another uid has none of the test's access), those programs
// themselves. 0, or the step that failed.
int servedInFull(bool programs) {
    sp<IBinder> echo = echoService();
    if (echo == nullptr) return 2;
    if (echo->pingBinder() != NO_ERROR) return 3;
    Parcel event;
    writeEchoToken(&event);
    event.writeInt32(kOtherSender);
    event.writeInt32(0);
    if (echo->transact(RECORD, event, nullptr, IBinder::FLAG_ONEWAY) != NO_ERROR) return 4;
    std::vector<Record> records;
    bool overlapped;
    bool arrived = false;
    waitFor([&] {
        if (!readRecords(echo, &records, &overlapped)) return false;
        for (const Record& r : records) arrived = arrived || r.sender == kOtherSender;
        return arrived;
    });
    if (!arrived) return 5;
    if (dumpAndRead(0, echo) != 0) return 6;
    if (callAsTheToolDoes(echo) != 0) return 7;
    if (!programs) return 0;
    if (runsAndSays("dumpsys", {"echo"}, "args=0") != 0) return 8;
    if (runsAndSays("service", {"call", "echo", std::to_string(WHO)}, "Result: Parcel(") != 0) {
        return 9;
    }
    return 0;
}

// Three dumps in a row, as dumpsys makes them, each of which must arrive.
int dumpsThrice() {
    sp<IBinder> echo = echoService();
    for (int i = 0; i < 3; ++i) {
        if (dumpAndRead(0, echo) != 0) return 10 + i;
    }
    return 0;
}

}  // namespace

// Peers that between them hold every connection they may must leave a peer that holds little
// its floor: it takes the place of a connection of the largest holder, which is turned away.
// The server runs with 256 descriptors (a uid may hold 28 connections, a pid 14, all peers 112).
TEST(BinderPeer, HoldersOfEveryConnectionLeaveAPeerThatHoldsLittleItsFloor) {
    const bool root = geteuid() == 0;
    const struct {
        const char* what;
        int holderUids;  // each a uid of its own; 0: the holders are of the test's own uid
        int processesPerUid;
        bool otherUid;  // the other client is of a uid of its own, else of the test's
        // The connections counted once the holders are in place.
        size_t held;
        std::function<int()> other;  // in a process of its own: 0 when it got what it came for
    } rows[] = {
            // Each uid may hold a quarter of the pool: five filled it, and another uid's events
            // were lost and dumpsys and service call got DEAD_OBJECT.
            {"five uids holding every connection: another uid", 5, 2, true,
             kHolderLimits.connections, [] { return servedInFull(false); }},
            // 1 of 24 dumps of a fifth uid got through.
            {"four uids holding every connection: a fifth uid's dumps", 4, 2, true,
             kHolderLimits.connections, dumpsThrice},
            // Each pid may hold half its uid's share: two processes took it all.
            {"two processes holding their uid's share: a third of that uid", 0, 2, false,
             kHolderLimits.connectionsPerUid, [] { return servedInFull(true); }},
    };
    for (const auto& row : rows) {
        if ((row.holderUids > 0 || row.otherUid) && !root) {
            printf("skipped without root: %s\n", row.what);
            continue;
        }
        TestEnv env;
        Process server = Process::fork(
                [] { return oxa_test::setDescriptorLimit(kHolderTable) ? serveEcho("echo") : 4; });
        sp<IBinder> echo = waitForService("echo", [&] { return server.running(); });
        ASSERT_NE(nullptr, echo) << row.what << ": " << server.err();
        const std::string path = env.binderDir() + "/echo";

        std::vector<Process> holders;
        const int uids = std::max(row.holderUids, 1);
        for (int u = 0; u < uids; ++u) {
            for (int p = 0; p < row.processesPerUid; ++p) {
                const uid_t uid = row.holderUids > 0 ? kFirstHolderUid + uid_t(u) : geteuid();
                holders.push_back(Process::fork([uid, path] {
                    if (uid != geteuid() && !becomeUidKeepingAccess(uid)) return kCannotChangeUid;
                    return holdConnections(path, int(kHolderLimits.connectionsPerUid));
                }));
            }
        }
        bool inPlace = true;
        for (Process& h : holders) {
            EXPECT_TRUE(waitFor([&] { return h.out() == "ready\n" || !h.running(); }, kHangBound))
                    << row.what;
            inPlace = inPlace && h.running();
        }
        if (!inPlace && holders.front().exitCode() == kCannotChangeUid) {
            printf("skipped, no other uid to be here: %s\n", row.what);
            continue;
        }
        ASSERT_TRUE(inPlace) << row.what << ": a holder exited";
        // In place once they hold what they may and the server has closed what it turned away.
        const std::pair<int, int> inPlaceHeld(int(row.held), 0);
        std::pair<int, int> held;
        ASSERT_TRUE(
                waitFor([&] { return (held = connectionsHeld(echo)) == inPlaceHeld; }, kHangBound))
                << row.what << ": " << held.first << " connections held, not " << row.held
                << ", and " << held.second << " turned away still open\n"
                << server.err();

        const bool otherUid = row.otherUid;
        const std::function<int()> other = row.other;
        Process client = Process::fork([otherUid, other] {
            if (otherUid && !becomeUidKeepingAccess(kOtherClientUid)) return kCannotChangeUid;
            return other();
        });
        EXPECT_TRUE(client.wait(std::chrono::milliseconds(60000)))
                << row.what << ": the client still waits";
        EXPECT_EQ(0, client.exitCode()) << row.what << "\n" << client.err() << server.err();
        EXPECT_TRUE(server.running()) << row.what;
    }
}
