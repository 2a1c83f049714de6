/*
 * Turns a finished ranking into the text report and the JSON, and converts number lists from text
 * and back. Both reports take the same RunFacts and Ranking and get their sentences on gains,
 * losses and missed games from explain(). printReport writes for a reader, in percent, seconds and
 * minutes, and can hide rows; jsonReport writes every row, with shares as fractions and times in
 * ms. Of the pointers in RunFacts only `proposals` may be null, the others are followed unchecked.
 * Neither report depends on the other having run.
 */
#include "Output.h"

#include "Explain.h"
#include "Format.h"
#include "RuleTable.h"

#include <algorithm>
#include <set>

namespace oxa_tune {

namespace {

std::string thresholdText(const Ranked& r) {
    return r.readsThreshold ? std::to_string(r.setting.threshold) : "-";
}

std::string settingText(const Ranked& r) {
    // The string from to_string lives until the end of the whole return expression, so its c_str()
    // is still valid while format reads it. Storing that pointer in a variable first would leave
    // it dangling.
    return format("rule %u, threshold %s, interval %u ms", r.setting.rule,
                  r.readsThreshold ? std::to_string(r.setting.threshold).c_str()
                                   : "- (the rule reads none)",
                  r.setting.intervalMs);
}

double minutes(int64_t ms) { return double(ms) / 60000.0; }

// The column widths here belong to the heading lines in printReport, so a change to one needs the
// same change to the other. Shares are scaled from 0..1 to percent and delays from ms to seconds:
// 0.953 prints as 95.3% and 1500 ms as 1.50.
void printRow(FILE* out, const Ranked& r, const char* mark) {
    const SettingScore& s = r.score;
    (void)fprintf(out,
                  "%4zu %-2s %4u %4s %6u  %6.1f%% %6.1f%% %7.2f%%  %6.2f %7.2f  %6.2f %7.2f  %7.2f "
                  "%8.1f %8.1f\n",
                  r.rank, mark, r.setting.rule, thresholdText(r).c_str(), r.setting.intervalMs,
                  s.gameShare * 100, s.nonGameShare * 100, s.accuracy * 100, s.onsetMedianMs / 1000,
                  s.onsetWorstMs / 1000, s.releaseMedianMs / 1000, s.releaseWorstMs / 1000,
                  s.changesPerMinute, s.nodeWritesPerHour, s.cpuUsPerSecond);
}

// Gives bare fields with no braces around them and no comma at the end, since settingJson places
// them between its own fields. The values keep the units of SettingScore, unlike those in
// printRow.
std::string scoreJson(const SettingScore& s) {
    return format(
            "\"gameShare\": %.6f, \"nonGameShare\": %.6f, \"accuracy\": %.6f, "
            "\"onsetMedianMs\": %.1f, \"onsetWorstMs\": %.1f, \"releaseMedianMs\": %.1f, "
            "\"releaseWorstMs\": %.1f, \"missedOnsets\": %u, \"missedReleases\": %u, "
            "\"changesPerMinute\": %.4f, \"nodeWritesPerHour\": %.3f, "
            "\"cpuUsPerSecond\": %.3f",
            s.gameShare, s.nonGameShare, s.accuracy, s.onsetMedianMs, s.onsetWorstMs,
            s.releaseMedianMs, s.releaseWorstMs, s.missedOnsets, s.missedReleases,
            s.changesPerMinute, s.nodeWritesPerHour, s.cpuUsPerSecond);
}

// Builds the object piece by piece: each piece before the scores ends in a comma and a space, so
// an optional piece can be left out without breaking the JSON. The threshold is null, not a
// number, where the rule reads none, so that nobody takes the stored value for one that had an
// effect.
std::string settingJson(const RunFacts& facts, const Ranked& r) {
    std::string text =
            format("{\"rule\": %u, \"threshold\": %s, \"intervalMs\": %u, ", r.setting.rule,
                   r.readsThreshold ? std::to_string(r.setting.threshold).c_str() : "null",
                   r.setting.intervalMs);
    // With a rank of 0 these three fields are absent, so a consumer of the JSON must not count on
    // them.
    if (r.rank > 0)
        text += format("\"rank\": %zu, \"front\": %s, \"meets\": %s, ", r.rank,
                       r.front ? "true" : "false", r.meets ? "true" : "false");
    text += scoreJson(r.score) + ", \"sessions\": [";
    for (size_t i = 0; i < facts.sessions->size(); ++i) {
        const SessionScore& s = facts.sweep->sessionScore(r.setting, i);
        // This interval is the one the session was judged at, which can differ from the setting's
        // own above: a session without a GPU trace stays at the interval it was logged with.
        text +=
                format("%s{\"intervalMs\": %u, \"changes\": %u, \"nodeWrites\": %u, "
                       "\"judgedGameMs\": %lld}",
                       i > 0 ? ", " : "", facts.sweep->effectiveInterval(i, r.setting.intervalMs),
                       s.changes, s.nodeWrites, static_cast<long long>(s.judgedGameMs));
    }
    return text + "]}";
}

// Each label counts at its full length; there is no clamp to the session's first and last times as
// in gameText of Explain.cpp.
int64_t labelled(const Session& s, bool game) {
    int64_t total = 0;
    for (const Label& l : s.labels)
        if (l.game == game) total += l.toMs - l.fromMs;
    return total;
}

}  // namespace

// Reads a comma-separated list whose items are a number, a range FROM-TO or a stepped range
// FROM:TO:STEP. "10:50:20,15" gives 10, 15, 30, 50. The result is sorted and free of duplicates
// whatever the order in the text. On false `values` is left as it was, because it is assigned only
// after the last item has been read.
bool parseList(const std::string& text, std::vector<uint32_t>* values, uint32_t most) {
    // Past `most` before a range is spread out: "1-999999999" is refused, not counted through.
    auto number = [most](const std::string& t, uint32_t* v) {
        // Nine digits make at most 999999999, so stoul cannot throw and the cast to 32 bits loses
        // nothing. Signs and spaces are refused as well, being no digits.
        if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
            return false;
        *v = uint32_t(std::stoul(t));
        return *v <= most;
    };
    std::set<uint32_t> out;
    size_t start = 0;
    // The comparison includes the end of the text, so that an empty text or one ending in a comma
    // yields an empty item, which `number` refuses. After the last item `comma` is the text's
    // size, `start` goes one past it, and the loop ends.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const size_t colon = item.find(':'), dash = item.find('-');
        uint32_t from, to, step = 1;
        // The colon is looked for before the dash, so a mix such as "2-4:10:2" is taken as a
        // stepped range and refused, as "2-4" is no number. A step of 0 must be refused here, or
        // the loop that fills the set would not end.
        if (colon != std::string::npos) {
            const size_t second = item.find(':', colon + 1);
            if (second == std::string::npos || !number(item.substr(0, colon), &from) ||
                !number(item.substr(colon + 1, second - colon - 1), &to) ||
                !number(item.substr(second + 1), &step) || step == 0)
                return false;
        } else if (dash != std::string::npos) {
            if (!number(item.substr(0, dash), &from) || !number(item.substr(dash + 1), &to))
                return false;
        } else {
            if (!number(item, &from)) return false;
            to = from;
        }
        if (to < from) return false;
        // The end is included only when a step lands on it: 10:45:20 gives 10 and 30.
        for (uint64_t v = from; v <= to; v += step) out.insert(uint32_t(v));
        start = comma + 1;
    }
    values->assign(out.begin(), out.end());
    return !values->empty();
}

// Ranges come out written in full: what was given as "1-3" reads "1,2,3", a form parseList accepts
// again.
std::string listText(const std::vector<uint32_t>& values) {
    std::string text;
    for (uint32_t v : values) text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// Goes from the inputs through the table to the recommendation, the missed games and the
// comparison with the default. A `top` of 0 shows every row.
void printReport(FILE* out, const RunFacts& facts, const Ranking& ranking, size_t top) {
    const std::vector<Session>& sessions = *facts.sessions;
    (void)fprintf(
            out,
            "oxa-tune: %zu session(s); rules %s; thresholds %s; intervals %s ms: %zu settings\n",
            sessions.size(), listText(facts.grid->rules).c_str(),
            listText(facts.grid->thresholds).c_str(), listText(facts.grid->intervalsMs).c_str(),
            facts.sweep->settings().size());
    for (const Session& s : sessions) {
        (void)fprintf(out, "  %s: %.1f min, game %.1f min, non-game %.1f min; %s\n", s.name.c_str(),
                      minutes(s.lastMs - s.firstMs), minutes(labelled(s, true)),
                      minutes(labelled(s, false)),
                      s.hasGpuTrace() ? "GPU trace resampled at each interval"
                                      : format("no GPU trace: interval fixed at %u ms as logged",
                                               s.loggedIntervalMs)
                                                .c_str());
    }
    (void)fprintf(out, "sampling cost: %.0f ns of CPU a cycle (%s)\n", facts.cycleCostNs,
                  facts.cycleCostSource.c_str());
    if (ranking.options.objective == Objective::kConstrained)
        (void)fprintf(
                out,
                "objective: the least non-game time judged game, of the settings that judge at "
                "least %.0f%% of game time game and miss no game\n",
                ranking.options.minGame * 100);
    else
        (void)fprintf(out, "objective: %s\n", objectiveName(ranking.options.objective));
    // Settings that differ only in a threshold their rule does not read share one row. Such a rule
    // swept over 4 thresholds and 3 intervals has 12 settings but 3 rows.
    if (ranking.rows.size() != facts.sweep->settings().size())
        (void)fprintf(out,
                      "%zu of them ranked: %s read no threshold, so each is ranked once an "
                      "interval\n",
                      ranking.rows.size(), rulesWithoutThreshold(facts.grid->rules).c_str());
    (void)fprintf(out, "\n");
    (void)fprintf(
            out,
            "rank    rule  thr interval   game non-game accuracy   onset (s)    release (s)   "
            "changes   writes   CPU\n"
            "                                judged game                median   worst  median "
            "  worst   /min     /hour    us/s\n");
    const Setting recommended =
            ranking.rows.empty() ? kDefaultSetting : ranking.rows[ranking.recommended].setting;

    size_t hidden = 0;
    for (const Ranked& r : ranking.rows) {
        const bool isDefault = r.setting == kDefaultSetting;
        const bool isRecommended = r.setting == recommended;
        // The recommended and the default setting are shown however low they rank: with a `top` of
        // 10, a default at rank 25 still has its line. Only rows really left out are counted as
        // hidden.
        if (top != 0 && r.rank > top && !isRecommended && !isDefault) {
            ++hidden;
            continue;
        }
        std::string mark = r.front ? "*" : "";
        if (isRecommended) mark += "R";
        if (isDefault) mark += "D";
        printRow(out, r, mark.c_str());
    }
    if (hidden > 0)
        (void)fprintf(out, "  (%zu more not shown; --top 0 shows every setting)\n", hidden);
    (void)fprintf(
            out,
            "  * on the front of %s; R recommended; D default; thr - : the rule reads none\n\n",
            ranking.options.objective == Objective::kAccuracy
                    ? "accuracy against delay (mean of the two medians)"
                    : "game time judged game against non-game time judged non-game");
    // From here on the recommended row is read, and without rows there is none; the report then
    // ends with the table's legend.
    if (ranking.rows.empty()) return;
    const Explanation why = explain(sessions, *facts.sweep, ranking);
    for (const std::string& w : why.warnings) (void)fprintf(out, "warning: %s\n", w.c_str());
    const Ranked& r = ranking.rows[ranking.recommended];
    const char* objective = objectiveName(ranking.options.objective);
    // Too little labelled time is tested first, so it overrides the other two outcomes: the best
    // setting is still named, but not as a recommendation. An unmet constraint matters only for
    // the constrained objective and changes the wording, not the setting named.
    if (!why.enough) {
        (void)fprintf(out,
                      "no recommendation: too little labelled time; the best %s setting of these "
                      "sessions: %s\n",
                      objective, settingText(r).c_str());
    } else if (ranking.options.objective == Objective::kConstrained && !ranking.constraintMet) {
        (void)fprintf(
                out,
                "no setting judges %.0f%% of game time game and misses no game; recommended for "
                "the best game recall: %s\n",
                ranking.options.minGame * 100, settingText(r).c_str());
    } else {
        (void)fprintf(out, "recommended (%s): %s\n", objective, settingText(r).c_str());
    }
    for (const std::string& reason : ranking.reasons)
        (void)fprintf(out, "  - %s\n", reason.c_str());
    // A game that every setting misses is enough to keep the constraint from being met. When it is
    // not met, the report therefore says "none" outright if there is no such game; in other cases
    // an empty list prints nothing.
    if (why.missedByAll.empty() && ranking.options.objective == Objective::kConstrained &&
        !ranking.constraintMet) {
        (void)fprintf(out, "games that every setting misses whole: none\n");
    } else if (!why.missedByAll.empty()) {
        (void)fprintf(out, "games that every setting misses whole:\n");
        for (const std::string& g : why.missedByAll) (void)fprintf(out, "  - %s\n", g.c_str());
    }
    if (why.missedByPick.empty()) {
        (void)fprintf(out, "games missed whole: none\n");
    } else {
        (void)fprintf(out, "games missed whole:\n");
        for (const std::string& g : why.missedByPick) (void)fprintf(out, "  - %s\n", g.c_str());
    }
    // The default has its own entry beside the rows, so it can be compared even when the sweep did
    // not include it; its rank is then worded as the place it would take.
    const Ranked& d = ranking.defaults;
    (void)fprintf(out, "default: %s: %s\n", settingText(d).c_str(),
                  ranking.defaultInGrid ? format("rank %zu of %zu%s", d.rank, ranking.rows.size(),
                                                 d.front ? ", on the front" : ", not on the front")
                                                  .c_str()
                                        : format("outside the sweep; it would rank %zu of %zu%s",
                                                 d.rank, ranking.rows.size(),
                                                 d.front ? ", on the front" : ", not on the front")
                                                  .c_str());
    (void)fprintf(out,
                  "  game judged game %.1f%% (recommended %.1f%%), non-game judged game %.1f%% "
                  "(%.1f%%)\n",
                  d.score.gameShare * 100, r.score.gameShare * 100, d.score.nonGameShare * 100,
                  r.score.nonGameShare * 100);
    (void)fprintf(out, "  accuracy %.2f%% (%.2f%%), games missed whole %u (%u)\n",
                  d.score.accuracy * 100, r.score.accuracy * 100, d.score.missedOnsets,
                  r.score.missedOnsets);
    (void)fprintf(out, "  delay to game %.2f s (%.2f s), back %.2f s (%.2f s), medians\n",
                  d.score.onsetMedianMs / 1000, r.score.onsetMedianMs / 1000,
                  d.score.releaseMedianMs / 1000, r.score.releaseMedianMs / 1000);
    (void)fprintf(out,
                  "  changes %.2f/min (%.2f), node writes %.1f/hour (%.1f), sampling CPU %.1f us/s "
                  "(%.1f)\n",
                  d.score.changesPerMinute, r.score.changesPerMinute, d.score.nodeWritesPerHour,
                  r.score.nodeWritesPerHour, d.score.cpuUsPerSecond, r.score.cpuUsPerSecond);
    // Stands before the return below, so the proposals are printed even when the pick is the
    // default itself.
    if (facts.proposals != nullptr) printProposals(out, *facts.proposals);
    // Pick and default being one setting, each session's difference would be 0 and the lists
    // empty.
    if (r.setting == d.setting) return;
    (void)fprintf(out,
                  "against the default, the pick judges %zu session(s) better and %zu worse%s\n",
                  why.gains.size(), why.losses.size(),
                  why.gains.empty() && why.losses.empty() ? " (all within 0.1 s)" : ":");
    for (const std::string& g : why.gains) (void)fprintf(out, "  + %s\n", g.c_str());
    for (const std::string& l : why.losses) (void)fprintf(out, "  - %s\n", l.c_str());
}

namespace {

std::string jsonList(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? ", " : "") + jsonString(items[i]);
    return text + "]";
}

}  // namespace

// Writes the JSON by hand, so the separators need care: every key before "settings" ends with its
// own comma, and "settings" comes last and closes the object. Names and sentences go through
// jsonString, which escapes quotes and control characters; numbers are written bare.
std::string jsonReport(const RunFacts& facts, const Ranking& ranking) {
    std::string text = "{\n  \"sessions\": [";
    for (size_t i = 0; i < facts.sessions->size(); ++i) {
        const Session& s = (*facts.sessions)[i];
        text += format(
                "%s\n    {\"name\": %s, \"gpuTrace\": %s, \"loggedIntervalMs\": %u, "
                "\"gameMs\": %lld, \"nonGameMs\": %lld}",
                i > 0 ? "," : "", jsonString(s.name).c_str(), s.hasGpuTrace() ? "true" : "false",
                s.loggedIntervalMs, static_cast<long long>(labelled(s, true)),
                static_cast<long long>(labelled(s, false)));
    }
    text += format(
            "\n  ],\n  \"rules\": [%s],\n  \"thresholds\": [%s],\n  \"intervalsMs\": [%s],\n",
            listText(facts.grid->rules).c_str(), listText(facts.grid->thresholds).c_str(),
            listText(facts.grid->intervalsMs).c_str());
    text += format("  \"cycleCostNs\": %.1f,\n  \"cycleCostSource\": %s,\n", facts.cycleCostNs,
                   jsonString(facts.cycleCostSource).c_str());
    // Without rows there is no pick to describe, so the keys from "objective" to "overrides" are
    // absent. The text stays valid JSON, as "default" and an empty "settings" list follow either
    // way.
    if (!ranking.rows.empty()) {
        const Explanation why = explain(*facts.sessions, *facts.sweep, ranking);
        text +=
                format("  \"objective\": %s,\n  \"minGame\": %.4f,\n  \"constraintMet\": %s,\n"
                       "  \"enoughLabelled\": %s,\n  \"warnings\": %s,\n",
                       jsonString(objectiveName(ranking.options.objective)).c_str(),
                       ranking.options.minGame, ranking.constraintMet ? "true" : "false",
                       why.enough ? "true" : "false", jsonList(why.warnings).c_str());
        text += "  \"recommended\": " + settingJson(facts, ranking.rows[ranking.recommended]) +
                ",\n  \"reasons\": " + jsonList(ranking.reasons) + ",\n";
        // These strings are joined with + instead of being passed through format, so no argument
        // has to be matched to a conversion.
        text += "  \"missedGames\": " + jsonList(why.missedByPick) +
                ",\n  \"missedByEverySetting\": " + jsonList(why.missedByAll) +
                ",\n  \"gains\": " + jsonList(why.gains) +
                ",\n  \"losses\": " + jsonList(why.losses) + ",\n";
        if (facts.proposals != nullptr)
            text += "  \"overrides\": " + proposalsJson(*facts.proposals) + ",\n";
    }
    text += format("  \"defaultInGrid\": %s,\n", ranking.defaultInGrid ? "true" : "false");
    text += "  \"default\": " + settingJson(facts, ranking.defaults) + ",\n  \"settings\": [";
    // Rows keep the order of the ranking, and none is left out, since the `top` of printReport has
    // no counterpart here.
    for (size_t i = 0; i < ranking.rows.size(); ++i)
        text += (i > 0 ? ",\n    " : "\n    ") + settingJson(facts, ranking.rows[i]);
    return text + "\n  ]\n}\n";
}

}  // namespace oxa_tune
