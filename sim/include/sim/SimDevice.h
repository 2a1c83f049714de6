// Host-only controls of the simulated vendor libraries, for tests and tools on the workstation.
// A device's vendor libraries have none of these.
#pragma once

#include <stddef.h>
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

// Makes the device root $OXA_DEVICE_ROOT ready for a session, for all three libraries: the
// root's last level when it is missing (never a missing parent, made 0700), or an existing
// root checked and never changed (it must be this uid's, not reachable by group or others,
// not sticky, not a link; -EPERM or -ELOOP otherwise), sim/ and d/kel/hal/, and the
// files a fresh device lacks, with the values of an idle device (default.prop naming the board
// sim8450, sim/foreground_package a launcher, sim/gpu_utilization 0). Files that exist are
// kept. Writes into `report` (`size` bytes, NUL-terminated, cut to fit) which files it made, or
// empty when it made none; on failure what failed and why. Returns 0, or -errno when the root
// cannot be made or its directories cannot be written.
OXA_SIM_EXPORT int kel_sim_prepare_device(char* report, size_t size);

// The number of qmoServiceOptimize() calls made in this process so far.
OXA_SIM_EXPORT uint64_t qmo_sim_optimize_count(void);

#ifdef __cplusplus
}
#endif
