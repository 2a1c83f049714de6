// The entry point through which reporting components hand an event to the scene service.
// It is the only unmangled symbol that liboxa.so exports.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sends (source, state, getpid()) one-way to "OrvexaService"; `value` is only logged. Finds
// the service lazily on first use and keeps it for the life of the process. Never blocks on
// a slow or stopped service; an event that cannot be sent is logged and dropped.
__attribute__((visibility("default"))) void SceneKnowledgeProvider_notifyChange(int32_t source,
                                                                                int32_t state,
                                                                                int32_t value);

#ifdef __cplusplus
}
#endif
