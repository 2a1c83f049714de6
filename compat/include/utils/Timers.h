// Time in nanoseconds, as the platform's utils library keeps it. systemTime() is a call into
// the library, as on the platform, so whatever uses it links libutils.
#pragma once

#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t nsecs_t;

enum { SYSTEM_TIME_REALTIME = 0, SYSTEM_TIME_MONOTONIC = 1 };

#ifdef __cplusplus
nsecs_t systemTime(int clock = SYSTEM_TIME_MONOTONIC);
#else
nsecs_t systemTime(int clock);
#endif

static inline nsecs_t ms2ns(nsecs_t ms) { return ms * 1000000LL; }
static inline nsecs_t ns2ms(nsecs_t ns) { return ns / 1000000LL; }

#ifdef __cplusplus
}
#endif
