// Throughput while reporters flood the host with one-way events, beside a bare stream and the
// fair floor of senders that behave as refused reporters do; and the flood's start and window,
// which the pings under flood share.

#include <string>
#include <vector>

#include <sim/DevicePaths.h>

#include "Bench.h"

namespace oxa_bench {

void Bench::startFlood(size_t peers) {
    waitForFlag(mShared->peersReady, uint32_t(peers), "the senders' start");
    mShared->go = 1;
    sleepMs(mSizes.floodWarmMs);
}

Bench::Window Bench::floodWindow(size_t peers) {
    auto offered = [this] {
        uint64_t sent = 0;
        for (const auto& slot : mShared->sent) sent += slot.load();
        return sent;
    };
    startFlood(peers);
    const uint64_t h0 = mShared->handled.load(), s0 = offered(), t0 = monotonicNs();
    sleepMs(mSizes.floodWindowMs);
    const uint64_t h1 = mShared->handled.load(), s1 = offered(), t1 = monotonicNs();
    mShared->stop = 1;
    const double seconds = double(t1 - t0) / 1e9;
    return {double(h1 - h0) / seconds, double(s1 - s0) / seconds};
}

std::vector<Child> Bench::refusedSenders(RawReceiver& receiver, size_t count,
                                         const std::string& dir, LineForm form) {
    std::vector<Child> children;
    for (size_t i = 0; i < count; ++i) {
        const int fd = receiver.senderEnd(i);
        children.emplace_back(dir + "/sender" + std::to_string(i) + ".log", [this, fd, i, form] {
            return rawRefusedSenderMain(mShared, fd, i, mMessageSize, form);
        });
    }
    return children;
}

std::vector<Child> Bench::floodReporters(HostRun& run, size_t count,
                                         std::vector<std::string>* logs) {
    std::vector<Child> children;
    for (size_t i = 0; i < count; ++i) {
        logs->push_back(run.log("reporter" + std::to_string(i)));
        children.emplace_back(logs->back(), [this, i] { return floodReporterMain(mShared, i); });
    }
    return children;
}

double Bench::flood(size_t reporters) {
    HostRun run(mShared, 0);
    std::vector<std::string> logs;
    std::vector<Child> children = floodReporters(run, reporters, &logs);
    const Window window = floodWindow(reporters);
    for (auto& child : children) expect(child.wait(60000) == 0, "a flooding sender");
    const std::string n = std::to_string(reporters);
    pool("rep.offered_per_s." + n, {window.offeredPerSecond});
    pool("rep.host_threads." + n, {double(threadCount(run.host().pid()))});
    uint64_t refused;
    int64_t lost;
    run.account(logs, &refused, &lost);
    countLoss("flood." + n, refused, lost);
    return window.handledPerSecond;
}

double Bench::rawFlood(size_t senders) {
    RawReceiver receiver(mShared, senders);
    std::vector<Child> children;
    for (size_t i = 0; i < senders; ++i) {
        const int fd = receiver.senderEnd(i);
        children.emplace_back("/dev/null", [this, fd, i] {
            return rawFloodSenderMain(mShared, fd, i, mMessageSize);
        });
    }
    const Window window = floodWindow(senders);
    for (auto& child : children) expect(child.wait(60000) == 0, "a flooding sender");
    return window.handledPerSecond;
}

// The fair floor of the throughput under flood: a bare receiver fed by senders that behave as
// refused reporters do. Each call logs the reporter's line and sends without waiting, on a
// socket with the send buffer the transport asks for on a one-way connection; when the socket
// is full the send fails at once, the sender logs the reporter's failure line and calls again.
// Their logs are regular files, as the reporters' are. So the senders spin for the CPU as the
// reporters do, instead of sleeping on a full socket as the bare stream's senders do.
// With `fair`, each sender formats and stamps each line as the log does, and the receiver does
// the host's work of each event (its line, to a regular file as the host's stderr is, and the
// foreground query); without, the old floor: lines formatted once and a receiver that only
// takes the messages.
double Bench::fairFlood(size_t senders, bool fair) {
    oxa_test::PrivateDirs env("oxa-bench");
    env.writeFile(oxa_sim::kForegroundPackage, "com.bench.game\n");
    ReceiverOptions options;
    options.sendBuffer = onewaySendBuffer();
    if (fair) {
        options.logPath = env.deviceRoot() + "/../receiver.log";
        options.perEvent = PerEvent::kHostWork;
    }
    RawReceiver receiver(mShared, senders, options);
    std::vector<Child> children =
            refusedSenders(receiver, senders, env.deviceRoot() + "/..",
                           fair ? LineForm::kEachLine : LineForm::kFormattedOnce);
    const Window window = floodWindow(senders);
    for (auto& child : children) expect(child.wait(60000) == 0, "a refused sender");
    pool(std::string(fair ? "rep.fair_offered_per_s." : "rep.quiet_offered_per_s.") +
                 std::to_string(senders),
         {window.offeredPerSecond});
    return window.handledPerSecond;
}

}  // namespace oxa_bench
