// The order of the settings, the Pareto front of accuracy against delay and verdict changes,
// and the one setting recommended, with the reasons in words.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "Scores.h"
#include "Sweep.h"

namespace oxa_tune {

struct Ranked {
    Setting setting;
    SettingScore score;
    size_t rank = 0;  // 1 is best
    bool front = false;
};

struct Ranking {
    std::vector<Ranked> rows;  // in rank order
    size_t recommended = 0;    // index into rows
    std::vector<std::string> reasons;
    Ranked defaults;  // the service's default setting
    bool defaultInGrid = false;
};

// Accuracy within this of the best on the front counts as equal when recommending.
constexpr double kAccuracyTie = 0.005;

Ranking rank(const Sweep& sweep);
// The same on rows already scored (in any order), with the default's row beside them.
Ranking rankRows(std::vector<Ranked> rows, const Ranked& defaults, bool defaultInGrid);

// True when `a` is at least as good as `b` in accuracy, delay and changes, and better in one.
bool dominates(const SettingScore& a, const SettingScore& b);

}  // namespace oxa_tune
