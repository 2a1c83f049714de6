// The order of the settings, the front on the two scores the objective weighs, and the one
// setting recommended, with the reasons in words.
//
// Three objectives:
// - constrained (the default): among the settings that judge at least `minGame` of game time
//   game and miss no labelled game whole, the one that judges the most non-game time
//   non-game; where none does, the best game recall;
// - balanced: the mean of the game time judged game and the non-game time judged non-game;
// - accuracy: labelled time judged as labelled, weighted by time, then the shortest delay.
// Differences within the sampling's own jitter (less than one sampling interval of delay, less
// than half a point of a share) are ties, which the cheaper sampling breaks, then the fewer
// node writes.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "Scores.h"
#include "Sweep.h"

namespace oxa_tune {

enum class Objective { kConstrained, kBalanced, kAccuracy };

// "constrained", "balanced", "accuracy"; false on anything else.
bool parseObjective(const std::string& text, Objective* objective);
const char* objectiveName(Objective objective);

struct RankOptions {
    Objective objective = Objective::kConstrained;
    double minGame = 0.9;  // the constrained objective's share of game time judged game
};

struct Ranked {
    Setting setting;
    SettingScore score;
    size_t rank = 0;  // 1 is best
    bool front = false;
    bool readsThreshold = true;  // false: the rule never reads it, shown as "-"
    bool meets = false;          // meets the constrained objective's constraint
};

struct Ranking {
    RankOptions options;
    std::vector<Ranked> rows;    // in rank order
    size_t recommended = 0;      // index into rows
    bool constraintMet = false;  // constrained: some setting meets the constraint
    std::vector<std::string> reasons;
    Ranked defaults;  // the service's default setting
    bool defaultInGrid = false;
};

// Shares within this count as equal: half a point.
constexpr double kShareTie = 0.005;
// Accuracy within this of the best on the front counts as equal when recommending.
constexpr double kAccuracyTie = kShareTie;

// Ranks the sweep's settings. Of the settings that differ only in a threshold their rule never
// reads, only the first is ranked, marked as not reading it.
Ranking rank(const Sweep& sweep, const RankOptions& options = RankOptions());
// The same on rows already scored (in any order), with the default's row beside them.
Ranking rankRows(std::vector<Ranked> rows, const Ranked& defaults, bool defaultInGrid,
                 const RankOptions& options = RankOptions());

// The two scores that the objective's front and picture weigh, each the larger the better:
// for constrained and balanced the game time judged game and the non-game time judged
// non-game; for accuracy the accuracy and the delay, negated.
struct FrontAxes {
    double x, y;
};
FrontAxes frontAxes(Objective objective, const SettingScore& score);

// True when `a` is at least as good as `b` on both of the objective's front axes, and better
// on one.
bool dominates(Objective objective, const SettingScore& a, const SettingScore& b);

}  // namespace oxa_tune
