// The sweep: every setting (rule, threshold, interval) replayed on every session through the
// real receiver and sampling hold, and scored against the labels.
//
// One replay serves all rules of one session, interval and threshold: its lanes are the rules.
// A session without a GPU trace runs at the interval it logged whatever the setting says.
//
// The receiver keeps part of its scene in process-wide statics, which a replay swaps in
// around each step, so replays cannot share a process's threads. The sweep spreads them over
// worker processes instead (fork), each with its own node capture; the workers send their
// scores back through pipes, and the result is the same whatever the number of workers.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Scores.h"
#include "Session.h"

namespace oxa_replay {
class NodeCapture;
}

namespace oxa_tune {

struct Setting {
    uint32_t rule;
    uint32_t threshold;
    uint32_t intervalMs;
    bool operator==(const Setting& o) const {
        return rule == o.rule && threshold == o.threshold && intervalMs == o.intervalMs;
    }
};

// The setting the service starts with.
constexpr Setting kDefaultSetting{4, 17, 1000};

struct Grid {
    std::vector<uint32_t> rules;
    std::vector<uint32_t> thresholds;
    std::vector<uint32_t> intervalsMs;
};

class Sweep {
public:
    // `cycleCostNs`: the CPU time of one sampling cycle. `overrides` (package to kModeGame or
    // kModeNonGame): what the service holds in its override file in every session, applied
    // by the replay as the service applies them (see withOverrides).
    Sweep(const std::vector<Session>& sessions, const Grid& grid, double cycleCostNs,
          const std::map<std::string, int32_t>& overrides = {});

    // Runs every replay on `jobs` processes (1: in this one). `progress` is told the replays
    // done so far and their number. False with `error` set when a replay could not run.
    bool run(unsigned jobs, const std::function<void(size_t, size_t)>& progress,
             std::string* error);

    // The grid's settings, interval by interval, threshold by threshold, rule by rule.
    const std::vector<Setting>& settings() const { return mSettings; }
    bool inGrid(const Setting& setting) const;
    // Scores over all sessions; also for the default when it is outside the grid.
    SettingScore score(const Setting& setting) const;
    const SessionScore& sessionScore(const Setting& setting, size_t session) const;
    // The interval a session runs with under `intervalMs`.
    uint32_t effectiveInterval(size_t session, uint32_t intervalMs) const;
    size_t replays() const { return mUnits.size(); }
    // The verdicts of `setting` on one session, replayed anew in this process.
    std::vector<Verdict> timeline(const Setting& setting, size_t session) const;

private:
    struct Unit {
        size_t session;
        uint32_t intervalMs;
        uint32_t threshold;
        std::vector<uint32_t> rules;
        std::vector<SessionScore> scores;  // per rule
    };
    using Key = std::tuple<size_t, uint32_t, uint32_t>;

    void need(const Setting& setting);
    using LinesCache = std::map<std::pair<size_t, uint32_t>, std::vector<std::string>>;
    std::vector<std::string> linesOf(size_t session, uint32_t intervalMs) const;
    std::vector<SessionScore> runUnit(const Unit& unit, oxa_replay::NodeCapture* node,
                                      LinesCache* cache) const;
    bool workOn(unsigned worker, unsigned jobs, int fd) const;
    bool runInWorkers(unsigned jobs, const std::function<void(size_t, size_t)>& progress,
                      std::string* error);

    const std::vector<Session>& mSessions;
    const double mCycleCostNs;
    const std::map<std::string, int32_t> mOverrides;
    std::vector<Setting> mSettings;
    std::vector<Unit> mUnits;
    std::map<Key, size_t> mUnitOf;
};

// The sampling's CPU time per second at `intervalMs`.
double samplingCpuUsPerSecond(double cycleCostNs, uint32_t intervalMs);

}  // namespace oxa_tune
