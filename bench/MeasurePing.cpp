// Two-way PINGs, alone and while reporters flood the host, beside bare ping-pongs: alone, and
// with a thread of a bare receiver under a fair or a blocking flood.

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Bench.h"

namespace oxa_bench {

double Bench::ping() {
    HostRun run(mShared, 0);
    Child pinger(run.log("pinger"), [this] { return pingerMain(mShared, mSizes.pings); });
    expect(pinger.wait(600000) == 0, "the pinger");
    std::vector<double> samples = takeSamples(mShared, 1e-3);
    pool("ping", samples);
    return median(std::move(samples));
}

double Bench::rawPingPong() {
    resetShared(mShared);
    int pair[2];
    if (!expect(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0, "socketpair")) {
        return 0;
    }
    Child echo("/dev/null", [&] { return rawEchoMain(pair[1]); });
    Child pinger("/dev/null", [&] { return rawPingMain(mShared, pair[0], mSizes.pings); });
    expect(pinger.wait(600000) == 0, "the bare ping-pong");
    close(pair[0]);
    close(pair[1]);
    std::vector<double> samples = takeSamples(mShared, 1e-3);
    pool("raw_pingpong", samples);
    return median(std::move(samples));
}

// Two-way PINGs while 4 reporters flood the host with one-way events: how long a two-way call
// waits behind the flood.
double Bench::pingUnderFlood() {
    constexpr size_t kReporters = 4;
    HostRun run(mShared, 0);
    std::vector<std::string> logs;
    std::vector<Child> children = floodReporters(run, kReporters, &logs);
    startFlood(kReporters);
    Child pinger(run.log("pinger"), [this] { return pingerMain(mShared, mSizes.pingsUnderFlood); });
    expect(pinger.wait(600000) == 0, "the pinger under flood");
    mShared->stop = 1;
    for (auto& child : children) expect(child.wait(60000) == 0, "a flooding sender");
    uint64_t refused;
    int64_t lost;
    run.account(logs, &refused, &lost);
    countLoss("ping_under_flood", refused, lost);
    std::vector<double> samples = takeSamples(mShared, 1e-3);
    pool("ping_under_flood", samples);
    return percentile(samples, 99);
}

// The baseline of a ping under flood: a bare ping-pong with a thread of the bare receiver
// while 4 senders of the fair floor (see fairFlood) flood that receiver, on the same cores.
// It is fair because it has what the host's case has and nothing more: the same processes
// (one server, 4 spinning senders that log as refused reporters do, one pinger), the answer
// coming from a thread of the flooded process, the same send buffer; what it lacks is only
// what the service adds on top, its thread pool, its locks and its parcels.
// Without `refusedFlood`, the 4 senders are bare ones that sleep on a full socket instead: the
// ping's latency when nothing spins, for comparison.
double Bench::rawPingUnderFlood(bool refusedFlood) {
    constexpr size_t kSenders = 4;
    oxa_test::PrivateDirs env("oxa-bench");
    ReceiverOptions options;
    options.sendBuffer = onewaySendBuffer();
    options.echoes = true;
    RawReceiver receiver(mShared, kSenders, options);
    std::vector<Child> children;
    if (refusedFlood) {
        children = refusedSenders(receiver, kSenders, env.deviceRoot() + "/..",
                                  LineForm::kFormattedOnce);
    } else {
        for (size_t i = 0; i < kSenders; ++i) {
            const int fd = receiver.senderEnd(i);
            children.emplace_back("/dev/null", [this, fd, i] {
                return rawFloodSenderMain(mShared, fd, i, mMessageSize);
            });
        }
    }
    startFlood(kSenders);
    const int fd = receiver.pingerEnd();
    Child pinger("/dev/null", [&] { return rawPingMain(mShared, fd, mSizes.pingsUnderFlood); });
    expect(pinger.wait(600000) == 0, "the bare ping-pong under flood");
    mShared->stop = 1;
    for (auto& child : children) expect(child.wait(60000) == 0, "a flooding bare sender");
    std::vector<double> samples = takeSamples(mShared, 1e-3);
    pool(refusedFlood ? "raw_ping_under_flood" : "raw_ping_under_blocking_flood", samples);
    return percentile(samples, 99);
}

}  // namespace oxa_bench
