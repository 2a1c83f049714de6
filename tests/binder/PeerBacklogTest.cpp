// Peer faults: one client takes some room of the service's that every client needs, and
// another client, in a process of its own, must be served all the same.
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>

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

// With the server stopped, connects and hangs up until the server's queue of connections is
// full: a hung-up connection keeps its place in the queue until the server accepts it.
bool fillAcceptQueue(PeerScene& scene) {
    scene.server.signal(SIGSTOP);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", scene.path.c_str());
    for (int i = 0; i < (1 << 17); ++i) {
        unique_fd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd.ok()) return false;
        if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            return errno == EAGAIN;
        }
    }
    return false;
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

// The regression these guard: checkService connected without waiting and took a full queue of
// connections (EAGAIN) for a missing service, so a peer looping on connect and close made
// another client's `service call` fail with "Service OrvexaService does not exist".
TEST(PeerFaults, AGreedyPeerDeniesNoOtherClient) {
    const PeerFault rows[] = {
            {"a full accept queue: checkService waits for room", fillAcceptQueue,
             [](PeerScene& scene, const char* row) {
                 Process client = checkAndPing();
                 makeRoomOnceWaiting(scene, client, row);
                 EXPECT_EQ(0, client.exitCode()) << row << ": " << client.err();
             }},
            {"a full accept queue: service call waits for room", fillAcceptQueue,
             [](PeerScene& scene, const char* row) {
                 Process tool = Process::program("service", {"call", kName, std::to_string(WHO)});
                 makeRoomOnceWaiting(scene, tool, row);
                 EXPECT_EQ(0, tool.exitCode()) << row << ": " << tool.out() << tool.err();
                 EXPECT_NE(std::string::npos, tool.out().find("Result: Parcel(")) << row;
                 EXPECT_EQ(std::string::npos, tool.err().find("does not exist"))
                         << row << ": " << tool.err();
             }},
            {"an accept queue that stays full: busy, not missing", fillAcceptQueue,
             [](PeerScene& scene, const char* row) {
                 // The server stays stopped: the wait is bounded, and what it says is "busy".
                 Process client = Process::fork([] {
                     LogCapture log;
                     if (defaultServiceManager()->checkService(String16(kName)) != nullptr) {
                         return 4;
                     }
                     bool busy = false;
                     for (const std::string& text : log.texts("ServiceManager")) {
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
