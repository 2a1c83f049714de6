/*
 * Sets how much work each measurement does, trading steadiness of the figures for a short run when
 * `quick` is set.
 */
#include "Sizes.h"

namespace oxa_bench {

// Each member is named with its quick and full values side by side.
Sizes sizesFor(bool quick) {
    Sizes sizes;
    sizes.repeats = quick ? 1 : 5;
    sizes.burst.rounds = quick ? 4 : 8;
    sizes.burst.perRound = quick ? 500 : 1000;
    sizes.dbusBurst.rounds = 4;
    sizes.dbusBurst.perRound = quick ? 500 : 1000;
    sizes.pings = quick ? 2000 : 4000;
    sizes.floodWarmMs = quick ? 100 : 200;
    sizes.floodWindowMs = quick ? 300 : 700;
    sizes.pingsUnderFlood = quick ? 300 : 2000;
    // The rate stays the same in both modes and only the length changes: 3000 calls take 0.3 s,
    // 10000 take 1 s.
    sizes.steady.perSecond = 10000;
    sizes.steady.count = quick ? 3000 : 10000;
    sizes.steady.alternateScene = false;
    sizes.latency.perSecond = 1000;
    sizes.latency.count = quick ? 300 : 4000;
    sizes.latency.alternateScene = true;
    sizes.firstCalls = quick ? 2 : 7;
    sizes.idleMs = quick ? 1000 : 4000;
    return sizes;
}

}  // namespace oxa_bench
