// Peer faults: one client takes some room of the service's that every client needs, and
// another client, in a process of its own, must be served all the same.
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include <android-base/unique_fd.h>

#include "EchoService.h"
#include "Process.h"
#include "TestEnv.h"

using namespace android;
using namespace oxa_test;
using android::base::unique_fd;

namespace {

constexpr char kName[] = "echo";

// The stage of a peer fault: an echo server in a process of its own, and its socket.
struct PeerScene {
    Process server;
    std::string path;
};

// A peer fault: what the greedy peer takes from the service, and what another client must
// see meanwhile.
struct PeerFault {
    const char* name;
    // Takes its share and more; false when it could not set the fault up.
    std::function<bool(PeerScene& scene)> greedy;
    // Plays the other client and checks what it got, naming the row in every failure.
    std::function<void(PeerScene& scene, const char* row)> victim;
};

// With the server stopped, fills its queue of connections.
bool stopAndFillQueue(PeerScene& scene) {
    scene.server.signal(SIGSTOP);
    return oxa_test::fillAcceptQueue(scene.path);
}

// Waits until `client` waits for room in the full queue (or is done already), then lets the
// stopped server take its queue: room appears, and the client must get it.
void makeRoomOnceWaiting(PeerScene& scene, Process& client, const char* row) {
    EXPECT_TRUE(waitFor(
            [&] {
                return !client.running() ||
                       threadsWaitingIn(client.pid(), "unix_wait_for_peer") > 0;
            },
            std::chrono::seconds(20)))
            << row << ": the client neither waited for room nor finished";
    scene.server.signal(SIGCONT);
    ASSERT_TRUE(client.wait()) << row;
}

// checkService and a ping from a process of its own: 0 when served, 2 for no service.
Process checkAndPing() {
    return Process::fork([] {
        sp<IBinder> echo = defaultServiceManager()->checkService(String16(kName));
        if (echo == nullptr) return 2;
        return echo->pingBinder() == NO_ERROR ? 0 : 3;
    });
}

}  // namespace

// The regressions these guard: checkService took a full queue of connections (EAGAIN) for a
// missing service, so a peer looping on connect and close made another client's `service call`
// fail with "Service OrvexaService does not exist"; and then it waited up to 2 s for room, on
// the reporters' entry point too, whose events must never wait on the service.
TEST(PeerFaults, AGreedyPeerDeniesNoOtherClient) {
    const PeerFault rows[] = {
            {"a full accept queue: the lookup never waits, and finds the service", stopAndFillQueue,
             [](PeerScene&, const char* row) {
                 Process client = Process::fork([] {
                     return defaultServiceManager()->checkService(String16(kName)) != nullptr ? 0
                                                                                              : 2;
                 });
                 bool waited = false;
                 EXPECT_TRUE(waitFor(
                         [&] {
                             waited = waited ||
                                      threadsWaitingIn(client.pid(), "unix_wait_for_peer") > 0;
                             return waited || !client.running();
                         },
                         std::chrono::seconds(20)))
                         << row;
                 EXPECT_FALSE(waited) << row << ": the lookup waited for room";
                 ASSERT_TRUE(client.wait()) << row;
                 EXPECT_EQ(0, client.exitCode()) << row << ": " << client.err();
             }},
            {"a full accept queue: a ping waits for room", stopAndFillQueue,
             [](PeerScene& scene, const char* row) {
                 Process client = checkAndPing();
                 makeRoomOnceWaiting(scene, client, row);
                 EXPECT_EQ(0, client.exitCode()) << row << ": " << client.err();
             }},
            {"a full accept queue: service call waits for room", stopAndFillQueue,
             [](PeerScene& scene, const char* row) {
                 Process tool = Process::program("service", {"call", kName, std::to_string(WHO)});
                 makeRoomOnceWaiting(scene, tool, row);
                 EXPECT_EQ(0, tool.exitCode()) << row << ": " << tool.out() << tool.err();
                 EXPECT_NE(std::string::npos, tool.out().find("Result: Parcel(")) << row;
                 EXPECT_EQ(std::string::npos, tool.err().find("does not exist"))
                         << row << ": " << tool.err();
             }},
            {"an accept queue that stays full: busy, not missing", stopAndFillQueue,
             [](PeerScene& scene, const char* row) {
                 // The server stays stopped: the lookup gives the service at once, a one-way
                 // call fails at once, a two-way call once its bounded wait for room is over,
                 // and what they say is "busy", not that the service is gone.
                 Process client = Process::fork([] {
                     LogCapture log;
                     sp<IBinder> echo = defaultServiceManager()->checkService(String16(kName));
                     if (echo == nullptr) return 4;
                     Parcel data;
                     writeEchoToken(&data);
                     if (echo->transact(RECORD, data, nullptr, IBinder::FLAG_ONEWAY) !=
                         FAILED_TRANSACTION) {
                         return 6;
                     }
                     if (echo->pingBinder() != FAILED_TRANSACTION) return 7;
                     bool busy = false;
                     for (const std::string& text : log.texts()) {
                         printf("%s\n", text.c_str());
                         busy = busy ||
                                text.find("Service echo is busy, not missing") != std::string::npos;
                     }
                     return busy ? 0 : 5;
                 });
                 ASSERT_TRUE(client.wait()) << row << ": the wait for room is not bounded";
                 EXPECT_EQ(0, client.exitCode()) << row << ": " << client.out();
                 // The tool says so too, rather than that the service does not exist.
                 Process tool = Process::program("service", {"call", kName, std::to_string(WHO)});
                 ASSERT_TRUE(tool.wait()) << row << ": the tool's wait for room is not bounded";
                 EXPECT_NE(0, tool.exitCode()) << row;
                 EXPECT_NE(std::string::npos, tool.err().find("is busy"))
                         << row << ": " << tool.err();
                 EXPECT_EQ(std::string::npos, tool.err().find("does not exist")) << row;
                 scene.server.signal(SIGCONT);
             }},
    };
    for (const PeerFault& row : rows) {
        TestEnv env;
        PeerScene scene{Process::fork([] { return serveEcho(kName); }),
                        env.binderDir() + "/" + kName};
        ASSERT_NE(nullptr, waitForService(kName, [&] { return scene.server.running(); }))
                << row.name << ": " << scene.server.err();
        ASSERT_TRUE(row.greedy(scene)) << row.name << ": the greedy peer could not set it up";
        row.victim(scene, row.name);
        EXPECT_TRUE(scene.server.running()) << row.name << ": " << scene.server.err();
    }
}
