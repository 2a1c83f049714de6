// How well one verdict timeline follows a session's labels, and the scores of one setting
// over several sessions.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Session.h"

namespace oxa_tune {

// A verdict shown from `timeMs` on (the lane's changes; non-game before the first).
struct Verdict {
    int64_t timeMs;
    bool game;
};

// The raw measures of one lane on one session: times in ms, counts.
struct SessionScore {
    int64_t gameMs = 0;            // labelled game
    int64_t gameJudgedGameMs = 0;  // ... of it judged game
    int64_t nonGameMs = 0;         // labelled non-game
    int64_t nonGameJudgedGameMs = 0;
    int64_t judgedGameMs = 0;            // over the whole log, labelled or not
    std::vector<int64_t> onsetDelays;    // a game's start to the first game verdict
    std::vector<int64_t> releaseDelays;  // a game's end to the first non-game verdict
    uint32_t missedOnsets = 0;          // no game verdict before the game ended (delay: its length)
    std::vector<uint32_t> missedGames;  // ... those games, as indexes into the labels
    uint32_t missedReleases = 0;        // still game when the next game or the log began/ended
    uint32_t changes = 0;
    uint32_t nodeWrites = 0;
    int64_t durationMs = 0;
};

// Scores `verdicts` (in time order) over the labels of a log that runs from `firstMs` to
// `lastMs`; labelled time outside the log is not scored.
SessionScore scoreTimeline(const std::vector<Verdict>& verdicts, const std::vector<Label>& labels,
                           int64_t firstMs, int64_t lastMs);

// One setting's scores over all sessions.
struct SettingScore {
    double gameShare = 0;     // of game time, judged game
    double nonGameShare = 0;  // of non-game time, judged game
    double accuracy = 0;      // time-weighted: judged as labelled
    double onsetMedianMs = 0, onsetWorstMs = 0;
    double releaseMedianMs = 0, releaseWorstMs = 0;
    uint32_t missedOnsets = 0, missedReleases = 0;
    double changesPerMinute = 0;
    double nodeWritesPerHour = 0;
    double cpuUsPerSecond = 0;  // the sampling's CPU time per second of device time
    // What the Pareto front weighs: the mean of the two median delays.
    double delayMs() const { return (onsetMedianMs + releaseMedianMs) / 2; }
};

// `cpuUsPerSecond` per session: what sampling costs at the interval that session ran with.
SettingScore combine(const std::vector<const SessionScore*>& sessions,
                     const std::vector<double>& cpuUsPerSecond);

double median(std::vector<int64_t> values);

// The milliseconds of [fromMs, toMs) that `verdicts` judge game.
int64_t judgedGameWithin(const std::vector<Verdict>& verdicts, int64_t fromMs, int64_t toMs);

}  // namespace oxa_tune
