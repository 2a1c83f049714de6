// The driver's bookkeeping: measurements and baselines in turn, the per-repetition series, the
// pools of samples, the losses, and their figures at the end of a run.

#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Bench.h"

namespace oxa_bench {

// Prints and counts a failure but lets the run go on. The condition comes back unchanged, so a
// caller can test it and return early.
bool Bench::expect(bool ok, const char* what) {
    if (!ok) {
        (void)fprintf(stderr, "oxa-bench: failed: %s\n", what);
        ++mFailures;
    }
    return ok;
}

// Returns the whole pool under `key`, with the samples of earlier calls, not just those added now.
// A statistic taken from the result therefore covers every repetition so far.
std::vector<double>& Bench::pool(const std::string& key, std::vector<double> values) {
    std::vector<double>& all = mPools[key];
    all.insert(all.end(), values.begin(), values.end());
    return all;
}

void Bench::inTurn(const std::string& serviceKey, const std::function<double()>& service,
                   const std::vector<Baseline>& baselines) {
    // Counts the usable ratios per baseline, so that one good repetition is enough and a baseline
    // with none is reported after the loop.
    std::vector<int> ratios(baselines.size(), 0);
    for (int i = 0; i < mSizes.repeats; ++i) {
        const double measured = service();
        note(serviceKey, measured);
        for (size_t j = 0; j < baselines.size(); ++j) {
            const double floor = baselines[j].measure();
            note(baselines[j].key, floor);
            // A zero figure stands for a failed run, and a zero floor would also divide by zero.
            // With 30 measured and a floor of 20 the ratio noted is 1.5.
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
    // percentile() sorts its argument in place, so it gets a copy and the samples are written in
    // the order they were pooled.
    std::vector<double> sorted = values;
    mResults.figure(key + ".mean_" + unit, mean(values));
    mResults.figure(key + ".p50_" + unit, percentile(sorted, 50));
    mResults.figure(key + ".p99_" + unit, percentile(sorted, 99));
    mResults.figure(key + ".count", double(values.size()));
    mResults.samples(key, std::move(values));
}

void Bench::summarise() {
    for (const auto& [key, values] : mSeries) {
        // median() sorts its own copy, so this one stays in repetition order and the extremes need
        // a scan. note() creates a series by pushing a value, so there is an element to
        // dereference.
        std::vector<double> sorted = values;
        mResults.figure(key, median(sorted));
        mResults.figure(key + ".min", *std::min_element(sorted.begin(), sorted.end()));
        mResults.figure(key + ".max", *std::max_element(sorted.begin(), sorted.end()));
    }
    for (auto& [key, values] : mPools) {
        // A pool under "rep." gives one median with the prefix cut off: "rep.x" is written as "x".
        if (key.compare(0, 4, "rep.") == 0) {
            mResults.figure(key.substr(4), median(values));
        } else {
            // Moves the samples out of mPools, so a second summarise() could not give these
            // figures again.
            distribution(key, std::move(values), "us");
        }
    }
    mResults.figure("refused_events", double(mRefused));
    mResults.figure("lost_events", double(mLost));
}

}  // namespace oxa_bench
