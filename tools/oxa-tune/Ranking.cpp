#include "Ranking.h"

#include <math.h>

#include <algorithm>
#include <functional>

#include "Format.h"
#include "RuleTable.h"

namespace oxa_tune {

namespace {

bool meetsConstraint(const SettingScore& s, double minGame) {
    // A hair under the share still counts, so that 90% asked and 90% judged agree in print.
    return s.gameShare >= minGame - 1e-9 && s.missedOnsets == 0;
}

double balanced(const SettingScore& s) { return (s.gameShare + 1 - s.nonGameShare) / 2; }

// Equal scores still sort one way: the setting itself decides, the slower sampling first.
bool bySetting(const Ranked& a, const Ranked& b) {
    if (a.setting.rule != b.setting.rule) return a.setting.rule < b.setting.rule;
    if (a.setting.threshold != b.setting.threshold)
        return a.setting.threshold < b.setting.threshold;
    return a.setting.intervalMs > b.setting.intervalMs;
}

// The rest of an order after its objective's own measures: the delay, the changes, the
// sampling's cost, the node writes, the setting.
bool byCosts(const Ranked& a, const Ranked& b) {
    const SettingScore &x = a.score, &y = b.score;
    if (x.delayMs() != y.delayMs()) return x.delayMs() < y.delayMs();
    if (x.changesPerMinute != y.changesPerMinute) return x.changesPerMinute < y.changesPerMinute;
    if (x.cpuUsPerSecond != y.cpuUsPerSecond) return x.cpuUsPerSecond < y.cpuUsPerSecond;
    if (x.nodeWritesPerHour != y.nodeWritesPerHour)
        return x.nodeWritesPerHour < y.nodeWritesPerHour;
    return bySetting(a, b);
}

// The rank order of an objective: what it weighs first, then the costs.
std::function<bool(const Ranked&, const Ranked&)> orderOf(const RankOptions& o) {
    switch (o.objective) {
        case Objective::kAccuracy:
            return [](const Ranked& a, const Ranked& b) {
                if (a.score.accuracy != b.score.accuracy)
                    return a.score.accuracy > b.score.accuracy;
                return byCosts(a, b);
            };
        case Objective::kBalanced:
            return [](const Ranked& a, const Ranked& b) {
                if (balanced(a.score) != balanced(b.score))
                    return balanced(a.score) > balanced(b.score);
                return byCosts(a, b);
            };
        case Objective::kConstrained: break;
    }
    // Those that meet the constraint first, by the non-game time they judge game; the others
    // by the game time they judge game.
    return [](const Ranked& a, const Ranked& b) {
        if (a.meets != b.meets) return a.meets;
        const SettingScore &x = a.score, &y = b.score;
        if (a.meets) {
            if (x.nonGameShare != y.nonGameShare) return x.nonGameShare < y.nonGameShare;
            if (x.gameShare != y.gameShare) return x.gameShare > y.gameShare;
        } else {
            if (x.gameShare != y.gameShare) return x.gameShare > y.gameShare;
            if (x.missedOnsets != y.missedOnsets) return x.missedOnsets < y.missedOnsets;
            if (x.nonGameShare != y.nonGameShare) return x.nonGameShare < y.nonGameShare;
        }
        return byCosts(a, b);
    };
}

// Within the sampling's own jitter of `lead`: both shares within half a point and the delay
// within one sampling interval (the coarser of the two settings').
bool withinJitter(const Ranked& r, const Ranked& lead) {
    const double interval = double(std::max(r.setting.intervalMs, lead.setting.intervalMs));
    return fabs(r.score.gameShare - lead.score.gameShare) < kShareTie &&
           fabs(r.score.nonGameShare - lead.score.nonGameShare) < kShareTie &&
           fabs(r.score.delayMs() - lead.score.delayMs()) < interval;
}

std::string percent(double share) { return format("%.1f%%", share * 100); }

std::string seconds(double ms) { return format("%.2f s", ms / 1000); }

}  // namespace

bool parseObjective(const std::string& text, Objective* objective) {
    for (Objective o : {Objective::kConstrained, Objective::kBalanced, Objective::kAccuracy}) {
        if (text == objectiveName(o)) {
            *objective = o;
            return true;
        }
    }
    return false;
}

const char* objectiveName(Objective objective) {
    switch (objective) {
        case Objective::kConstrained: return "constrained";
        case Objective::kBalanced: return "balanced";
        case Objective::kAccuracy: return "accuracy";
    }
    return "?";
}

FrontAxes frontAxes(Objective objective, const SettingScore& s) {
    if (objective == Objective::kAccuracy) return FrontAxes{-s.delayMs(), s.accuracy};
    return FrontAxes{1 - s.nonGameShare, s.gameShare};
}

bool dominates(Objective objective, const SettingScore& a, const SettingScore& b) {
    const FrontAxes x = frontAxes(objective, a), y = frontAxes(objective, b);
    return x.x >= y.x && x.y >= y.y && (x.x > y.x || x.y > y.y);
}

Ranking rank(const Sweep& sweep, const RankOptions& options) {
    std::vector<Ranked> rows;
    std::vector<uint32_t> seen;  // (rule, interval) of a rule that reads no threshold
    for (const Setting& setting : sweep.settings()) {
        Ranked r{setting, sweep.score(setting)};
        r.readsThreshold = ruleReadsThreshold(setting.rule);
        if (!r.readsThreshold) {
            const uint32_t key = setting.rule * 1000003u + setting.intervalMs;
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
            seen.push_back(key);
        }
        rows.push_back(r);
    }
    return rankRows(std::move(rows), Ranked{kDefaultSetting, sweep.score(kDefaultSetting)},
                    sweep.inGrid(kDefaultSetting), options);
}

Ranking rankRows(std::vector<Ranked> rows, const Ranked& defaults, bool defaultInGrid,
                 const RankOptions& options) {
    Ranking out;
    out.options = options;
    out.rows = std::move(rows);
    const Objective objective = options.objective;
    for (Ranked& row : out.rows) row.meets = meetsConstraint(row.score, options.minGame);
    const auto before = orderOf(options);
    std::sort(out.rows.begin(), out.rows.end(), before);
    // The constrained objective's front is that of the settings that meet its constraint,
    // when any do: a setting that misses a game is no choice, however it scores.
    const bool anyMeets =
            std::any_of(out.rows.begin(), out.rows.end(), [](const Ranked& r) { return r.meets; });
    auto eligible = [&](const Ranked& r) {
        return objective != Objective::kConstrained || !anyMeets || r.meets;
    };
    auto onFront = [&](const Ranked& r) {
        return eligible(r) &&
               std::none_of(out.rows.begin(), out.rows.end(), [&](const Ranked& other) {
                   return eligible(other) && dominates(objective, other.score, r.score);
               });
    };
    for (size_t i = 0; i < out.rows.size(); ++i) {
        out.rows[i].rank = i + 1;
        out.rows[i].front = onFront(out.rows[i]);
    }
    // The default is scored even when the sweep leaves it out, and given the rank and the
    // place on the front it would have had.
    out.defaults = defaults;
    out.defaults.meets = meetsConstraint(defaults.score, options.minGame);
    out.defaultInGrid = defaultInGrid;
    for (const Ranked& row : out.rows) {
        if (row.setting == defaults.setting) out.defaults = row;
    }
    if (!out.defaultInGrid) {
        Ranked& d = out.defaults;
        d.rank = 1 + size_t(std::count_if(out.rows.begin(), out.rows.end(),
                                          [&](const Ranked& row) { return before(row, d); }));
        d.front = onFront(d);
    }
    if (out.rows.empty()) return out;

    // The pick is on the front. The lead: the first of the front in rank order, or for
    // accuracy the quickest of the front within a hair of its best. Then, of the front within
    // the sampling's jitter of it, the cheapest to sample, then the fewest node writes.
    std::vector<size_t> candidates;
    for (size_t i = 0; i < out.rows.size(); ++i)
        if (out.rows[i].front) candidates.push_back(i);
    double bestAccuracy = 0;
    if (objective == Objective::kAccuracy) {
        for (const Ranked& row : out.rows)
            if (row.front) bestAccuracy = std::max(bestAccuracy, row.score.accuracy);
        candidates.clear();
        for (size_t i = 0; i < out.rows.size(); ++i) {
            const Ranked& row = out.rows[i];
            if (row.front && row.score.accuracy >= bestAccuracy - kAccuracyTie)
                candidates.push_back(i);
        }
        std::stable_sort(candidates.begin(), candidates.end(), [&](size_t a, size_t b) {
            return out.rows[a].score.delayMs() < out.rows[b].score.delayMs();
        });
    }
    const Ranked& lead = out.rows[candidates.front()];
    out.constraintMet = lead.meets;
    size_t pick = candidates.front();
    for (size_t i : candidates) {
        const Ranked& row = out.rows[i];
        const bool tie =
                objective == Objective::kAccuracy
                        ? fabs(row.score.delayMs() - lead.score.delayMs()) <
                                  double(std::max(row.setting.intervalMs, lead.setting.intervalMs))
                        : withinJitter(row, lead);
        if (!tie) continue;
        const SettingScore &x = row.score, &y = out.rows[pick].score;
        if (x.cpuUsPerSecond < y.cpuUsPerSecond ||
            (x.cpuUsPerSecond == y.cpuUsPerSecond && x.nodeWritesPerHour < y.nodeWritesPerHour))
            pick = i;
    }
    out.recommended = pick;
    const Ranked& r = out.rows[pick];
    const SettingScore& s = r.score;
    switch (objective) {
        case Objective::kConstrained:
            if (out.constraintMet) {
                out.reasons.push_back(
                        format("judges %s of game time game (at least %s asked) "
                               "and misses no game",
                               percent(s.gameShare).c_str(), percent(options.minGame).c_str()));
                out.reasons.push_back("of those, judges the least non-game time game: " +
                                      percent(s.nonGameShare));
            } else {
                out.reasons.push_back(format(
                        "no setting judges %s of game time game without missing a game: this "
                        "is the best game recall, %s, with %u game(s) missed",
                        percent(options.minGame).c_str(), percent(s.gameShare).c_str(),
                        s.missedOnsets));
                out.reasons.push_back("non-game time judged game: " + percent(s.nonGameShare));
            }
            break;
        case Objective::kBalanced:
            out.reasons.push_back(
                    format("the best balance of game time judged game (%s) and "
                           "non-game time judged non-game (%s): %s",
                           percent(s.gameShare).c_str(), percent(1 - s.nonGameShare).c_str(),
                           percent(balanced(s)).c_str()));
            break;
        case Objective::kAccuracy:
            out.reasons.push_back(
                    format("accuracy %s, within %.1f points of the front's best "
                           "(%s), and the quickest of those",
                           percent(s.accuracy).c_str(), kAccuracyTie * 100,
                           percent(bestAccuracy).c_str()));
            break;
    }
    out.reasons.push_back(format("%s to a game verdict and %s back (medians)",
                                 seconds(s.onsetMedianMs).c_str(),
                                 seconds(s.releaseMedianMs).c_str()));
    if (pick != candidates.front()) {
        out.reasons.push_back(format(
                "as good as rank %zu within the sampling's jitter (under one interval of delay, "
                "under half a point) and cheaper: %.1f us of CPU a second (%.1f), %.1f node "
                "writes an hour (%.1f)",
                lead.rank, s.cpuUsPerSecond, lead.score.cpuUsPerSecond, s.nodeWritesPerHour,
                lead.score.nodeWritesPerHour));
    } else {
        out.reasons.push_back(format("sampling CPU %.1f us a second, %.1f node writes an hour",
                                     s.cpuUsPerSecond, s.nodeWritesPerHour));
    }
    return out;
}

}  // namespace oxa_tune
