// Host-only: lets a test see each trace marker on the thread that writes it, at the moment it
// is written, to check what holds then (which locks the marking thread has, say).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// `payload` is the marker's text after "tracing_mark_write: " ("C|PID|NAME|VALUE"). Called
// after the marker was written, whether or not its write went through; NULL removes it. Set
// it only while nothing traces.
typedef void (*oxa_trace_observer_fn)(void* context, const char* payload);
void oxa_trace_set_observer(oxa_trace_observer_fn observer, void* context);

#ifdef __cplusplus
}
#endif
