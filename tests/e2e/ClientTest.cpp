// The client entry point across real processes: reporters (forked children of the test, or
// skp-notify) send to a recording stand-in of the service, which shows the raw transactions
// that arrive. Each reporter is a fresh process, since the entry point keeps its connection in
// process-wide statics.

#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <gtest/gtest.h>
#include <log/log.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

#include "ChildFds.h"
#include "FakeService.h"
#include "IOrvexaService.h"
#include "PeerLimits.h"
#include "ProcessLog.h"
#include "Reporters.h"
#include "SceneKnowledgeProvider.h"
#include "TestEnv.h"

namespace oxa_e2e {
namespace {

using oxa_test::Gate;
using oxa_test::Process;
using oxa_test::TestEnv;

constexpr uint32_t kInterfaceTransaction = android::IBinder::INTERFACE_TRANSACTION;
constexpr uint32_t kSendAppInfo = android::IOrvexaService::SEND_APP_INFO;
constexpr uint32_t kFlagOneway = android::IBinder::FLAG_ONEWAY;
constexpr char kClientTag[] = "SceneKnowledgeProvider";
constexpr char kFailedText[] = "Failed to do transact!";

std::string infoText(int32_t source, int32_t state, int32_t value) {
    return oxa_test::format("SKP: notifyChange(%d, %d, %d)", source, state, value);
}

size_t countCode(const std::vector<RecordedTransaction>& transactions, uint32_t code) {
    size_t n = 0;
    for (const RecordedTransaction& t : transactions) n += t.code == code ? 1 : 0;
    return n;
}

// Sends one event from a fresh skp-notify and waits until it has arrived, so that whatever
// another reporter sent before the probe started has had its chance to arrive too. Returns
// the probe's pid, or -1.
pid_t probe(const FakeService& service) {
    const size_t before = service.transactions().size();
    Process p = Process::program("skp-notify", {"WAKELOCK", "ACQUIRE", "--linger", "0"});
    if (!p.wait() || p.exitCode() != 0) return -1;
    // Its interface query and its event.
    return service.waitForTransactions(before + 2) ? p.pid() : -1;
}

// The clock of the proxy's reconnection bound in a reporter: it stands still until the
// reporter moves it on past the bound.
std::atomic<nsecs_t> sReporterNow{1};
nsecs_t reporterNow() { return sReporterNow.load(); }
void moveReporterClockPastTheReconnectBound() {
    sReporterNow += ms2ns(android::peerlimits::kReconnectIntervalMs) * 2;
}

// In a reporter: the calls of `source` with the states first .. first + count - 1 (and those
// values), then a line "LINE" on stdout.
void notifyStates(int32_t source, int32_t first, int32_t count, const char* line) {
    for (int32_t state = first; state < first + count; ++state) {
        SceneKnowledgeProvider_notifyChange(source, state, state);
    }
    printf("%s\n", line);
    (void)fflush(stdout);
}

// A fresh reporter whose reconnection clock stands still: it makes `first` calls of `source`
// (states 0 and on), says `line`, waits at `gate`, moves its clock on past the reconnection
// bound and makes `then` calls more (the states after).
Process reporterInTwoSteps(Gate& gate, int32_t source, int32_t first, int32_t then,
                           const char* line) {
    return Process::fork([&gate, source, first, then, line] {
        android::BpBinder::setClockForTest(&reporterNow);
        notifyStates(source, 0, first, line);
        gate.pass();
        moveReporterClockPastTheReconnectBound();
        notifyStates(source, first, then, "done");
        return 0;
    });
}

// The "Failed to do transact!" lines that a forked reporter logged so far.
size_t failuresOf(const Process& reporter) {
    return countLines(parseLogcat(reporter.err()), ANDROID_LOG_ERROR, kClientTag, kFailedText);
}

// How many of the events of `source` from `pid` with the states first .. first + count - 1
// have arrived, and whether those that did came in order.
size_t arrivedOf(const FakeService& service, int32_t source, pid_t pid, int32_t first,
                 int32_t count, bool* inOrder) {
    size_t n = 0;
    int32_t last = first - 1;
    *inOrder = true;
    for (const RecordedTransaction& t : service.transactions()) {
        for (int32_t state = first; state < first + count; ++state) {
            if (t.data != appInfoParcel(source, state, pid)) continue;
            ++n;
            *inOrder = *inOrder && state > last;
            last = state;
        }
    }
    return n;
}

TEST(ClientEndToEnd, CallBeforeRegistrationSendsNothingAndTheNextCallConnects) {
    TestEnv env;
    ForkedReporter reporter;
    ASSERT_TRUE(reporter.notify(0, 1, 11));
    EXPECT_EQ(1u, countLines(reporter.log(), ANDROID_LOG_INFO, kClientTag, infoText(0, 1, 11)));

    FakeService service;
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(reporter.notify(1, 3, 12));
    ASSERT_TRUE(service.waitForTransactions(2));
    const pid_t probePid = probe(service);
    ASSERT_GT(probePid, 0);

    // The event of the unconnected call was never queued: after registration the reporter
    // sent its interface query and its second event, nothing else.
    const std::vector<RecordedTransaction> got = service.transactions();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ(kInterfaceTransaction, got[0].code);
    EXPECT_EQ(kSendAppInfo, got[1].code);
    EXPECT_EQ(kFlagOneway, got[1].flags);
    EXPECT_EQ(appInfoParcel(1, 3, reporter.pid()), got[1].data);
    EXPECT_EQ(kInterfaceTransaction, got[2].code);
    EXPECT_EQ(appInfoParcel(2, 7, probePid), got[3].data);

    const std::vector<LogLine> log = reporter.log();
    EXPECT_EQ(1u, countLines(log, ANDROID_LOG_INFO, kClientTag, infoText(1, 3, 12)));
    EXPECT_EQ(0u, countLines(log, ANDROID_LOG_ERROR, kClientTag, kFailedText));
}

// skp-notify's arguments and what must arrive: the token, then source and state bit for bit
// and the sender's pid; the value is logged and never sent.
TEST(ClientEndToEnd, EventParcelCarriesTokenSourceStateAndPid) {
    struct Row {
        std::vector<std::string> args;
        int32_t source, state, value;
    };
    const Row rows[] = {
            {{"0", "1", "77"}, 0, 1, 77},
            {{"HWC", "GAME_SCENE", "77"}, 0, 1, 77},
            {{"4294967295", "GAME_SCENE", "0"}, -1, 1, 0},
            {{"EGL", "UNINITIALIZED", "-5"}, 4, 12, -5},
            {{"0x7fffffff", "2147483648", "4294967295"}, INT32_MAX, INT32_MIN, -1},
    };
    TestEnv env;
    FakeService service;
    ASSERT_TRUE(service.ready());
    for (const Row& row : rows) {
        const std::string name = row.args[0] + " " + row.args[1] + " " + row.args[2];
        const size_t before = service.transactions().size();
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--linger", "0"});
        Process reporter = Process::program("skp-notify", args);
        ASSERT_TRUE(reporter.wait()) << name;
        EXPECT_EQ(0, reporter.exitCode()) << name << ": " << reporter.err();
        EXPECT_EQ(1u, countLines(parseLogcat(reporter.err()), ANDROID_LOG_INFO, kClientTag,
                                 infoText(row.source, row.state, row.value)))
                << name << ": " << reporter.err();

        ASSERT_TRUE(service.waitForTransactions(before + 2)) << name;
        const std::vector<RecordedTransaction> got = service.transactions();
        ASSERT_EQ(before + 2, got.size()) << name;
        EXPECT_EQ(kInterfaceTransaction, got[before].code) << name;
        EXPECT_EQ(kSendAppInfo, got[before + 1].code) << name;
        EXPECT_EQ(kFlagOneway, got[before + 1].flags) << name;
        EXPECT_EQ(appInfoParcel(row.source, row.state, reporter.pid()), got[before + 1].data)
                << name;
    }
}

// Guards the lazy connection: without its mutex, threads that make their first calls at once
// each look the service up and each send an interface query.
TEST(ClientEndToEnd, FirstCallsFromSeveralThreadsSendOneInterfaceQuery) {
    constexpr int kRounds = 6;
    constexpr int kThreads = 8;
    TestEnv env;
    FakeService service;
    ASSERT_TRUE(service.ready());
    size_t expected = 0;
    for (int round = 0; round < kRounds; ++round) {
        // A fresh process per round, so every round makes the first calls again.
        Process reporter = Process::fork([] {
            oxa_test::closeInheritedFds({});
            std::atomic<int> waiting(kThreads);
            std::vector<std::thread> threads;
            threads.reserve(kThreads);
            for (int i = 0; i < kThreads; ++i) {
                threads.emplace_back([&waiting, i] {
                    waiting.fetch_sub(1);
                    while (waiting.load() > 0) std::this_thread::yield();
                    SceneKnowledgeProvider_notifyChange(0, 1, i);
                });
            }
            for (std::thread& t : threads) t.join();
            return 0;
        });
        ASSERT_TRUE(reporter.wait()) << "round " << round;
        ASSERT_EQ(0, reporter.exitCode()) << "round " << round << ": " << reporter.err();
        EXPECT_EQ(size_t(kThreads), textsOf(parseLogcat(reporter.err()), kClientTag).size())
                << "round " << round << ": " << reporter.err();

        expected += 1 + kThreads;
        ASSERT_TRUE(service.waitForTransactions(expected)) << "round " << round;
        const std::vector<RecordedTransaction> got = service.transactions();
        EXPECT_EQ(size_t(round + 1), countCode(got, kInterfaceTransaction)) << "round " << round;
        size_t events = 0;
        for (const RecordedTransaction& t : got) {
            events += t.data == appInfoParcel(0, 1, reporter.pid()) ? 1 : 0;
        }
        EXPECT_EQ(size_t(kThreads), events) << "round " << round;
    }
    ASSERT_GT(probe(service), 0);
    EXPECT_EQ(size_t(kRounds + 1), countCode(service.transactions(), kInterfaceTransaction));
}

TEST(ClientEndToEnd, AfterTheServiceRestartedEveryCallFailsWithoutANewLookup) {
    TestEnv env;
    ForkedReporter reporter;
    auto first = std::make_unique<FakeService>();
    ASSERT_TRUE(first->ready());
    ASSERT_TRUE(reporter.notify(0, 1, 1));
    ASSERT_TRUE(first->waitForTransactions(2));
    first->process().kill();

    FakeService second;
    ASSERT_TRUE(second.ready());
    ASSERT_TRUE(reporter.notify(0, 0, 2));
    ASSERT_TRUE(reporter.notify(4, 10, 3));

    // Info line, then the failure, for each call after the restart.
    const std::vector<std::string> texts = textsOf(reporter.log(), kClientTag);
    const std::vector<std::string> expectedTexts = {infoText(0, 1, 1), infoText(0, 0, 2),
                                                    kFailedText, infoText(4, 10, 3), kFailedText};
    EXPECT_EQ(expectedTexts, texts);
    EXPECT_EQ(2u, countLines(reporter.log(), ANDROID_LOG_ERROR, kClientTag, kFailedText));

    // The restarted service heard nothing from the old reporter: no lookup, no query.
    const pid_t probePid = probe(second);
    ASSERT_GT(probePid, 0);
    const std::vector<RecordedTransaction> got = second.transactions();
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(kInterfaceTransaction, got[0].code);
    EXPECT_EQ(appInfoParcel(2, 7, probePid), got[1].data);
}

// A stopped service takes no one-way calls off its socket. The reporter must go on at once:
// once the socket is full each call fails and is logged, and nothing waits. What was sent
// arrives in order once the service runs again.
TEST(ClientEndToEnd, StoppedServiceDoesNotBlockTheReporter) {
    constexpr int32_t kSource = 4;
    constexpr int32_t kCallsAfterFirstFailure = 50;
    // Far more than a socket buffer holds: a burst that never fails means calls were waited for.
    constexpr int32_t kLimit = 200000;
    for (const bool connectFirst : {true, false}) {
        const char* row = connectFirst ? "connected before the stop" : "first call while stopped";
        TestEnv env;
        ForkedReporter reporter;
        FakeService service;
        ASSERT_TRUE(service.ready()) << row;
        if (connectFirst) {
            ASSERT_TRUE(reporter.notify(0, 1, 0)) << row;
            ASSERT_TRUE(service.waitForTransactions(2)) << row;
        }
        ASSERT_TRUE(service.process().stop()) << row;
        ForkedReporter::BurstResult burst;
        ASSERT_TRUE(reporter.burst(kSource, kCallsAfterFirstFailure, kLimit, &burst))
                << row << ": the reporter blocked";
        ASSERT_LT(burst.calls, kLimit) << row << ": no call failed";
        // The socket stays full while the service is stopped: every later call fails too.
        EXPECT_EQ(kCallsAfterFirstFailure + 1, burst.failures) << row;
        const std::vector<LogLine> log = reporter.log();
        EXPECT_EQ(size_t(burst.failures),
                  countLines(log, ANDROID_LOG_ERROR, kClientTag, kFailedText))
                << row;

        service.process().signal(SIGCONT);
        const size_t delivered = size_t(burst.calls - burst.failures);
        const size_t firstEvent = connectFirst ? 2 : 1;
        ASSERT_TRUE(service.waitForTransactions(firstEvent + delivered)) << row;
        const std::vector<RecordedTransaction> got = service.transactions();
        ASSERT_EQ(firstEvent + delivered, got.size()) << row;
        EXPECT_EQ(kInterfaceTransaction, got[0].code) << row;
        for (size_t i = 0; i < delivered; ++i) {
            ASSERT_EQ(appInfoParcel(kSource, int32_t(i), reporter.pid()), got[firstEvent + i].data)
                    << row << ": event " << i;
        }
    }
}

// A host limited to 64 descriptors lets a uid hold 4 connections. Four reporters hold them, and
// a fifth of the same uid is turned away: the host accepted its connection and closed it, with
// the events it had sent unread and unlogged, and the proxy, taking that for the service's
// death, never sent again, so its events were lost for the life of the process (0 of 3 after
// the four had exited). Each of its events must reach the service or be logged as failed, and once
// the share frees its next events must arrive.
TEST(ClientEndToEnd, AReporterTurnedAwayForItsShareGetsItsEventsThroughOnceTheShareFrees) {
    constexpr size_t kHostDescriptors = 64;
    constexpr int32_t kSource = 2;
    constexpr int32_t kEvents = 3;
    const size_t share = android::PeerLimits::forTableSize(kHostDescriptors).connectionsPerUid;
    TestEnv env;
    FakeService service(kHostDescriptors);
    ASSERT_TRUE(service.ready());
    const pid_t host = service.process().pid();
    const size_t hostDescriptors = oxa_test::openDescriptors(host);

    std::vector<Process> holders;
    for (size_t i = 0; i < share; ++i) {
        holders.push_back(Process::fork([i] {
            notifyStates(0, int32_t(i), 1, "holding");
            for (;;) pause();
            return 0;
        }));
    }
    for (Process& holder : holders) {
        ASSERT_TRUE(oxa_test::waitFor([&] { return holder.out() == "holding\n"; }));
    }
    ASSERT_TRUE(service.waitForTransactions(2 * share));

    // The fifth sends while the host is stopped, so its events wait with its connection in the
    // host's queue, and the host finds them there when it takes the connection in, over the
    // share: they must be served, not dropped with the connection.
    ASSERT_TRUE(service.process().stop());
    Gate shareFreed;
    Process fifth = reporterInTwoSteps(shareFreed, kSource, kEvents, kEvents, "sent");
    ASSERT_TRUE(oxa_test::waitFor([&] { return fifth.out() == "sent\n"; })) << fifth.err();
    const size_t failedWhileHeld = failuresOf(fifth);
    service.process().signal(SIGCONT);
    bool inOrder;
    EXPECT_TRUE(oxa_test::waitFor([&] {
        return arrivedOf(service, kSource, fifth.pid(), 0, kEvents, &inOrder) + failedWhileHeld ==
               size_t(kEvents);
    })) << "events lost without a line: "
        << arrivedOf(service, kSource, fifth.pid(), 0, kEvents, &inOrder) << " arrived, "
        << failedWhileHeld << " failed of " << kEvents << "\n"
        << fifth.err() << service.process().err();

    for (Process& holder : holders) holder.kill();
    // The share is free once the host has closed the holders' connections.
    ASSERT_TRUE(oxa_test::waitFor([&] {
        return oxa_test::openDescriptors(host) <= hostDescriptors;
    })) << oxa_test::openDescriptors(host)
        << " descriptors, " << hostDescriptors << " before";
    shareFreed.open();
    ASSERT_TRUE(fifth.wait());
    EXPECT_EQ(0, fifth.exitCode()) << fifth.err();
    EXPECT_TRUE(oxa_test::waitFor([&] {
        return arrivedOf(service, kSource, fifth.pid(), kEvents, kEvents, &inOrder) ==
               size_t(kEvents);
    })) << arrivedOf(service, kSource, fifth.pid(), kEvents, kEvents, &inOrder)
        << " of " << kEvents << " arrived once the share was free\n"
        << fifth.err();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(failedWhileHeld, failuresOf(fifth)) << fifth.err();
    EXPECT_TRUE(service.process().running());
}

// With the host stopped and its queue of connections full, the lookup waited 2 s for room
// under the entry point's mutex, and found nothing: a fresh reporter's first event returned
// after 2.0 s, and three events took 8 s and delivered nothing. No call may wait on the
// service; each event that cannot go now is logged, and once there is room the next one goes.
TEST(ClientEndToEnd, AFullQueueOfConnectionsNeverHoldsAReporter) {
    constexpr int32_t kSource = 1;
    constexpr int32_t kEvents = 3;
    TestEnv env;
    FakeService service;
    ASSERT_TRUE(service.ready());
    ASSERT_TRUE(service.process().stop());
    ASSERT_TRUE(oxa_test::fillAcceptQueue(env.binderDir() + "/" + kServiceName));

    Gate room;
    Process reporter = reporterInTwoSteps(room, kSource, kEvents, 1, "returned");
    bool waited = false;
    ASSERT_TRUE(oxa_test::waitFor(
            [&] {
                waited = waited || oxa_test::threadsWaitingIn(reporter.pid(), "unix_wait") > 0;
                return waited || reporter.out() == "returned\n";
            },
            std::chrono::milliseconds(20000)));
    EXPECT_FALSE(waited) << "a reporter's call waited for room in the host's queue";
    ASSERT_TRUE(oxa_test::waitFor([&] { return reporter.out() == "returned\n"; }));
    EXPECT_EQ(size_t(kEvents), failuresOf(reporter)) << reporter.err();

    service.process().signal(SIGCONT);
    // Room once the host has taken in every connection that was queued: a connection that gets
    // in shows only that one place was free at that moment, while a two-way reply on a
    // connection queued behind the rest shows that the host has accepted all of them.
    ASSERT_TRUE(oxa_test::waitFor([] {
        Process pinger = Process::fork([] {
            const android::sp<android::IBinder> binder =
                    android::defaultServiceManager()->checkService(android::String16(kServiceName));
            return binder != nullptr && binder->pingBinder() == android::NO_ERROR ? 0 : 1;
        });
        return pinger.wait() && pinger.exitCode() == 0;
    }));
    room.open();
    ASSERT_TRUE(reporter.wait());
    EXPECT_EQ(0, reporter.exitCode()) << reporter.err();
    bool inOrder;
    EXPECT_TRUE(oxa_test::waitFor([&] {
        return arrivedOf(service, kSource, reporter.pid(), kEvents, 1, &inOrder) == 1;
    })) << "the event after room came did not arrive\n"
        << reporter.err();
    EXPECT_EQ(size_t(kEvents), failuresOf(reporter)) << reporter.err();
}

TEST(SkpNotify, EventsFromStandardInputShareOneConnection) {
    TestEnv env;
    FakeService service;
    ASSERT_TRUE(service.ready());
    Process reporter = Process::program("skp-notify", {"-", "--linger", "0"},
                                        "HWC GAME_SCENE 1\n"
                                        "\n"
                                        "# the game starts its audio\n"
                                        "AUDIOTRACK CONSTRUCT 2   # trailing comment\n"
                                        "gpu_utilization high\n"
                                        "4 10 0x10\n");
    ASSERT_TRUE(reporter.wait());
    EXPECT_EQ(0, reporter.exitCode()) << reporter.err();
    ASSERT_TRUE(service.waitForTransactions(5));
    const std::vector<RecordedTransaction> got = service.transactions();
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(kInterfaceTransaction, got[0].code);
    EXPECT_EQ(appInfoParcel(0, 1, reporter.pid()), got[1].data);
    EXPECT_EQ(appInfoParcel(1, 3, reporter.pid()), got[2].data);
    EXPECT_EQ(appInfoParcel(3, 9, reporter.pid()), got[3].data);
    EXPECT_EQ(appInfoParcel(4, 10, reporter.pid()), got[4].data);
    EXPECT_EQ(1u, countLines(parseLogcat(reporter.err()), ANDROID_LOG_INFO, kClientTag,
                             infoText(4, 10, 16)));
}

}  // namespace
}  // namespace oxa_e2e
