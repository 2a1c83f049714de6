/*
 * Turns event source and state numbers into log text: a known number gives a constant table
 * string, any other its decimal form in the caller's buffer.
 */
#include "AppInfo.h"

#include <stdio.h>

namespace android {

namespace {

// The index is the source number, so an entry put in the middle would rename those after it.
const char* const kSourceNames[kAppInfoSourceCount] = {
        "HWC", "AUDIOTRACK", "WAKELOCK", "GPU_UTILIZATION", "EGL",
};

const char* const kStateNames[kAppInfoStateCount] = {
        "OTHER_SCENE",    "GAME_SCENE",      "DESTRUCT",      "CONSTRUCT", "START",
        "STOP",           "RELEASE",         "ACQUIRE",       "LOW",       "HIGH",
        "CREATE_CONTEXT", "DESTROY_CONTEXT", "UNINITIALIZED",
};

const char* nameOrNumber(const char* const* names, uint32_t count, uint32_t value,
                         AppInfoNameBuffer* spare) {
    // Being unsigned, a value passed as -1 arrives as 4294967295, fails this test and is printed
    // as "-1".
    if (value < count) return names[value];
    (void)snprintf(spare->text, sizeof(spare->text), "%d", int32_t(value));
    // Valid only while the caller's buffer lives; two names in one log line need two buffers.
    return spare->text;
}

}  // namespace

const char* appInfoSourceName(uint32_t source, AppInfoNameBuffer* spare) {
    return nameOrNumber(kSourceNames, kAppInfoSourceCount, source, spare);
}

const char* appInfoStateName(uint32_t state, AppInfoNameBuffer* spare) {
    return nameOrNumber(kStateNames, kAppInfoStateCount, state, spare);
}

}  // namespace android
