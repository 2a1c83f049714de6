// The bench driver: runs each measurement and its baselines in turn, notes a figure per
// repetition, pools the samples, and writes the results once every step has run.
//
// The measurements are members, one file per measured peer (MeasureNotify.cpp, MeasurePing.cpp,
// MeasureFlood.cpp, MeasureSteady.cpp, MeasureNode.cpp, MeasureFirstCall.cpp, MeasureDbus.cpp,
// MeasureIdle.cpp), each with the service side and its baselines together; the step table is in
// main_oxa_bench.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchShared.h"
#include "Results.h"
#include "Sessions.h"
#include "Sink.h"
#include "Sizes.h"

namespace oxa_bench {

inline double median(std::vector<double> values) { return percentile(values, 50); }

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
    double notifyFloor(SinkKind sink, LineForm form);
    double ping();  // p50 µs
    double rawPingPong();
    double pingUnderFlood();  // p99 µs
    double rawPingUnderFlood(bool refusedFlood);
    double flood(size_t reporters);  // handled per second
    double rawFlood(size_t senders);
    double fairFlood(size_t senders, bool fair);
    double steadyCpu();  // CPU µs per event
    double rawSteadyCpu(PerEvent work);
    double dbusBackToBack();  // mean µs
    double firstCalls();      // median µs
    double rawFirstCalls(bool logsFirstLine);
    // The latency of each event, in µs; empty when the run did not match.
    std::vector<double> eventToNode();
    // With `fair`, the chain does the host's work and writes the node (rawNodeChainMain);
    // without, the old bare two-hop chain (rawChainMain).
    std::vector<double> rawEventToNode(bool fair);
    void eventToNodeInTurn();
    void idleAndMemory();

    // The steps of a run, in order; `only` as for run().
    void runSteps(const std::string& only);
    void runFloods(const std::string& only);
    // Notes every series and pool as figures.
    void summarise();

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
    // Starts `count` refused senders (see fairFlood) on the receiver's sockets, writing their
    // lines in `form`, their logs in `dir`.
    std::vector<Child> refusedSenders(RawReceiver& receiver, size_t count, const std::string& dir,
                                      LineForm form);
    // Starts `count` flooding reporters on the host of `run`, their log paths added to `logs`.
    std::vector<Child> floodReporters(HostRun& run, size_t count, std::vector<std::string>* logs);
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

}  // namespace oxa_bench
