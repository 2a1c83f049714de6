/*
 * Turns a verdict timeline and a session's labels into raw measures, then merges those of several
 * sessions into one setting's scores. scoreTimeline cuts each label to the log's span and asks
 * Timeline how much of it was judged game and when the verdict first turned. combine sums
 * milliseconds and counts and divides only at the end, so a long session weighs more than a short
 * one. Timeline searches by bisection, so the verdicts must be in time order.
 */
#include "Scores.h"

#include <algorithm>

namespace oxa_tune {

namespace {

// Walks a verdict timeline forward; the verdict before the first change is non-game.
class Timeline {
public:
    explicit Timeline(const std::vector<Verdict>& verdicts) : mVerdicts(verdicts) {}

    bool gameAt(int64_t ms) const {
        auto after = firstAfter(ms);
        // The test against begin() gives non-game before the first change and keeps std::prev off
        // an invalid position.
        return after != mVerdicts.begin() && std::prev(after)->game;
    }
    // Milliseconds judged game in [from, to).
    int64_t gameWithin(int64_t from, int64_t to) const {
        int64_t total = 0;
        bool game = gameAt(from);
        int64_t since = from;
        // With game from 100, non-game from 250 and game from 400, the range [150, 450) adds 100
        // at the change at 250, and the tail after the loop adds 50: 150 in all.
        for (auto it = firstAfter(from); it != mVerdicts.end() && it->timeMs < to; ++it) {
            if (game) total += it->timeMs - since;
            since = it->timeMs;
            game = it->game;
        }
        if (game) total += to - since;
        return total;
    }
    // The first time in [from, to) at which the verdict is `game`, or -1.
    int64_t firstWith(bool game, int64_t from, int64_t to) const {
        // A verdict already in force at `from` counts at once, which gives a delay of 0.
        if (gameAt(from) == game) return from;
        for (auto it = firstAfter(from); it != mVerdicts.end() && it->timeMs < to; ++it) {
            if (it->game == game) return it->timeMs;
        }
        return -1;
    }

private:
    std::vector<Verdict>::const_iterator firstAfter(int64_t ms) const {
        // upper_bound makes a change at exactly `ms` already in force at `ms`.
        return std::upper_bound(mVerdicts.begin(), mVerdicts.end(), ms,
                                [](int64_t t, const Verdict& v) { return t < v.timeMs; });
    }
    // Held by reference, so the vector must outlive the Timeline.
    const std::vector<Verdict>& mVerdicts;
};

double worst(const std::vector<int64_t>& values) {
    return values.empty() ? 0 : double(*std::max_element(values.begin(), values.end()));
}

}  // namespace

double median(std::vector<int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? double(values[n / 2])
                      : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

int64_t judgedGameWithin(const std::vector<Verdict>& verdicts, int64_t fromMs, int64_t toMs) {
    // gameWithin would give a negative time for a reversed range that starts in game.
    return toMs > fromMs ? Timeline(verdicts).gameWithin(fromMs, toMs) : 0;
}

SessionScore scoreTimeline(const std::vector<Verdict>& verdicts, const std::vector<Label>& labels,
                           int64_t firstMs, int64_t lastMs) {
    const Timeline timeline(verdicts);
    SessionScore s;
    s.durationMs = lastMs - firstMs;
    s.judgedGameMs = timeline.gameWithin(firstMs, lastMs);
    for (size_t i = 0; i < labels.size(); ++i) {
        // Only the time the log covers is scored: before and after it nothing is known.
        Label label = labels[i];
        label.fromMs = std::max(label.fromMs, firstMs);
        label.toMs = std::min(label.toMs, lastMs);
        // A label wholly outside the log ends up empty or reversed here, and is not counted as
        // missed.
        if (label.toMs <= label.fromMs) continue;
        const int64_t length = label.toMs - label.fromMs;
        const int64_t judgedGame = timeline.gameWithin(label.fromMs, label.toMs);
        if (!label.game) {
            s.nonGameMs += length;
            s.nonGameJudgedGameMs += judgedGame;
            continue;
        }
        s.gameMs += length;
        s.gameJudgedGameMs += judgedGame;
        const int64_t onset = timeline.firstWith(true, label.fromMs, label.toMs);
        if (onset < 0) {
            ++s.missedOnsets;
            s.missedGames.push_back(uint32_t(i));
        }
        // A missed game enters the delays with its clipped length, so missing it never looks
        // quicker than judging it late.
        s.onsetDelays.push_back(onset < 0 ? length : onset - label.fromMs);
        // The release is timed until the next game begins or the log ends; a game that runs
        // straight into another has none.
        int64_t bound = lastMs;
        // Finding the next game this way relies on the labels being in time order.
        for (size_t j = i + 1; j < labels.size(); ++j) {
            if (labels[j].game) {
                bound = std::min(labels[j].fromMs, lastMs);
                break;
            }
        }
        if (bound <= label.toMs) continue;
        const int64_t release = timeline.firstWith(false, label.toMs, bound);
        if (release < 0) ++s.missedReleases;
        // If a game ends at 60000, the next begins at 90000 and the verdict stays game between
        // them, the release is missed and its delay is 30000.
        s.releaseDelays.push_back(release < 0 ? bound - label.toMs : release - label.toMs);
    }
    return s;
}

SettingScore combine(const std::vector<const SessionScore*>& sessions,
                     const std::vector<double>& cpuUsPerSecond) {
    SettingScore out;
    int64_t game = 0, gameJudgedGame = 0, nonGame = 0, nonGameJudgedGame = 0, duration = 0;
    uint64_t changes = 0, writes = 0;
    double cpu = 0;
    std::vector<int64_t> onsets, releases;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const SessionScore& s = *sessions[i];
        game += s.gameMs;
        gameJudgedGame += s.gameJudgedGameMs;
        nonGame += s.nonGameMs;
        nonGameJudgedGame += s.nonGameJudgedGameMs;
        duration += s.durationMs;
        changes += s.changes;
        writes += s.nodeWrites;
        // Weighted by duration, so cpuUsPerSecond needs one entry per session, in the same order:
        // 100 over one hour and 200 over three give 175.
        cpu += cpuUsPerSecond[i] * double(s.durationMs);
        onsets.insert(onsets.end(), s.onsetDelays.begin(), s.onsetDelays.end());
        releases.insert(releases.end(), s.releaseDelays.begin(), s.releaseDelays.end());
        out.missedOnsets += s.missedOnsets;
        out.missedReleases += s.missedReleases;
    }
    out.gameShare = game > 0 ? double(gameJudgedGame) / double(game) : 0;
    out.nonGameShare = nonGame > 0 ? double(nonGameJudgedGame) / double(nonGame) : 0;
    const int64_t labelled = game + nonGame;
    // With 80 of 100 ms of game and 30 of 300 ms of non-game judged game, this is (80 + 300 - 30)
    // / 400 = 0.875.
    out.accuracy = labelled > 0
                           ? double(gameJudgedGame + nonGame - nonGameJudgedGame) / double(labelled)
                           : 0;
    // The median is taken over the pooled delays of all sessions, not over each session's median.
    out.onsetMedianMs = median(onsets);
    out.onsetWorstMs = worst(onsets);
    out.releaseMedianMs = median(releases);
    out.releaseWorstMs = worst(releases);
    if (duration > 0) {
        out.changesPerMinute = double(changes) * 60000.0 / double(duration);
        out.nodeWritesPerHour = double(writes) * 3600000.0 / double(duration);
        out.cpuUsPerSecond = cpu / double(duration);
    }
    return out;
}

}  // namespace oxa_tune
