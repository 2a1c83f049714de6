// What one reported event says: its source and its state, with their printable names.
#pragma once

#include <stdint.h>

namespace android {

// Unsigned 32-bit in calls and transactions.
enum AppInfoSource : uint32_t {
    HWC = 0,
    AUDIOTRACK = 1,
    WAKELOCK = 2,
    GPU_UTILIZATION = 3,
    EGL = 4,
};

constexpr uint32_t kAppInfoSourceCount = 5;

// Unsigned 32-bit in calls and transactions, signed where a slot stores it.
enum AppInfoState : int32_t {
    OTHER_SCENE = 0,
    GAME_SCENE = 1,
    DESTRUCT = 2,
    CONSTRUCT = 3,
    START = 4,
    STOP = 5,
    RELEASE = 6,
    ACQUIRE = 7,
    LOW = 8,
    HIGH = 9,
    CREATE_CONTEXT = 10,
    DESTROY_CONTEXT = 11,
    UNINITIALIZED = 12,
};

constexpr uint32_t kAppInfoStateCount = 13;

// Verdicts.
constexpr int32_t kModeNonGame = 0;
constexpr int32_t kModeGame = 1;

// Room for the decimal form of a value that has no name.
struct AppInfoNameBuffer {
    char text[12];
};

// The printable name of a value. A value outside the tables has none: it is printed as its
// signed decimal number into `spare`, which is returned. Never reads outside the tables.
const char* appInfoSourceName(uint32_t source, AppInfoNameBuffer* spare);
const char* appInfoStateName(uint32_t state, AppInfoNameBuffer* spare);

}  // namespace android
