// What the report says in words beside the figures: whether the sessions hold enough of each
// label to recommend anything, which sessions the pick judges better or worse than the
// default, and the games that the pick, or every setting, misses whole.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "Ranking.h"
#include "Session.h"
#include "Sweep.h"

namespace oxa_tune {

// Less labelled time than this of either label is too little to recommend a setting on.
constexpr int64_t kMinLabelledMs = 60000;

struct Explanation {
    bool enough = true;                      // enough of each label to recommend
    std::vector<std::string> warnings;       // why not
    std::vector<std::string> gains, losses;  // sessions the pick judges better, worse
    std::vector<std::string> missedByPick;   // "SESSION: game [PACKAGE] FROM to TO (L s)"
    std::vector<std::string> missedByAll;    // the games no setting of the sweep detects
};

Explanation explain(const std::vector<Session>& sessions, const Sweep& sweep,
                    const Ranking& ranking);

}  // namespace oxa_tune
