// What a replay prints: each lane's verdict timeline with its reasons, the number of changes
// and the time in game, where the lanes disagree, the node's commands, and what the replay
// could not use in the log.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "Replay.h"

namespace oxa_replay {

// "  12.400  Game      rule 4: audio tracks 2 > 0 and GPU HIGH   <- line 57: ..."; with a
// `lane` label ("[rule 4]") in front when several lanes print live.
std::string changeText(const VerdictChange& change, int64_t originMs, const std::string& lane);
// "12-22 21:49:12.345 oxa 1", as the node's own log lists it.
std::string commandText(const NodeCommand& command);

// One stretch of time in which the lanes do not all show the same verdict.
struct Disagreement {
    int64_t fromMs;
    int64_t toMs;
    std::vector<int32_t> verdicts;  // per lane
};
std::vector<Disagreement> disagreements(const Replay& replay);

// Milliseconds in which a lane showed a game, up to the end of the log.
int64_t timeInGame(const RuleLane& lane, int64_t endMs);

// With `withChanges` false only the counts, the time in game and the disagreements (a live
// view has printed the changes already).
void printTimelines(FILE* out, Replay& replay, const std::string& source, bool withChanges);
void printCommands(FILE* out, Replay& replay);
// To stderr: lines not understood and a log that is not (or not wholly) in debug mode.
// Returns false when the log held nothing of the service.
bool printDiagnostics(FILE* err, const Replay& replay);

std::string verdictName(int32_t verdict);

}  // namespace oxa_replay
