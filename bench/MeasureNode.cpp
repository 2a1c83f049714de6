// From an event's call to the driver command it turns into at the node, beside a bare two-hop
// chain, each repetition's p50 and p99 side by side.

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <sim/DevicePaths.h>

#include "Bench.h"

namespace oxa_bench {

std::vector<double> Bench::eventToNode() {
    // Rule 1 tests HWC alone, so each alternating HWC event turns the verdict.
    HostRun run(mShared, 1);
    const std::string log = run.log("reporter");
    Child reporter(log, [this] { return pacedReporterMain(mShared, mSizes.latency); });
    waitForFlag(mShared->peersReady, 1, "the paced reporter's first call");
    mShared->go = 1;
    expect(reporter.wait(600000) == 0, "the paced reporter");
    uint64_t refused;
    int64_t lost;
    run.account({log}, &refused, &lost);
    countLoss("event_to_node", refused, lost);
    const std::vector<double> stamps = takeSamples(mShared, 1.0);

    // The node records each command with the realtime clock in µs when it reached it.
    std::vector<std::string> lines;
    const uint64_t deadline = monotonicNs() + 5000000000u;
    do {
        lines = run.env().readLines(oxa_sim::kKelEventsLog);
        if (lines.size() >= stamps.size()) break;
        sleepMs(10);
    } while (monotonicNs() < deadline);
    std::vector<double> latencies;
    bool matched = lines.size() == stamps.size();
    for (size_t i = 0; matched && i < lines.size(); ++i) {
        long long seconds = 0, micros = 0;
        char command[16] = "";
        matched = sscanf(lines[i].c_str(), "%lld.%lld %15[^\n]", &seconds, &micros, command) == 3 &&
                  strcmp(command, i % 2 == 0 ? "oxa 1" : "oxa 0") == 0;
        latencies.push_back(double(seconds * 1000000 + micros) - stamps[i]);
    }
    mResults.figure("event_to_node.commands", double(lines.size()));
    mResults.figure("event_to_node.events", double(stamps.size()));
    mResults.figure("event_to_node.matched", matched ? 1 : 0);
    if (!expect(matched, "one driver command per event, in order")) {
        (void)fprintf(stderr, "oxa-bench: %zu events, %zu node commands\n", stamps.size(),
                      lines.size());
        latencies.clear();
    }
    // The same path in two parts: from the call to sendAppInfo's entry (the transport), and
    // from there to the node (the service, its log and the simulated node).
    std::vector<double> toService, serviceToNode;
    if (matched && mShared->arrivalCount.load() == stamps.size()) {
        for (size_t i = 0; i < stamps.size(); ++i) {
            toService.push_back(double(mShared->arrivals[i]) - stamps[i]);
            serviceToNode.push_back(latencies[i] - toService.back());
        }
    }
    pool("event_to_node", latencies);
    pool("event_to_service", std::move(toService));
    pool("service_to_node", std::move(serviceToNode));
    return latencies;
}

std::vector<double> Bench::rawEventToNode(bool fair) {
    resetShared(mShared);
    oxa_test::PrivateDirs env("oxa-bench");
    env.writeFile(oxa_sim::kForegroundPackage, "com.bench.game\n");
    int pair[2];
    socketPair(pair);
    const std::string node = env.device(oxa_sim::kEventNode);
    Child chain(fair ? env.deviceRoot() + "/../chain.log" : "/dev/null", [&] {
        return fair ? rawNodeChainMain(mShared, pair[1], node) : rawChainMain(mShared, pair[1]);
    });
    waitForFlag(mShared->hostReady, 1, "the bare chain");
    Child sender("/dev/null", [&] {
        return rawStampedSenderMain(mShared, pair[0], mSizes.latency, mMessageSize);
    });
    waitForFlag(mShared->peersReady, 1, "the stamped sender");
    mShared->go = 1;
    expect(sender.wait(600000) == 0, "the stamped sender");
    const uint64_t deadline = monotonicNs() + 5000000000u;
    while (mShared->arrivalCount.load() < mSizes.latency.count && monotonicNs() < deadline) {
        sleepMs(1);
    }
    const std::vector<double> stamps = takeSamples(mShared, 1.0);
    std::vector<double> latencies;
    const uint32_t arrivals = mShared->arrivalCount.load();
    if (expect(arrivals == stamps.size(), "one arrival per message on the bare chain")) {
        for (uint32_t i = 0; i < arrivals; ++i) {
            latencies.push_back(double(mShared->arrivals[i]) - stamps[i]);
        }
    }
    close(pair[0]);
    close(pair[1]);
    pool(fair ? "raw_event_to_node" : "bare_event_to_node", latencies);
    return latencies;
}

// The event-to-node path, the fair chain and the old bare chain in turn, each repetition's p50
// and p99 side by side.
void Bench::eventToNodeInTurn() {
    for (int i = 0; i < mSizes.repeats; ++i) {
        std::vector<double> service = eventToNode();
        std::vector<double> chain = rawEventToNode(true);
        std::vector<double> bare = rawEventToNode(false);
        if (service.empty() || chain.empty() || bare.empty()) continue;
        for (const double p : {50.0, 99.0}) {
            const std::string name = p == 50 ? "p50" : "p99";
            const double measured = percentile(service, p), floor = percentile(chain, p),
                         old = percentile(bare, p);
            note("event_to_node.rep_" + name + "_us", measured);
            note("raw_event_to_node.rep_" + name + "_us", floor);
            note("bare_event_to_node.rep_" + name + "_us", old);
            if (floor > 0) note("paired.event_to_node_" + name + "_vs_raw_chain", measured / floor);
            if (old > 0) note("paired.event_to_node_" + name + "_vs_bare_chain", measured / old);
        }
    }
}

}  // namespace oxa_bench
