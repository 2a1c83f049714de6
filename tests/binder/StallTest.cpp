// A caller that stalls its own call must stall nothing else: while dumps block on pipes that
// nobody reads and callers leave their replies unread, events go on being handled and other
// calls answered.
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <android-base/unique_fd.h>

#include "EchoService.h"
#include "Process.h"
#include "RawPeer.h"
#include "TestEnv.h"
#include "Wire.h"

using namespace android;
using namespace oxa_test;
using android::base::unique_fd;

namespace {

constexpr int kStallers = 20;

// What a stall leaves open for as long as it must last.
struct Stall {
    std::vector<unique_fd> fds;
};

// A pipe that is full and blocking: whoever writes to its write end waits until someone reads
// the other end, and nobody will. Both ends go into `stall`; the write end is returned.
int fullPipe(Stall* stall) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    stall->fds.emplace_back(fds[0]);
    stall->fds.emplace_back(fds[1]);
    const std::vector<char> chunk(4096, 'x');
    while (write(fds[1], chunk.data(), chunk.size()) > 0) {
    }
    // The flag belongs to the open pipe, which the server shares: it must block there.
    fcntl(fds[1], F_SETFL, 0);
    return fds[1];
}

void writeDumpRequest(Parcel* data, int fd) {
    data->writeFileDescriptor(fd);
    data->writeInt32(1);
    data->writeString16(String16("--version"));
}

// Sends a call on a raw connection of its own, which `stall` keeps, without waiting for it.
bool sendRawCall(const std::string& path, uint32_t code, const Parcel& data, Stall* stall) {
    unique_fd conn = rawConnect(path);
    if (!conn.ok()) return false;
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = code;
    const bool sent = wire::send(conn.get(), h, data, 1000) == NO_ERROR;
    stall->fds.push_back(std::move(conn));
    return sent;
}

// Pipelines up to 400 PINGs on a raw connection of its own and never reads a reply.
bool pipelinePings(const std::string& path, Stall* stall) {
    unique_fd conn = rawConnect(path);
    if (!conn.ok()) return false;
    wire::Header h = {};
    h.type = wire::kTransaction;
    h.code = IBinder::PING_TRANSACTION;
    Parcel empty;
    int sent = 0;
    // Until the server has stopped taking them: its replies fill this end first.
    while (sent < 400 && wire::send(conn.get(), h, empty, 200) == NO_ERROR) ++sent;
    stall->fds.push_back(std::move(conn));
    return sent > 0;
}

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
             2},
            // Each held a pool thread for the 5 s that its reply waited for room.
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
        EXPECT_TRUE(pingAnsweredWithin(path, 3000)) << row.what;

        Process check = probe();
        EXPECT_TRUE(check.wait(std::chrono::milliseconds(3000)))
                << row.what << ": events and calls still wait\n"
                << server.err();
        EXPECT_EQ(0, check.exitCode()) << row.what << "\n" << server.err();
        EXPECT_TRUE(server.running()) << row.what;
    }
}
