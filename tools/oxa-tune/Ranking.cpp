#include "Ranking.h"

#include <stdio.h>

#include <algorithm>

#include "Format.h"

namespace oxa_tune {

namespace {

// Rank order: accuracy first, then the delay, the changes, the sampling's cost, and the
// setting itself, so that equal scores still sort one way.
bool before(const Ranked& a, const Ranked& b) {
    const SettingScore &x = a.score, &y = b.score;
    if (x.accuracy != y.accuracy) return x.accuracy > y.accuracy;
    if (x.delayMs() != y.delayMs()) return x.delayMs() < y.delayMs();
    if (x.changesPerMinute != y.changesPerMinute) return x.changesPerMinute < y.changesPerMinute;
    if (x.cpuUsPerSecond != y.cpuUsPerSecond) return x.cpuUsPerSecond < y.cpuUsPerSecond;
    if (a.setting.rule != b.setting.rule) return a.setting.rule < b.setting.rule;
    if (a.setting.threshold != b.setting.threshold)
        return a.setting.threshold < b.setting.threshold;
    return a.setting.intervalMs > b.setting.intervalMs;
}

std::string percent(double share) {
    char text[32];
    snprintf(text, sizeof(text), "%.1f%%", share * 100);
    return text;
}

std::string seconds(double ms) {
    char text[32];
    snprintf(text, sizeof(text), "%.2f s", ms / 1000);
    return text;
}

}  // namespace

bool dominates(const SettingScore& a, const SettingScore& b) {
    const bool noWorse = a.accuracy >= b.accuracy && a.delayMs() <= b.delayMs() &&
                         a.changesPerMinute <= b.changesPerMinute;
    const bool better = a.accuracy > b.accuracy || a.delayMs() < b.delayMs() ||
                        a.changesPerMinute < b.changesPerMinute;
    return noWorse && better;
}

Ranking rank(const Sweep& sweep) {
    std::vector<Ranked> rows;
    for (const Setting& setting : sweep.settings()) {
        rows.push_back(Ranked{setting, sweep.score(setting)});
    }
    return rankRows(std::move(rows), Ranked{kDefaultSetting, sweep.score(kDefaultSetting)},
                    sweep.inGrid(kDefaultSetting));
}

Ranking rankRows(std::vector<Ranked> rows, const Ranked& defaults, bool defaultInGrid) {
    Ranking out;
    out.rows = std::move(rows);
    std::sort(out.rows.begin(), out.rows.end(), before);
    for (size_t i = 0; i < out.rows.size(); ++i) {
        Ranked& row = out.rows[i];
        row.rank = i + 1;
        row.front = std::none_of(out.rows.begin(), out.rows.end(), [&](const Ranked& other) {
            return dominates(other.score, row.score);
        });
    }
    // The default is scored even when the sweep leaves it out, and given the rank and the
    // place on the front it would have had.
    out.defaults = defaults;
    out.defaultInGrid = defaultInGrid;
    for (const Ranked& row : out.rows) {
        if (row.setting == defaults.setting) out.defaults = row;
    }
    if (!out.defaultInGrid) {
        Ranked& d = out.defaults;
        d.rank = 1 + size_t(std::count_if(out.rows.begin(), out.rows.end(),
                                          [&](const Ranked& row) { return before(row, d); }));
        d.front = std::none_of(out.rows.begin(), out.rows.end(),
                               [&](const Ranked& row) { return dominates(row.score, d.score); });
    }
    if (out.rows.empty()) return out;

    // Among the front, those within a hair of its best accuracy; of them the quickest, then
    // the calmest, then the cheapest to sample.
    double best = 0;
    for (const Ranked& row : out.rows)
        if (row.front) best = std::max(best, row.score.accuracy);
    size_t pick = out.rows.size();
    for (size_t i = 0; i < out.rows.size(); ++i) {
        const Ranked& row = out.rows[i];
        if (!row.front || row.score.accuracy < best - kAccuracyTie) continue;
        if (pick == out.rows.size()) {
            pick = i;
            continue;
        }
        const SettingScore &x = row.score, &y = out.rows[pick].score;
        const bool quicker = x.delayMs() < y.delayMs();
        const bool asQuick = x.delayMs() == y.delayMs();
        const bool calmer = x.changesPerMinute < y.changesPerMinute;
        const bool asCalm = x.changesPerMinute == y.changesPerMinute;
        if (quicker || (asQuick && calmer) ||
            (asQuick && asCalm && x.cpuUsPerSecond < y.cpuUsPerSecond)) {
            pick = i;
        }
    }
    out.recommended = pick;
    const Ranked& r = out.rows[pick];
    out.reasons.push_back(
            "on the Pareto front: no setting is as accurate, as quick and as calm "
            "and better in one of them");
    out.reasons.push_back("accuracy " + percent(r.score.accuracy) + ", within " +
                          format("%.1f", kAccuracyTie * 100) + " points of the front's best (" +
                          percent(best) + ")");
    out.reasons.push_back("of those, the shortest delay: " + seconds(r.score.onsetMedianMs) +
                          " to a game verdict and " + seconds(r.score.releaseMedianMs) +
                          " back (medians)");
    char calm[160];
    snprintf(calm, sizeof(calm),
             "then the fewest verdict changes (%.2f a minute) and the cheapest sampling (%.1f "
             "us of CPU a second)",
             r.score.changesPerMinute, r.score.cpuUsPerSecond);
    out.reasons.push_back(calm);
    return out;
}

}  // namespace oxa_tune
