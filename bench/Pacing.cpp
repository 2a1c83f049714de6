// How the measuring children pace themselves: waiting for the driver's go, for a receiver to
// drain, timed bursts and calls at a steady rate.

#include <stdint.h>

#include <functional>

#include "Roles.h"

namespace oxa_bench {

// Polls once a millisecond, so a caller may resume up to about that long after the flag turns
// nonzero, and waits for ever if it never does.
void waitUntil(Shared* shared, std::atomic<uint32_t> Shared::*flag) {
    while ((shared->*flag).load() == 0) sleepMs(1);
}

void waitForDrain(Shared* shared, uint64_t expected, int idleMs) {
    uint64_t last = shared->handled.load();
    uint64_t lastMove = monotonicNs();
    while (last < expected) {
        sleepMs(1);
        const uint64_t now = shared->handled.load();
        if (now != last) {
            last = now;
            // Each move restarts the idle time, so a slow but steady receiver is waited for
            // however long it takes.
            lastMove = monotonicNs();
        } else if (monotonicNs() - lastMove > uint64_t(idleMs) * 1000000u) {
            return;
        }
    }
}

bool timedBursts(Shared* shared, BurstPlan plan, uint64_t alreadySent,
                 const std::function<bool(int)>& call) {
    uint64_t sent = alreadySent;
    for (int round = 0; round < plan.rounds; ++round) {
        for (int i = 0; i < plan.perRound; ++i) {
            const uint64_t start = monotonicNs();
            const bool ok = call(i);
            // Taken before the result is checked, so a failing call leaves its sample too.
            addSample(shared, int64_t(monotonicNs() - start));
            if (!ok) return false;
        }
        // Running total over the rounds: with 100 already sent and 50 per round, the second drain
        // waits for 200.
        sent += uint64_t(plan.perRound);
        shared->sent[0] = sent;
        waitForDrain(shared, sent, 500);
    }
    return true;
}

bool pacedCalls(Shared* shared, PacedPlan plan, const std::function<bool(uint32_t)>& call) {
    shared->peersReady.fetch_add(1);
    waitUntil(shared, &Shared::go);
    const uint64_t period = 1000000000u / plan.perSecond;
    const uint64_t start = monotonicNs();
    for (uint32_t i = 0; i < plan.count; ++i) {
        // Due times count from the start, not from the previous call, so one late call does not
        // shift the rest: at 200 per second, call 3 is due at 15 ms.
        sleepUntilNs(start + period * i);
        if (!call(i)) return false;
    }
    return true;
}

void addSample(Shared* shared, int64_t value) {
    // Load and store are separate steps, so only one thread or process may add samples at a time.
    const uint32_t index = shared->sampleCount.load(std::memory_order_relaxed);
    if (index >= kMaxSamples) return;
    shared->samples[index] = value;
    shared->sampleCount.store(index + 1, std::memory_order_relaxed);
}

}  // namespace oxa_bench
