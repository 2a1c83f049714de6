// How much each measurement does: small counts for --quick, the full ones otherwise.
#pragma once

#include "Roles.h"

namespace oxa_bench {

// Each measurement and its baselines run in turn `repeats` times; a figure is the median of the
// repetitions with their minimum and maximum beside it, so a change in the machine's load hits
// both sides of a ratio alike.
struct Sizes {
    int repeats = 0;
    BurstPlan burst{};
    BurstPlan dbusBurst{};
    int pings = 0;
    int floodWarmMs = 0;
    int floodWindowMs = 0;
    int pingsUnderFlood = 0;
    PacedPlan steady{};
    PacedPlan latency{};
    int firstCalls = 0;  // new processes per repetition and side
    int idleMs = 0;
};

Sizes sizesFor(bool quick);

}  // namespace oxa_bench
