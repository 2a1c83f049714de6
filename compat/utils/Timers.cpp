/*
 * Returns nanoseconds, from the monotonic clock unless SYSTEM_TIME_REALTIME is asked for.
 */
#include <utils/Timers.h>

extern "C" nsecs_t systemTime(int clock) {
    struct timespec ts;
    clock_gettime(clock == SYSTEM_TIME_REALTIME ? CLOCK_REALTIME : CLOCK_MONOTONIC, &ts);
    return nsecs_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
