/*
 * Turns what a replay has gathered into text: verdict timelines, stretches where lanes differ,
 * node commands and complaints about the log. The timelines and the disagreements are worked out
 * here from each lane's list of verdict changes, which is read as steps: a verdict holds from its
 * change until the next one or the end of the log. The replay is only read, so the printing
 * functions can be called in whichever order suits. Times in the timelines count from the replay's
 * first time, which is -1 until started() is true, so the timelines need a replay that has
 * started.
 */
#include "Report.h"

#include <algorithm>

#include "LogLines.h"
#include "ServiceLine.h"

namespace oxa_replay {

namespace {

// Splits milliseconds into whole seconds and a zero-padded rest, so 12400 gives "12.400" and 5
// gives "0.005"; without the padding the latter would read as half a second.
std::string seconds(int64_t ms) {
    char text[32];
    (void)snprintf(text, sizeof(text), "%lld.%03lld", static_cast<long long>(ms / 1000),
                   static_cast<long long>(ms % 1000));
    return text;
}

// Index i means the same lane in the verdicts and in replay.lanes(), so the disagreement has to
// come from this very replay.
std::string laneList(const Replay& replay, const Disagreement& d, int32_t verdict) {
    std::string names;
    for (size_t i = 0; i < d.verdicts.size(); ++i) {
        if (d.verdicts[i] != verdict) continue;
        if (!names.empty()) names += ", ";
        names += replay.lanes()[i]->name();
    }
    return names;
}

}  // namespace

// A forced verdict can be something other than 0 and 1; it is shown by its number, as in "verdict
// 2".
std::string verdictName(int32_t verdict) {
    if (verdict == 1) return "Game";
    if (verdict == 0) return "Non-game";
    return "verdict " + std::to_string(verdict);
}

// Only the time and the verdict go through the fixed buffer, padded to nine columns each so that
// the reasons line up. The reason and the cause can be of any length and are appended to the
// string instead, where nothing cuts them off.
std::string changeText(const VerdictChange& change, int64_t originMs, const std::string& lane) {
    char head[64];
    (void)snprintf(head, sizeof(head), "%9s  %-9s ",
                   seconds(change.cause.timeMs - originMs).c_str(),
                   verdictName(change.verdict).c_str());
    std::string text = lane.empty() ? "" : lane + " ";
    text += head;
    text += change.reason;
    if (!change.written) text += " (the node was switched off: nothing written)";
    text += "   <- line " + std::to_string(change.cause.line) + ": " + change.cause.what;
    return text;
}

// Uses the clock time rather than seconds from the start, since these lines are meant to match the
// node's own list.
std::string commandText(const NodeCommand& command) {
    return clockText(command.cause.timeMs) + " " + command.command;
}

// Sums the stretches between a change to game and the change after it. With Game at 1000, Non-game
// at 4000, Game at 9000 and the end at 10000, that is 3000 + 1000 = 4000.
int64_t timeInGame(const RuleLane& lane, int64_t endMs) {
    int64_t total = 0;
    // -1 means no game is running; otherwise this is the time at which the current stretch began.
    int64_t since = -1;
    for (const VerdictChange& change : lane.changes()) {
        if (since >= 0) total += change.cause.timeMs - since;
        since = change.verdict == 1 ? change.cause.timeMs : -1;
    }
    // A game still shown when the log ends has no closing change, so its stretch is closed at
    // endMs.
    if (since >= 0) total += endMs - since;
    return total;
}

// Between two neighbouring change times no lane changes, so it is enough to compare the lanes once
// per distinct time. Lanes that changed in the same millisecond are compared after both changes
// and yield no stretch of zero length.
std::vector<Disagreement> disagreements(const Replay& replay) {
    std::vector<Disagreement> result;
    std::vector<int64_t> times;
    const auto& lanes = replay.lanes();
    for (const auto& lane : lanes) {
        for (const VerdictChange& change : lane->changes()) times.push_back(change.cause.timeMs);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    // One sweep over the times: each lane's verdict after the changes made up to then.
    std::vector<size_t> next(lanes.size(), 0);
    // A lane shows non-game, 0, until its first change, so lanes without changes take part in the
    // comparison too.
    std::vector<int32_t> verdicts(lanes.size(), 0);
    for (size_t i = 0; i < times.size(); ++i) {
        const int64_t from = times[i];
        // The last change has no successor; its verdicts hold until the log's last line.
        const int64_t to = i + 1 < times.size() ? times[i + 1] : replay.lastMs();
        for (size_t l = 0; l < lanes.size(); ++l) {
            const std::vector<VerdictChange>& changes = lanes[l]->changes();
            // Takes in all changes up to this time, so when a lane changed twice in one
            // millisecond the later verdict counts. next[l] never goes back, which relies on each
            // lane's changes being in time order.
            while (next[l] < changes.size() && changes[next[l]].cause.timeMs <= from) {
                verdicts[l] = changes[next[l]++].verdict;
            }
        }
        const bool same = std::all_of(verdicts.begin(), verdicts.end(),
                                      [&](int32_t v) { return v == verdicts.front(); });
        // The stretch is empty when the last change falls on the log's last time.
        if (same || to == from) continue;
        // A change time need not alter the outcome: with verdicts 1 and 0 from 100, a lane that
        // flips and returns at 150 leaves them at 1 and 0. The stretches 100 to 150 and 150 to 200
        // are then reported as one, 100 to 200.
        if (!result.empty() && result.back().toMs == from && result.back().verdicts == verdicts) {
            result.back().toMs = to;
        } else {
            result.push_back(Disagreement{from, to, verdicts});
        }
    }
    return result;
}

void printTimelines(FILE* out, Replay& replay, const std::string& source, bool withChanges) {
    const int64_t origin = replay.firstMs();
    const int64_t end = replay.lastMs();
    (void)fprintf(out,
                  "%s: service pid %d, %s to %s (%s s); times are seconds from its first line\n",
                  source.c_str(), int(replay.servicePid()), clockText(origin).c_str(),
                  clockText(end).c_str(), seconds(end - origin).c_str());
    for (const auto& lane : replay.lanes()) {
        (void)fprintf(out, "\n%s:\n", lane->name().c_str());
        for (const VerdictChange& change : lane->changes()) {
            if (withChanges) (void)fprintf(out, "%s\n", changeText(change, origin, "").c_str());
        }
        const int64_t game = timeInGame(*lane, end);
        // Zero when all lines carry the same time, hence the guard in the percentage below. The
        // division rounds down: 12400 of 50000 ms prints as 24%.
        const int64_t whole = end - origin;
        (void)fprintf(out, "  %zu change%s, %s s in game (%lld%% of the log)\n",
                      lane->changes().size(), lane->changes().size() == 1 ? "" : "s",
                      seconds(game).c_str(),
                      static_cast<long long>(whole > 0 ? game * 100 / whole : 0));
    }
    // A single lane has nothing to disagree with.
    if (replay.lanes().size() < 2) return;
    const std::vector<Disagreement> found = disagreements(replay);
    (void)fprintf(out, "\nwhere the rules disagree:%s\n", found.empty() ? " nowhere" : "");
    for (const Disagreement& d : found) {
        // Reduced to the distinct verdicts, so each is named once with all its lanes: 1, 0, 1
        // becomes "Non-game under" the second lane, then "Game under" the first and third.
        std::vector<int32_t> kinds = d.verdicts;
        std::sort(kinds.begin(), kinds.end());
        kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
        std::string said;
        for (int32_t verdict : kinds) {
            if (!said.empty()) said += "; ";
            said += verdictName(verdict) + " under " + laneList(replay, d, verdict);
        }
        (void)fprintf(out, "%9s to %s (%s s): %s\n", seconds(d.fromMs - origin).c_str(),
                      seconds(d.toMs - origin).c_str(), seconds(d.toMs - d.fromMs).c_str(),
                      said.c_str());
    }
}

// Commands that reached the node go to `out`, while failed writes go to stderr, so `out` holds
// just what the node received. Lane names are printed only when there are several lanes to tell
// apart.
void printCommands(FILE* out, Replay& replay) {
    const bool several = replay.lanes().size() > 1;
    for (const auto& lane : replay.lanes()) {
        if (several) (void)fprintf(out, "%s:\n", lane->name().c_str());
        for (const NodeCommand& command : lane->commands()) {
            if (command.received) {
                (void)fprintf(out, "%s\n", commandText(command).c_str());
            } else {
                (void)fprintf(stderr,
                              "oxa-replay: %s never reached the node: the service logged the "
                              "write as failed (line %zu)\n",
                              commandText(command).c_str(), command.cause.line);
            }
        }
    }
}

// Only a log without any service line makes this return false; the other findings are warnings
// about a replay that still has results.
bool printDiagnostics(FILE* err, const Replay& replay) {
    const LineCounts& c = replay.counts();
    if (c.notUnderstood > 0) {
        std::string where;
        for (size_t number : c.firstNotUnderstood) {
            where += (where.empty() ? "" : ", ") + std::to_string(number);
        }
        // Only the first few line numbers are kept, so the dots say that the count is larger than
        // the list.
        if (c.notUnderstood > c.firstNotUnderstood.size()) where += ", ...";
        (void)fprintf(err, "oxa-replay: %zu line%s not understood and passed over (line%s %s)\n",
                      c.notUnderstood, c.notUnderstood == 1 ? "" : "s",
                      c.firstNotUnderstood.size() == 1 ? "" : "s", where.c_str());
    }
    // Comes after the lines not understood, since those may explain why no service line was found,
    // and before the remaining checks, which would have nothing to describe.
    if (!replay.started()) {
        (void)fprintf(err,
                      "oxa-replay: no line of the service (tag %s) in %zu line%s; is this the "
                      "log of orvexa-host (its stderr) or of logcat -v threadtime?\n",
                      OXA_LOG_TAG, c.read, c.read == 1 ? "" : "s");
        return false;
    }
    // Neither a named event nor a GPU sample means debug mode left no trace in the whole log. If
    // either is there, numbered events show that it was off for a part.
    if (c.namedEvents == 0 && c.gpuSamples == 0) {
        (void)fprintf(
                err,
                "oxa-replay: the log is not in debug mode: it has no \"%s\" lines, so the GPU "
                "state the rules test is unknown, and no \"Bn: sendAppInfo(SOURCE, STATE, PID)\" "
                "line names its event%s; %s\n",
                lineShape(OXA_LINE_GPU_SAMPLE).c_str(),
                c.numberedEvents > 0 ? " (its events are numbers only)" : "", kTurnOnDebugMode);
    } else if (c.numberedEvents > 0) {
        (void)fprintf(err,
                      "oxa-replay: part of the log is not in debug mode: %zu event%s traced as "
                      "numbers, and no \"%s\" line while it was off; %s\n",
                      c.numberedEvents, c.numberedEvents == 1 ? "" : "s",
                      lineShape(OXA_LINE_GPU_SAMPLE, true).c_str(), kTurnOnDebugMode);
    }
    // Needs at least one sample, because the message speaks of the first sample line.
    if (c.eventsBeforeFirstSample > 0 && c.gpuSamples > 0) {
        (void)fprintf(err,
                      "oxa-replay: %zu event%s came before the first \"%s\" line: the service had "
                      "sampled the GPU already without a line, so the replay took the GPU state as "
                      "UNINITIALIZED there; %s\n",
                      c.eventsBeforeFirstSample, c.eventsBeforeFirstSample == 1 ? "" : "s",
                      lineShape(OXA_LINE_GPU_SAMPLE, true).c_str(), kTurnOnDebugMode);
    }
    if (c.startedMidway) {
        (void)fprintf(err,
                      "oxa-replay: the log begins after the service started (its first line is not "
                      "\"%s\"): the replay starts from a fresh scene, and what came before "
                      "(audio tracks, launch memory, rule, switches) is unknown\n",
                      lineShape(OXA_LINE_SERVICE_START, true).c_str());
    }
    if (c.unknownResumes > 0) {
        (void)fprintf(err,
                      "oxa-replay: %zu \"launched app resumed\" line%s for a package the replay "
                      "remembers no audio tracks of: it left before the log began\n",
                      c.unknownResumes, c.unknownResumes == 1 ? "" : "s");
    }
    if (c.failedWrites > 0) {
        (void)fprintf(
                err,
                "oxa-replay: %zu node write%s failed in the run (the service logged it); --node "
                "leaves %s out, as the node never got %s\n",
                c.failedWrites, c.failedWrites == 1 ? "" : "s", c.failedWrites == 1 ? "it" : "them",
                c.failedWrites == 1 ? "it" : "them");
    }
    if (c.unloggedRuleChanges > 0) {
        (void)fprintf(err,
                      "oxa-replay: the rule in force changed %zu time%s without a line (a policy "
                      "version, which logs nothing); \"as logged\" took the rule from the next "
                      "\"classifier changed\" line\n",
                      c.unloggedRuleChanges, c.unloggedRuleChanges == 1 ? "" : "s");
    }
    return true;
}

}  // namespace oxa_replay
