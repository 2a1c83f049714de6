// The GPU driver extension's library (libkel.so), as the device provides it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The driver's event node, as the device names it: it takes one command per write.
#define KEL_EVENT_NOTIFY_NODE "/d/kel/hal/event_notify"

// Information kinds of kel_query_info.
#define KEL_INFO_GPU_UTILIZATION 0

// Returns an opaque handle, or NULL when the driver extension is not available.
void* kel_create(void);

// Copies the information of `kind` into `out`, which holds `size` bytes.
// Returns 0 on success and a non-zero error code otherwise.
int kel_query_info(void* handle, uint32_t kind, uint32_t size, void* out);

int kel_destroy(void* handle);

#ifdef __cplusplus
}
#endif
