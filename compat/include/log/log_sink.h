// Host-only: lets a test see every log line (priority, tag, text) instead of stderr.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*oxa_log_sink_fn)(void* context, int prio, const char* tag, const char* text);

// Installs `sink` (NULL restores stderr). While a sink is installed stderr gets nothing,
// unless OXA_LOG_STDERR=1 is set. The sink may be called from any thread, one line at a time:
// a message of several lines reaches it as one call per line, as logcat shows it.
void oxa_log_set_sink(oxa_log_sink_fn sink, void* context);

// Formats one line as logcat's threadtime format does, without the line end.
int oxa_log_format_line(char* out, unsigned size, int prio, const char* tag, const char* text);

#ifdef __cplusplus
}
#endif
