// The entry point through which reporting components hand an event to the scene service.
// It is the only unmangled symbol that liboxa.so exports. The header is C as well as C++, and
// names the sources and states that the service takes (the values of the service's own
// AppInfoSource and AppInfoState, which the library checks at compile time).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Who reports.
enum SceneKnowledgeSource {
    SKP_SOURCE_HWC = 0,
    SKP_SOURCE_AUDIOTRACK = 1,
    SKP_SOURCE_WAKELOCK = 2,
    SKP_SOURCE_GPU_UTILIZATION = 3,
    SKP_SOURCE_EGL = 4,
};

// What it reports.
enum SceneKnowledgeState {
    SKP_STATE_OTHER_SCENE = 0,
    SKP_STATE_GAME_SCENE = 1,
    SKP_STATE_DESTRUCT = 2,
    SKP_STATE_CONSTRUCT = 3,
    SKP_STATE_START = 4,
    SKP_STATE_STOP = 5,
    SKP_STATE_RELEASE = 6,
    SKP_STATE_ACQUIRE = 7,
    SKP_STATE_LOW = 8,
    SKP_STATE_HIGH = 9,
    SKP_STATE_CREATE_CONTEXT = 10,
    SKP_STATE_DESTROY_CONTEXT = 11,
    SKP_STATE_UNINITIALIZED = 12,
};

// Sends (source, state, getpid()) one-way to "OrvexaService"; `value` is only logged. Finds
// the service lazily on first use and keeps it for the life of the process. Never blocks on
// a slow or stopped service; an event that cannot be sent is logged and dropped.
__attribute__((visibility("default"))) void SceneKnowledgeProvider_notifyChange(int32_t source,
                                                                                int32_t state,
                                                                                int32_t value);

#ifdef __cplusplus
}
#endif
