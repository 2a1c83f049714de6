// Host-only controls of the simulated vendor libraries, for tests and tools on the workstation.
// A device's vendor libraries have none of these.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OXA_SIM_EXPORT __attribute__((visibility("default")))

// Waits until every byte written to the event node of `handle` (from kel_create) before this
// call has been parsed and recorded in sim/kel_events.log, so a test can read the log at once.
// A negative `timeoutMs` waits without limit. Returns 0 when all of it is recorded, -ETIMEDOUT
// when the time ran out first, -EINVAL for a NULL handle, and -EIO when a command could not be
// recorded (the log could not be written) or the node's reader stopped.
OXA_SIM_EXPORT int kel_sim_flush(void* handle, int timeoutMs);

// The number of qmoServiceOptimize() calls made in this process so far.
OXA_SIM_EXPORT uint64_t qmo_sim_optimize_count(void);

#ifdef __cplusplus
}
#endif
