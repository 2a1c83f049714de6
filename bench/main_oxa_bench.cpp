// oxa-bench: the service's transport beside bare-socket and D-Bus baselines, in one run.
//
// Every measurement runs real processes in a fresh service directory and device root: the
// bench host serves the real OrvexaService (counting what reaches sendAppInfo), reporters call
// the library's entry point, and each baseline does the same work with nothing on top. The
// driver (this process) only forks, waits and reads counters; it never touches binder itself.
//
// usage: oxa-bench [--quick] [--only NAME] --out FILE.json
// --only NAME runs one measurement with its baselines, for a profiler: notify.file (or notify),
// notify.devnull, notify.pipe, ping, ping-flood, steady, dbus, node, raw-node, first-call,
// idle, flood.1, flood.4, flood.16.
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
#include "Sink.h"
#include "TestEnv.h"

namespace oxa_bench {

namespace {

constexpr char kRefusedLine[] = "Failed to do transact!";

// Each measurement and its baselines run in turn `repeats` times; a figure is the median of the
// repetitions with their minimum and maximum beside it, so a change in the machine's load hits
// both sides of a ratio alike.
struct Sizes {
    int repeats;
    BurstPlan burst;
    BurstPlan dbusBurst;
    int pings;
    int floodWarmMs;
    int floodWindowMs;
    int pingsUnderFlood;
    PacedPlan steady;
    PacedPlan latency;
    int firstCalls;  // new processes per repetition and side
    int idleMs;
};

Sizes sizesFor(bool quick) {
    if (quick) {
        return {1, {4, 500}, {4, 500}, 2000, 100, 300, 300, {10000, 3000, false}, {1000, 300, true},
                2, 1000};
    }
    return {5,
            {8, 1000},
            {4, 1000},
            4000,
            200,
            700,
            2000,
            {10000, 10000, false},
            {1000, 4000, true},
            7,
            4000};
}

double median(std::vector<double> values) { return percentile(values, 50); }

// In a forked child: runs the program `name` from the folder of this program with `args`, a
// program of its own, so that its memory holds nothing of the driver's. Returns only on a
// failure, with the status of a command that could not run.
int execBesideThisProgram(const char* name, const std::vector<std::string>& args) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    path = path.substr(0, path.rfind('/') + 1) + name;
    std::vector<char*> argv = {const_cast<char*>(name)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    fprintf(stderr, "oxa-bench: cannot run %s: %s\n", path.c_str(), strerror(errno));
    return 127;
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
        // A program of its own, as orvexa-host is.
        mHost = Child(log("host"), [this, classifier] {
            return execBesideThisProgram("oxa-bench-host",
                                         {std::to_string(sharedFd()), mControl.keepAcrossExec(),
                                          std::to_string(classifier)});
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

void socketPair(int pair[2]) {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        fprintf(stderr, "oxa-bench: socketpair: %s\n", strerror(errno));
        exit(1);
    }
}

// What a bare receiver does besides draining its sockets.
struct ReceiverOptions {
    // Where its stderr goes.
    std::string logPath = "/dev/null";
    // Writes the host's log line of an event per message, as the service logs each event.
    bool logsEvents = false;
    // The senders' send buffer (SO_SNDBUF), 0 for the kernel's default.
    int sendBuffer = 0;
    // A thread of the receiver answers each message on pingerEnd(), as the host's threads
    // answer two-way calls beside the one-way ones.
    bool echoes = false;
};

// Bare SOCK_SEQPACKET pairs, one per sender, and the epoll receiver that drains them all.
class RawReceiver {
public:
    RawReceiver(Shared* shared, size_t senders, const ReceiverOptions& options = {})
        : mShared(shared) {
        resetShared(shared);
        for (size_t i = 0; i < senders; ++i) {
            int pair[2];
            socketPair(pair);
            if (options.sendBuffer > 0) {
                setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &options.sendBuffer,
                           sizeof(options.sendBuffer));
            }
            mSenderEnds.push_back(pair[0]);
            mReceiverEnds.push_back(pair[1]);
        }
        if (options.echoes) socketPair(mEcho);
        mReceiver = Child(options.logPath, [this, logs = options.logsEvents] {
            const std::string line = logs ? hostEventLine(int32_t(getpid())) : "";
            return rawReceiverMain(mShared, &mControl, mReceiverEnds, line, mEcho[1]);
        });
        waitForFlag(shared->hostReady, 1, "the raw receiver");
    }
    ~RawReceiver() {
        mReceiver.kill();
        for (int fd : mSenderEnds) close(fd);
        for (int fd : mReceiverEnds) close(fd);
        for (int fd : mEcho) {
            if (fd >= 0) close(fd);
        }
    }
    RawReceiver(const RawReceiver&) = delete;
    RawReceiver& operator=(const RawReceiver&) = delete;

    int senderEnd(size_t i) const { return mSenderEnds[i]; }
    int pingerEnd() const { return mEcho[0]; }
    void usage(uint64_t* cpuNs, uint64_t* switches) {
        mControl.request(kCommandUsage);
        *cpuNs = mShared->cpuNs;
        *switches = mShared->contextSwitches;
    }

private:
    Shared* mShared;
    std::vector<int> mSenderEnds;
    std::vector<int> mReceiverEnds;
    int mEcho[2] = {-1, -1};
    Control mControl;
    Child mReceiver;
};

// A baseline run beside a measurement: the ratio of the measurement to it goes under
// `ratioKey`, its own figure under `key`.
struct Baseline {
    std::string ratioKey;
    std::string key;
    std::function<double()> measure;
};

class Bench {
public:
    explicit Bench(bool quick) : mQuick(quick), mSizes(sizesFor(quick)), mShared(mapShared()) {}
    // With `only`, runs the one measurement of that name (for profiling).
    int run(const std::string& outPath, const std::string& only);

private:
    // Each returns the statistic its ratio is made of; samples go to the pools.
    double notifyBackToBack(SinkKind sink = SinkKind::File);  // mean µs
    double rawSendBackToBack();
    double notifyFloor(SinkKind sink);
    double ping();  // p50 µs
    double rawPingPong();
    double pingUnderFlood();  // p99 µs
    double rawPingUnderFlood(bool refusedFlood);
    double flood(size_t reporters);  // handled per second
    double rawFlood(size_t senders);
    double fairFlood(size_t senders);
    double steadyCpu();  // CPU µs per event
    double rawSteadyCpu(bool logsEvents);
    double dbusBackToBack();  // mean µs
    double firstCalls();      // median µs
    double rawFirstCalls();
    // The latency of each event, in µs; empty when the run did not match.
    std::vector<double> eventToNode();
    std::vector<double> rawEventToNode();
    void eventToNodeInTurn();
    void idleAndMemory();

    // Runs `service` and each baseline in turn, `repeats` times; notes each figure under its
    // key and each per-repetition ratio under "paired." and the baseline's ratio key.
    void inTurn(const std::string& serviceKey, const std::function<double()>& service,
                const std::vector<Baseline>& baselines);
    void paired(const std::string& ratioKey, const std::string& serviceKey,
                const std::function<double()>& service, const std::string& baselineKey,
                const std::function<double()>& baseline);
    // Notes one repetition's figure `key`; the run writes the median, .min and .max of each.
    void note(const std::string& key, double value) { mSeries[key].push_back(value); }
    // Adds samples to the distribution `key`, summed up when the run ends.
    std::vector<double>& pool(const std::string& key, std::vector<double> values);

    // Once `peers` flooding senders are ready: lets them go and waits out the warm-up.
    void startFlood(size_t peers);
    // Starts the flood, measures a window, then stops the senders.
    struct Window {
        double handledPerSecond;
        double offeredPerSecond;
    };
    Window floodWindow(size_t peers);
    // Starts `count` senders of the fair floor (see fairFlood) on the receiver's sockets, their
    // logs in `dir`.
    std::vector<Child> refusedSenders(RawReceiver& receiver, size_t count, const std::string& dir);
    // A new process running oxa-bench-first with `args`; waits for it and returns its samples
    // (in µs), or none when it failed.
    std::vector<double> newProcess(const std::string& logPath,
                                   const std::vector<std::string>& args);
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
    std::map<std::string, std::vector<double>> mSeries;
    uint64_t mRefused = 0;
    int64_t mLost = 0;
    int mFailures = 0;
};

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

void Bench::inTurn(const std::string& serviceKey, const std::function<double()>& service,
                   const std::vector<Baseline>& baselines) {
    std::vector<int> ratios(baselines.size(), 0);
    for (int i = 0; i < mSizes.repeats; ++i) {
        const double measured = service();
        note(serviceKey, measured);
        for (size_t j = 0; j < baselines.size(); ++j) {
            const double floor = baselines[j].measure();
            note(baselines[j].key, floor);
            if (measured > 0 && floor > 0) {
                note("paired." + baselines[j].ratioKey, measured / floor);
                ++ratios[j];
            }
        }
    }
    for (int made : ratios) expect(made > 0, "a measurement and its baseline");
}

void Bench::paired(const std::string& ratioKey, const std::string& serviceKey,
                   const std::function<double()>& service, const std::string& baselineKey,
                   const std::function<double()>& baseline) {
    inTurn(serviceKey, service, {{ratioKey, baselineKey, baseline}});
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

// The pool of a back-to-back distribution on `sink`; a regular file's keeps the plain name.
std::string sinkPool(const char* name, SinkKind sink) {
    return sink == SinkKind::File ? name : std::string(name) + "." + sinkName(sink);
}

double Bench::notifyBackToBack(SinkKind kind) {
    HostRun run(mShared, 0);
    Sink sink(kind, run.log("reporter"));
    Child reporter(sink.fd(), [this] { return burstReporterMain(mShared, mSizes.burst); });
    expect(reporter.wait(600000) == 0, "the back-to-back reporter");
    // Refusals on /dev/null leave no trace, so any would count as lost: each burst is left to
    // drain before the next, so none is expected.
    const std::string logged = sink.finish();
    uint64_t refused;
    int64_t lost;
    run.account(logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{logged},
                &refused, &lost);
    countLoss(sinkPool("notify_back_to_back", kind), refused, lost);
    return mean(pool(sinkPool("notify_call", kind), takeSamples(mShared, 1e-3)));
}

// The floor of notifyChange: the bare send of the same bytes, and the one write the log must
// make of the reporter's line, formatted as the log formats it (prefix, tag and line end; a
// value of three digits, the length of most of the timed calls' lines), without waiting, to
// the same kind of sink. The line is formatted once: the floor has no formatting, no parcel,
// no lookup of the service and no lock.
double Bench::notifyFloor(SinkKind kind) {
    oxa_test::TestEnv env;
    RawReceiver receiver(mShared, 1);
    const int fd = receiver.senderEnd(0);
    Sink sink(kind, env.deviceRoot() + "/../floor-sender.log");
    Child sender(sink.fd(), [&] {
        return rawLoggedBurstSenderMain(mShared, fd, mSizes.burst, mMessageSize,
                                        reporterCallLine());
    });
    expect(sender.wait(600000) == 0, "the logging bare sender");
    sink.finish();
    return mean(pool(sinkPool("notify_floor", kind), takeSamples(mShared, 1e-3)));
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

// Two-way PINGs while 4 reporters flood the host with one-way events: how long a two-way call
// waits behind the flood.
double Bench::pingUnderFlood() {
    constexpr size_t kReporters = 4;
    HostRun run(mShared, 0);
    std::vector<Child> children;
    std::vector<std::string> logs;
    for (size_t i = 0; i < kReporters; ++i) {
        logs.push_back(run.log("reporter" + std::to_string(i)));
        children.emplace_back(logs.back(), [this, i] { return floodReporterMain(mShared, i); });
    }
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
    oxa_test::TestEnv env;
    ReceiverOptions options;
    options.sendBuffer = onewaySendBuffer();
    options.echoes = true;
    RawReceiver receiver(mShared, kSenders, options);
    std::vector<Child> children;
    if (refusedFlood) {
        children = refusedSenders(receiver, kSenders, env.deviceRoot() + "/..");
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

std::vector<Child> Bench::refusedSenders(RawReceiver& receiver, size_t count,
                                         const std::string& dir) {
    std::vector<Child> children;
    for (size_t i = 0; i < count; ++i) {
        const int fd = receiver.senderEnd(i);
        children.emplace_back(dir + "/sender" + std::to_string(i) + ".log", [this, fd, i] {
            return rawRefusedSenderMain(mShared, fd, i, mMessageSize, reporterCallLine(),
                                        reporterFailureLine());
        });
    }
    return children;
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

// The fair floor of the throughput under flood: a bare receiver fed by senders that behave as
// refused reporters do. Each call logs the reporter's line and sends without waiting, on a
// socket with the send buffer the transport asks for on a one-way connection; when the socket
// is full the send fails at once, the sender logs the reporter's failure line and calls again.
// Their logs are regular files, as the reporters' are. So the senders spin for the CPU as the
// reporters do, instead of sleeping on a full socket as the bare stream's senders do.
double Bench::fairFlood(size_t senders) {
    oxa_test::TestEnv env;
    ReceiverOptions options;
    options.sendBuffer = onewaySendBuffer();
    RawReceiver receiver(mShared, senders, options);
    std::vector<Child> children = refusedSenders(receiver, senders, env.deviceRoot() + "/..");
    const Window window = floodWindow(senders);
    for (auto& child : children) expect(child.wait(60000) == 0, "a refused sender");
    pool("rep.fair_offered_per_s." + std::to_string(senders), {window.offeredPerSecond});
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

// With `logsEvents`, the floor of the host's CPU per event: the bare receiver also writes the
// host's line of each event, formatted once, to a regular file as the host's stderr is.
double Bench::rawSteadyCpu(bool logsEvents) {
    oxa_test::TestEnv env;
    ReceiverOptions options;
    options.logPath = logsEvents ? env.deviceRoot() + "/../receiver.log" : "/dev/null";
    options.logsEvents = logsEvents;
    RawReceiver receiver(mShared, 1, options);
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
    pool(logsEvents ? "rep.floor_switches_per_event" : "rep.raw_switches_per_event",
         {double(switches1 - switches0) / events});
    return double(cpu1 - cpu0) / 1e3 / events;
}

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
    pool("event_to_node", latencies);
    pool("event_to_service", std::move(toService));
    pool("service_to_node", std::move(serviceToNode));
    return latencies;
}

std::vector<double> Bench::rawEventToNode() {
    resetShared(mShared);
    int pair[2];
    socketPair(pair);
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
    pool("raw_event_to_node", latencies);
    return latencies;
}

// The event-to-node path and the bare chain in turn, each repetition's p50 and p99 side by side.
void Bench::eventToNodeInTurn() {
    for (int i = 0; i < mSizes.repeats; ++i) {
        std::vector<double> service = eventToNode();
        std::vector<double> chain = rawEventToNode();
        if (service.empty() || chain.empty()) continue;
        for (const double p : {50.0, 99.0}) {
            const std::string name = p == 50 ? "p50" : "p99";
            const double measured = percentile(service, p), floor = percentile(chain, p);
            note("event_to_node.rep_" + name + "_us", measured);
            note("raw_event_to_node.rep_" + name + "_us", floor);
            if (floor > 0) note("paired.event_to_node_" + name + "_vs_raw_chain", measured / floor);
        }
    }
}

std::vector<double> Bench::newProcess(const std::string& logPath,
                                      const std::vector<std::string>& args) {
    mShared->sampleCount = 0;
    std::vector<std::string> all = {std::to_string(sharedFd())};
    all.insert(all.end(), args.begin(), args.end());
    Child child(logPath, [&] { return execBesideThisProgram("oxa-bench-first", all); });
    if (!expect(child.wait(60000) == 0, "a new process's first call")) return {};
    return takeSamples(mShared, 1e-3);
}

// The first event of new processes, each exec'd afresh: from just before its first
// notifyChange to its return, with the library already loaded (its load is noted apart).
double Bench::firstCalls() {
    HostRun run(mShared, 0);
    std::vector<double> calls, loads;
    for (int i = 0; i < mSizes.firstCalls; ++i) {
        const std::vector<double> samples =
                newProcess(run.log("first" + std::to_string(i)), {"event", OXA_SHARED_LIBRARY});
        if (samples.size() != 2) continue;
        loads.push_back(samples[0] / 1e3);
        calls.push_back(samples[1]);
    }
    waitForDrain(mShared, uint64_t(mSizes.firstCalls), 2000);
    expect(mShared->handled.load() == uint64_t(mSizes.firstCalls),
           "each new process's first event reaching the service");
    if (!loads.empty()) note("dlopen_ms", median(loads));
    pool("first_call", calls);
    return calls.size() == size_t(mSizes.firstCalls) ? median(calls) : 0;
}

// The floor of a new process's first event: a bare connect to a listening SOCK_SEQPACKET
// socket and one send of the event's bytes, in a process exec'd afresh as well.
double Bench::rawFirstCalls() {
    resetShared(mShared);
    oxa_test::TestEnv env;
    const std::string path = env.deviceRoot() + "/../raw-listener";
    Child listener(env.deviceRoot() + "/../listener.log",
                   [&] { return rawListenerMain(mShared, path); });
    waitForFlag(mShared->hostReady, 1, "the bare listener");
    std::vector<double> calls;
    for (int i = 0; i < mSizes.firstCalls; ++i) {
        const std::vector<double> samples =
                newProcess("/dev/null", {"connect", path, std::to_string(mMessageSize)});
        if (samples.size() == 1) calls.push_back(samples[0]);
    }
    waitForDrain(mShared, uint64_t(mSizes.firstCalls), 2000);
    expect(mShared->handled.load() == uint64_t(mSizes.firstCalls),
           "each bare first send reaching the listener");
    pool("raw_first_call", calls);
    return calls.size() == size_t(mSizes.firstCalls) ? median(calls) : 0;
}

void Bench::idleAndMemory() {
    HostRun run(mShared, 0);
    sleepMs(1000);  // past the first sampling cycles
    const pid_t host = run.host().pid();
    const double start = double(rssKib(host));
    note("rss_kib.start", start);
    uint64_t cpu0, switches0, cpu1, switches1;
    run.usage(&cpu0, &switches0);
    const uint64_t t0 = monotonicNs();
    sleepMs(mSizes.idleMs);
    run.usage(&cpu1, &switches1);
    const double wallNs = double(monotonicNs() - t0);
    note("idle_cpu_percent", 100.0 * double(cpu1 - cpu0) / wallNs);
    note("idle_switches_per_s", double(switches1 - switches0) / (wallNs / 1e9));
    note("idle_window_s", wallNs / 1e9);
    expect(run.fillLaunchMemory(), "filling the launch memory");
    note("launch_memory_entries", double(mShared->launchMemoryEntries.load()));
    const double full = double(rssKib(host));
    note("rss_kib.full_launch_memory", full);
    note("rss_kib.rise", full - start);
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
        // A baseline of another step, run alone for a profiler only when named.
        bool onlyWhenNamed = false;
    };
    auto notifyOn = [this](SinkKind sink) {
        const std::string name = sinkName(sink);
        std::vector<Baseline> baselines;
        // The bare send alone, the old baseline, beside the file's floor.
        if (sink == SinkKind::File) {
            baselines.push_back({"notify_vs_raw_send", "rep.raw_send_mean_us",
                                 [this] { return rawSendBackToBack(); }});
        }
        baselines.push_back({"notify_vs_floor." + name, "rep.notify_floor_mean_us." + name,
                             [this, sink] { return notifyFloor(sink); }});
        inTurn(
                "rep.notify_call_mean_us." + name, [this, sink] { return notifyBackToBack(sink); },
                baselines);
    };
    const Step steps[] = {
            {"notify.file", "notifyChange back to back, log on a file, beside its floor",
             [=] { notifyOn(SinkKind::File); }},
            {"notify.devnull", "notifyChange back to back, log on /dev/null, beside its floor",
             [=] { notifyOn(SinkKind::DevNull); }},
            {"notify.pipe", "notifyChange back to back, log on a drained pipe, beside its floor",
             [=] { notifyOn(SinkKind::Pipe); }},
            {"ping", "PING, beside a bare ping-pong",
             [this] {
                 paired(
                         "ping_vs_raw_pingpong", "rep.ping_p50_us", [this] { return ping(); },
                         "rep.raw_pingpong_p50_us", [this] { return rawPingPong(); });
             }},
            {"ping-flood", "PING while 4 reporters flood, beside a bare one under a fair flood",
             [this] {
                 inTurn("ping_under_flood.rep_p99_us", [this] { return pingUnderFlood(); },
                        {{"ping_p99_under_flood_vs_raw", "raw_ping_under_flood.rep_p99_us",
                          [this] { return rawPingUnderFlood(true); }},
                         {"ping_p99_under_flood_vs_blocking_flood",
                          "raw_ping_under_blocking_flood.rep_p99_us",
                          [this] { return rawPingUnderFlood(false); }}});
             }},
            {"steady", "steady load: host CPU, beside a bare receiver's and its floor's",
             [this] {
                 inTurn("host_cpu_per_event_us", [this] { return steadyCpu(); },
                        {{"host_cpu_per_event_vs_raw", "raw_cpu_per_event_us",
                          [this] { return rawSteadyCpu(false); }},
                         {"host_cpu_per_event_vs_floor", "floor_cpu_per_event_us",
                          [this] { return rawSteadyCpu(true); }}});
             }},
            {"dbus", "D-Bus back to back, beside notifyChange",
             [this] {
                 paired(
                         "dbus_vs_notify", "rep.dbus_call_mean_us",
                         [this] { return dbusBackToBack(); }, "rep.notify_for_dbus_mean_us",
                         [this] { return notifyBackToBack(); });
             }},
            {"node", "event to node, beside the bare chain", [this] { eventToNodeInTurn(); }},
            {"raw-node", "the bare two-hop chain alone", [this] { rawEventToNode(); }, true},
            {"first-call", "a new process's first event, beside a bare connect and send",
             [this] {
                 paired(
                         "first_call_vs_raw", "first_call.rep_p50_us",
                         [this] { return firstCalls(); }, "raw_first_call.rep_p50_us",
                         [this] { return rawFirstCalls(); });
             }},
            {"idle", "idle host and launch memory",
             [this] {
                 for (int i = 0; i < mSizes.repeats; ++i) idleAndMemory();
             }},
    };
    for (const Step& step : steps) {
        // "notify" was the name of the file's pair before the sinks had floors of their own.
        const bool named =
                only == step.name || (only == "notify" && strcmp(step.name, "notify.file") == 0);
        if (only.empty() ? step.onlyWhenNamed : !named) continue;
        fprintf(stderr, "oxa-bench: %s (%s)\n", step.what, step.name);
        step.measure();
    }
    for (size_t n : {1, 4, 16}) {
        const std::string name = "flood." + std::to_string(n);
        if (!only.empty() && only != name) continue;
        fprintf(stderr,
                "oxa-bench: %zu flooding reporter(s), beside as many bare and refused senders "
                "(%s)\n",
                n, name.c_str());
        const std::string suffix = "." + std::to_string(n);
        inTurn("handled_per_s" + suffix, [this, n] { return flood(n); },
               {{"handled_vs_raw_stream" + suffix, "raw_received_per_s" + suffix,
                 [this, n] { return rawFlood(n); }},
                {"handled_vs_fair_floor" + suffix, "fair_floor_per_s" + suffix,
                 [this, n] { return fairFlood(n); }}});
    }
    for (const auto& [key, values] : mSeries) {
        std::vector<double> sorted = values;
        mResults.figure(key, median(sorted));
        mResults.figure(key + ".min", *std::min_element(sorted.begin(), sorted.end()));
        mResults.figure(key + ".max", *std::max_element(sorted.begin(), sorted.end()));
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
