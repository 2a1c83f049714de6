#pragma once

#include <stdint.h>
#include <time.h>

typedef int64_t nsecs_t;

enum { SYSTEM_TIME_REALTIME = 0, SYSTEM_TIME_MONOTONIC = 1 };

static inline nsecs_t systemTime(int clock = SYSTEM_TIME_MONOTONIC) {
    struct timespec ts;
    clock_gettime(clock == SYSTEM_TIME_REALTIME ? CLOCK_REALTIME : CLOCK_MONOTONIC, &ts);
    return nsecs_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

static inline nsecs_t ms2ns(nsecs_t ms) { return ms * 1000000LL; }
static inline nsecs_t ns2ms(nsecs_t ns) { return ns / 1000000LL; }
