// oxa-bench: the service's transport beside bare-socket and D-Bus baselines, in one run.
//
// Every measurement runs real processes in a fresh service directory and device root: the
// bench host serves the real OrvexaService (counting what reaches sendAppInfo), reporters call
// the library's entry point, and each baseline does the same work with nothing on top. The
// driver (this process) only forks, waits and reads counters; it never touches binder itself.
//
// usage: oxa-bench [--quick] [--only NAME] --out FILE.json
// --only NAME runs one measurement (notify, flood.1, node, ...), for a profiler.
// The JSON holds the figures, the samples behind the distributions and the throughput series.

#include <errno.h>
#include <cmath>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchShared.h"
#include "Roles.h"
#include "TestEnv.h"

namespace oxa_bench {

namespace {

constexpr char kRefusedLine[] = "Failed to do transact!";

// Each measurement and its baseline run in turn `repeats` times; the figures are the medians of
// the repetitions, so a change in the machine's load hits both sides of a ratio alike.
struct Sizes {
    int repeats;
    BurstPlan burst;
    BurstPlan dbusBurst;
    int pings;
    int floodWarmMs;
    int floodWindowMs;
    PacedPlan steady;
    PacedPlan latency;
    int idleMs;
};

Sizes sizesFor(bool quick) {
    if (quick) {
        return {1,   {4, 500}, {4, 500}, 2000, 100, 300, {10000, 3000, false}, {1000, 300, true},
                2000};
    }
    return {5,    {8, 1000}, {4, 1000}, 4000, 200, 700, {10000, 10000, false}, {1000, 5000, true},
            10000};
}

double median(std::vector<double> values) { return percentile(values, 50); }

// The path of `name` in the folder of this program.
std::string besideThisProgram(const char* name) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

// The results, written out as one JSON object.
class Results {
public:
    void figure(const std::string& key, double value) { mFigures[key] = value; }
    void add(const std::string& key, double value) { mFigures[key] += value; }
    void samples(const std::string& key, std::vector<double> values) {
        mSamples[key] = std::move(values);
    }
    bool write(const std::string& path) const;

private:
    std::map<std::string, double> mFigures;
    std::map<std::string, std::vector<double>> mSamples;
};

bool Results::write(const std::string& path) const {
    FILE* out = fopen(path.c_str(), "we");
    if (out == nullptr) {
        fprintf(stderr, "oxa-bench: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    fprintf(out, "{\n\"figures\": {");
    const char* separator = "\n";
    for (const auto& [key, value] : mFigures) {
        // A figure that could not be made (no events, say) is null, never an invalid number.
        if (std::isfinite(value)) {
            fprintf(out, "%s  \"%s\": %.6g", separator, key.c_str(), value);
        } else {
            fprintf(out, "%s  \"%s\": null", separator, key.c_str());
        }
        separator = ",\n";
    }
    fprintf(out, "\n},\n\"samples\": {");
    separator = "\n";
    for (const auto& [key, values] : mSamples) {
        fprintf(out, "%s  \"%s\": [", separator, key.c_str());
        for (size_t i = 0; i < values.size(); ++i) {
            fprintf(out, i == 0 ? "%.4g" : ",%.4g", values[i]);
        }
        fprintf(out, "]");
        separator = ",\n";
    }
    fprintf(out, "\n}\n}\n");
    return fclose(out) == 0;
}

std::vector<double> takeSamples(Shared* shared, double scale) {
    std::vector<double> values;
    const uint32_t count = shared->sampleCount.load();
    values.reserve(count);
    for (uint32_t i = 0; i < count; ++i) values.push_back(double(shared->samples[i]) * scale);
    shared->sampleCount = 0;
    return values;
}

void waitForFlag(std::atomic<uint32_t>& flag, uint32_t value, const char* what) {
    const uint64_t deadline = monotonicNs() + 20000000000u;
    while (flag.load() < value) {
        if (monotonicNs() > deadline) {
            fprintf(stderr, "oxa-bench: %s did not happen within 20 s\n", what);
            exit(1);
        }
        sleepMs(1);
    }
}

// One session: a fresh service directory and device root, and the bench host serving in it.
class HostRun {
public:
    HostRun(Shared* shared, uint32_t classifier) : mShared(shared) {
        resetShared(shared);
        mEnv.writeFile("sim/gpu_utilization", "5\n");
        mEnv.writeFile("sim/foreground_package", "com.bench.game\n");
        mEnv.writeFile("default.prop", "ro.board.platform=sim8450\n");
        // A program of its own, as orvexa-host is, so its memory holds nothing of the driver's.
        mHost = Child(log("host"), [this, classifier] {
            const std::string program = besideThisProgram("oxa-bench-host");
            const std::string control = mControl.keepAcrossExec();
            const std::string block = std::to_string(sharedFd());
            const std::string rule = std::to_string(classifier);
            execl(program.c_str(), "oxa-bench-host", block.c_str(), control.c_str(), rule.c_str(),
                  static_cast<char*>(nullptr));
            fprintf(stderr, "oxa-bench: cannot run %s: %s\n", program.c_str(), strerror(errno));
            return 127;
        });
        waitForFlag(shared->hostReady, 1, "the bench host's registration");
    }

    std::string log(const std::string& name) const {
        return mEnv.deviceRoot() + "/../" + name + ".log";
    }
    const oxa_test::TestEnv& env() const { return mEnv; }
    Child& host() { return mHost; }

    // CPU and context switches of the host so far.
    void usage(uint64_t* cpuNs, uint64_t* switches) {
        if (!mControl.request(kCommandUsage)) {
            fprintf(stderr, "oxa-bench: the bench host did not answer\n");
            exit(1);
        }
        *cpuNs = mShared->cpuNs;
        *switches = mShared->contextSwitches;
    }
    bool fillLaunchMemory() { return mControl.request(kCommandFill, 120000); }

    // After the reporters have ended: how many of their calls were refused, and how many
    // neither refused nor handled once the host has drained its queue.
    void account(const std::vector<std::string>& reporterLogs, uint64_t* refused, int64_t* lost) {
        uint64_t sent = 0;
        for (const auto& slot : mShared->sent) sent += slot.load();
        *refused = 0;
        for (const auto& path : reporterLogs) *refused += countInFile(path, kRefusedLine);
        waitForDrain(mShared, sent - *refused, 2000);
        *lost = int64_t(sent) - int64_t(*refused) - int64_t(mShared->handled.load());
    }

private:
    Shared* mShared;
    oxa_test::TestEnv mEnv;
    Control mControl;
    Child mHost;
};

// Bare SOCK_SEQPACKET pairs, one per sender, and the epoll receiver that drains them all.
class RawReceiver {
public:
    RawReceiver(Shared* shared, size_t senders) : mShared(shared) {
        resetShared(shared);
        std::vector<int> receiverEnds;
        for (size_t i = 0; i < senders; ++i) {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
                fprintf(stderr, "oxa-bench: socketpair: %s\n", strerror(errno));
                exit(1);
            }
            mSenderEnds.push_back(pair[0]);
            mReceiverEnds.push_back(pair[1]);
        }
        mReceiver = Child("/dev/null",
                          [this] { return rawReceiverMain(mShared, &mControl, mReceiverEnds); });
        waitForFlag(shared->hostReady, 1, "the raw receiver");
    }
    ~RawReceiver() {
        mReceiver.kill();
        for (int fd : mSenderEnds) close(fd);
        for (int fd : mReceiverEnds) close(fd);
    }
    RawReceiver(const RawReceiver&) = delete;
    RawReceiver& operator=(const RawReceiver&) = delete;

    int senderEnd(size_t i) const { return mSenderEnds[i]; }
    void usage(uint64_t* cpuNs, uint64_t* switches) {
        mControl.request(kCommandUsage);
        *cpuNs = mShared->cpuNs;
        *switches = mShared->contextSwitches;
    }

private:
    Shared* mShared;
    std::vector<int> mSenderEnds;
    std::vector<int> mReceiverEnds;
    Control mControl;
    Child mReceiver;
};

class Bench {
public:
    explicit Bench(bool quick) : mQuick(quick), mSizes(sizesFor(quick)), mShared(mapShared()) {}
    // With `only`, runs the one measurement of that name (for profiling).
    int run(const std::string& outPath, const std::string& only);

private:
    // Each returns the statistic its ratio is made of; samples go to the pools.
    double notifyBackToBack();  // mean µs
    double rawSendBackToBack();
    double ping();  // p50 µs
    double rawPingPong();
    double flood(size_t reporters);  // handled per second
    double rawFlood(size_t senders);
    double steadyCpu();  // CPU µs per event
    double rawSteadyCpu();
    double dbusBackToBack();  // mean µs
    void eventToNode();
    void rawEventToNode();
    void idleAndMemory();

    // Runs `service` and `baseline` in turn, `repeats` times; records the median of each under
    // `serviceKey` and `baselineKey`, and the median of the per-repetition ratios.
    void paired(const std::string& ratioKey, const std::string& serviceKey,
                const std::function<double()>& service, const std::string& baselineKey,
                const std::function<double()>& baseline);
    // Adds samples to the distribution `key`, summed up when the run ends.
    std::vector<double>& pool(const std::string& key, std::vector<double> values);

    // Once `peers` flooding senders are ready: lets them go, and measures a window after a
    // warm-up, then stops them.
    struct Window {
        double handledPerSecond;
        double offeredPerSecond;
    };
    Window floodWindow(size_t peers);
    void countLoss(const std::string& scenario, uint64_t refused, int64_t lost);
    // Notes a measurement that did not run as planned; the run then ends with status 1.
    bool expect(bool ok, const char* what);
    void distribution(const std::string& key, std::vector<double> values, const char* unit);

    bool mQuick;
    Sizes mSizes;
    Shared* mShared;
    size_t mMessageSize = 0;
    Results mResults;
    std::map<std::string, std::vector<double>> mPools;
    uint64_t mRefused = 0;
    int64_t mLost = 0;
    int mFailures = 0;
};

Bench::Window Bench::floodWindow(size_t peers) {
    auto offered = [this] {
        uint64_t sent = 0;
        for (const auto& slot : mShared->sent) sent += slot.load();
        return sent;
    };
    waitForFlag(mShared->peersReady, uint32_t(peers), "the senders' start");
    mShared->go = 1;
    sleepMs(mSizes.floodWarmMs);
    const uint64_t h0 = mShared->handled.load(), s0 = offered(), t0 = monotonicNs();
    sleepMs(mSizes.floodWindowMs);
    const uint64_t h1 = mShared->handled.load(), s1 = offered(), t1 = monotonicNs();
    mShared->stop = 1;
    const double seconds = double(t1 - t0) / 1e9;
    return {double(h1 - h0) / seconds, double(s1 - s0) / seconds};
}

bool Bench::expect(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "oxa-bench: failed: %s\n", what);
        ++mFailures;
    }
    return ok;
}

std::vector<double>& Bench::pool(const std::string& key, std::vector<double> values) {
    std::vector<double>& all = mPools[key];
    all.insert(all.end(), values.begin(), values.end());
    return all;
}

void Bench::paired(const std::string& ratioKey, const std::string& serviceKey,
                   const std::function<double()>& service, const std::string& baselineKey,
                   const std::function<double()>& baseline) {
    std::vector<double> services, baselines, ratios;
    for (int i = 0; i < mSizes.repeats; ++i) {
        services.push_back(service());
        baselines.push_back(baseline());
        if (services.back() > 0 && baselines.back() > 0) {
            ratios.push_back(services.back() / baselines.back());
        }
    }
    mResults.figure(serviceKey, median(services));
    mResults.figure(baselineKey, median(baselines));
    expect(!ratios.empty(), "a measurement and its baseline");
    if (ratios.empty()) return;
    mResults.figure("paired." + ratioKey, median(ratios));
    mResults.figure("paired." + ratioKey + ".min", *std::min_element(ratios.begin(), ratios.end()));
    mResults.figure("paired." + ratioKey + ".max", *std::max_element(ratios.begin(), ratios.end()));
}

void Bench::countLoss(const std::string& scenario, uint64_t refused, int64_t lost) {
    mResults.add("refused." + scenario, double(refused));
    mResults.add("lost." + scenario, double(lost));
    mRefused += refused;
    mLost += lost;
}

void Bench::distribution(const std::string& key, std::vector<double> values, const char* unit) {
    std::vector<double> sorted = values;
    mResults.figure(key + ".mean_" + unit, mean(values));
    mResults.figure(key + ".p50_" + unit, percentile(sorted, 50));
    mResults.figure(key + ".p99_" + unit, percentile(sorted, 99));
    mResults.figure(key + ".count", double(values.size()));
    mResults.samples(key, std::move(values));
}

double Bench::notifyBackToBack() {
    HostRun run(mShared, 0);
    const std::string log = run.log("reporter");
    Child reporter(log, [this] { return burstReporterMain(mShared, mSizes.burst); });
    expect(reporter.wait(600000) == 0, "the back-to-back reporter");
    uint64_t refused;
    int64_t lost;
    run.account({log}, &refused, &lost);
    countLoss("notify_back_to_back", refused, lost);
    return mean(pool("notify_call", takeSamples(mShared, 1e-3)));
}

double Bench::rawSendBackToBack() {
    RawReceiver receiver(mShared, 1);
    const int fd = receiver.senderEnd(0);
    Child sender("/dev/null",
                 [&] { return rawBurstSenderMain(mShared, fd, mSizes.burst, mMessageSize); });
    expect(sender.wait(600000) == 0, "the bare sender");
    return mean(pool("raw_send", takeSamples(mShared, 1e-3)));
}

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

double Bench::flood(size_t reporters) {
    HostRun run(mShared, 0);
    std::vector<Child> children;
    std::vector<std::string> logs;
    for (size_t i = 0; i < reporters; ++i) {
        logs.push_back(run.log("reporter" + std::to_string(i)));
        children.emplace_back(logs.back(), [this, i] { return floodReporterMain(mShared, i); });
    }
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

double Bench::steadyCpu() {
    HostRun run(mShared, 0);
    const std::string log = run.log("reporter");
    Child reporter(log, [this] { return pacedReporterMain(mShared, mSizes.steady); });
    waitForFlag(mShared->peersReady, 1, "the paced reporter's first call");
    uint64_t cpu0, switches0, cpu1, switches1;
    run.usage(&cpu0, &switches0);
    const uint64_t h0 = mShared->handled.load();
    mShared->go = 1;
    expect(reporter.wait(600000) == 0, "the paced reporter");
    uint64_t refused;
    int64_t lost;
    run.account({log}, &refused, &lost);
    run.usage(&cpu1, &switches1);
    const double events = double(mShared->handled.load() - h0);
    pool("rep.host_switches_per_event", {double(switches1 - switches0) / events});
    countLoss("steady", refused, lost);
    return double(cpu1 - cpu0) / 1e3 / events;
}

double Bench::rawSteadyCpu() {
    RawReceiver receiver(mShared, 1);
    const int fd = receiver.senderEnd(0);
    Child sender("/dev/null",
                 [&] { return rawPacedSenderMain(mShared, fd, mSizes.steady, mMessageSize); });
    waitForFlag(mShared->peersReady, 1, "the raw sender");
    uint64_t cpu0, switches0, cpu1, switches1;
    receiver.usage(&cpu0, &switches0);
    mShared->go = 1;
    expect(sender.wait(600000) == 0, "the paced bare sender");
    waitForDrain(mShared, mSizes.steady.count, 2000);
    receiver.usage(&cpu1, &switches1);
    const double events = double(mShared->handled.load());
    pool("rep.raw_switches_per_event", {double(switches1 - switches0) / events});
    return double(cpu1 - cpu0) / 1e3 / events;
}

void Bench::eventToNode() {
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
        lines = run.env().readLines("sim/kel_events.log");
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
        fprintf(stderr, "oxa-bench: %zu events, %zu node commands\n", stamps.size(), lines.size());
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
    pool("event_to_node", std::move(latencies));
    pool("event_to_service", std::move(toService));
    pool("service_to_node", std::move(serviceToNode));
}

void Bench::rawEventToNode() {
    resetShared(mShared);
    int pair[2];
    if (!expect(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0, "socketpair")) {
        return;
    }
    Child chain("/dev/null", [&] { return rawChainMain(mShared, pair[1]); });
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
    pool("raw_event_to_node", std::move(latencies));
}

void Bench::idleAndMemory() {
    HostRun run(mShared, 0);
    sleepMs(1000);  // past the first sampling cycles
    const pid_t host = run.host().pid();
    mResults.figure("rss_kib.start", double(rssKib(host)));
    uint64_t cpu0, switches0, cpu1, switches1;
    run.usage(&cpu0, &switches0);
    const uint64_t t0 = monotonicNs();
    sleepMs(mSizes.idleMs);
    run.usage(&cpu1, &switches1);
    const double wallNs = double(monotonicNs() - t0);
    mResults.figure("idle_cpu_percent", 100.0 * double(cpu1 - cpu0) / wallNs);
    mResults.figure("idle_switches_per_s", double(switches1 - switches0) / (wallNs / 1e9));
    mResults.figure("idle_window_s", wallNs / 1e9);
    expect(run.fillLaunchMemory(), "filling the launch memory");
    mResults.figure("launch_memory_entries", double(mShared->launchMemoryEntries.load()));
    mResults.figure("rss_kib.full_launch_memory", double(rssKib(host)));
}

double Bench::dbusBackToBack() {
    resetShared(mShared);
    oxa_test::TestEnv env;
    const std::string dir = env.deviceRoot() + "/..";
    const std::string config = dir + "/bus.conf";
    env.writeFile(
            "../bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n  <type>session</type>\n"
            "  <listen>unix:path=" +
                    dir +
                    "/bus</listen>\n"
                    "  <auth>EXTERNAL</auth>\n"
                    "  <policy context=\"default\">\n"
                    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                    "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                    "  </policy>\n</busconfig>\n");
    int address[2];
    if (!expect(pipe(address) == 0, "a pipe for the bus address")) return 0;
    Child daemon(dir + "/dbus-daemon.log", [&] {
        close(address[0]);
        return dbusDaemonMain(config, address[1]);
    });
    close(address[1]);
    char text[512] = "";
    FILE* in = fdopen(address[0], "r");
    const bool gotAddress = in != nullptr && fgets(text, sizeof(text), in) != nullptr;
    if (in != nullptr) fclose(in);
    if (!expect(gotAddress, "the D-Bus daemon's address")) return 0;
    std::string bus(text);
    while (!bus.empty() && (bus.back() == '\n' || bus.back() == '\r')) bus.pop_back();
    Child receiver(dir + "/dbus-receiver.log", [&] { return dbusReceiverMain(mShared, bus); });
    waitForFlag(mShared->hostReady, 1, "the D-Bus receiver");
    Child sender(dir + "/dbus-sender.log",
                 [&] { return dbusBurstSenderMain(mShared, bus, mSizes.dbusBurst); });
    expect(sender.wait(600000) == 0, "the D-Bus sender");
    return mean(pool("dbus_call", takeSamples(mShared, 1e-3)));
}

int Bench::run(const std::string& outPath, const std::string& only) {
    mMessageSize = notifyMessageSize();
    mResults.figure("message_bytes", double(mMessageSize));
    mResults.figure("quick", mQuick ? 1 : 0);
    struct Step {
        const char* name;
        const char* what;
        std::function<void()> measure;
    };
    const Step steps[] = {
            {"notify", "notifyChange back to back, beside a bare send",
             [this] {
                 paired(
                         "notify_vs_raw_send", "rep.notify_call_mean_us",
                         [this] { return notifyBackToBack(); }, "rep.raw_send_mean_us",
                         [this] { return rawSendBackToBack(); });
             }},
            {"ping", "PING, beside a bare ping-pong",
             [this] {
                 paired(
                         "ping_vs_raw_pingpong", "rep.ping_p50_us", [this] { return ping(); },
                         "rep.raw_pingpong_p50_us", [this] { return rawPingPong(); });
             }},
            {"steady", "steady load: host CPU, beside a bare receiver's",
             [this] {
                 paired(
                         "host_cpu_per_event_vs_raw", "host_cpu_per_event_us",
                         [this] { return steadyCpu(); }, "raw_cpu_per_event_us",
                         [this] { return rawSteadyCpu(); });
             }},
            {"dbus", "D-Bus back to back, beside notifyChange",
             [this] {
                 paired(
                         "dbus_vs_notify", "rep.dbus_call_mean_us",
                         [this] { return dbusBackToBack(); }, "rep.notify_call_mean_us",
                         [this] { return notifyBackToBack(); });
             }},
            {"node", "event to node", [this] { eventToNode(); }},
            {"raw-node", "bare two-hop chain at the same pace", [this] { rawEventToNode(); }},
            {"idle", "idle host and launch memory", [this] { idleAndMemory(); }},
    };
    for (const Step& step : steps) {
        if (!only.empty() && only != step.name) continue;
        fprintf(stderr, "oxa-bench: %s (%s)\n", step.what, step.name);
        step.measure();
    }
    for (size_t n : {1, 4, 16}) {
        const std::string name = "flood." + std::to_string(n);
        if (!only.empty() && only != name) continue;
        fprintf(stderr, "oxa-bench: %zu flooding reporter(s), beside as many bare senders (%s)\n",
                n, name.c_str());
        paired(
                "handled_vs_raw_stream." + std::to_string(n), "handled_per_s." + std::to_string(n),
                [this, n] { return flood(n); }, "raw_received_per_s." + std::to_string(n),
                [this, n] { return rawFlood(n); });
    }
    for (auto& [key, values] : mPools) {
        if (key.compare(0, 4, "rep.") == 0) {
            mResults.figure(key.substr(4), median(values));
        } else {
            distribution(key, std::move(values), "us");
        }
    }
    mResults.figure("refused_events", double(mRefused));
    mResults.figure("lost_events", double(mLost));
    const bool written = mResults.write(outPath);
    return written && mFailures == 0 ? 0 : 1;
}

}  // namespace

}  // namespace oxa_bench

int main(int argc, char** argv) {
    bool quick = false;
    std::string out;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            fprintf(stderr, "usage: oxa-bench [--quick] [--only NAME] --out FILE.json\n");
            return 2;
        }
    }
    if (out.empty()) {
        fprintf(stderr, "usage: oxa-bench [--quick] [--only NAME] --out FILE.json\n");
        return 2;
    }
    return oxa_bench::Bench(quick).run(out, only);
}
