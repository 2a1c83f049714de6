// The platform's trace markers, for the categories (tags) a process is asked to trace.
//
// Which tags are on is the hex mask in the property debug.atrace.tags.enableflags, read the
// first time any tag is checked and again on atrace_update_tags(). Checking a tag costs one
// load and one test: the mask holds a bit of its own while it has not been read, so the
// first check of any tag takes the slow path that reads it.
//
// On the host the markers go, as lines of the kernel's trace buffer read back
// ("TASK-TID [CPU] FLAGS SECONDS.MICROS: tracing_mark_write: B|PID|NAME"), to the file
// $OXA_DEVICE_ROOT/sys/kernel/tracing/trace_marker, which the capture makes beforehand; the
// times are the wall clock. One write per marker, appended, never blocking; a write that
// fails is dropped. When the file cannot be opened, tracing stays off (logged once).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ATRACE_TAG_NEVER 0
#define ATRACE_TAG_ALWAYS (1 << 0)
#define ATRACE_TAG_GRAPHICS (1 << 1)
#define ATRACE_TAG_INPUT (1 << 2)
#define ATRACE_TAG_VIEW (1 << 3)
#define ATRACE_TAG_AUDIO (1 << 8)
#define ATRACE_TAG_POWER (1 << 17)

#ifndef ATRACE_TAG
#define ATRACE_TAG ATRACE_TAG_NEVER
#endif

// Set in atrace_enabled_tags until the property has been read.
#define ATRACE_TAGS_UNREAD (UINT64_C(1) << 63)

extern uint64_t atrace_enabled_tags;

// Reads the property again (and opens the marker file when a tag is on).
void atrace_update_tags(void);
void atrace_begin_body(const char* name);
void atrace_end_body(void);
void atrace_int_body(const char* name, int32_t value);
void atrace_int64_body(const char* name, int64_t value);
// The slow path of a check: reads the property the first time, then tests `tag`.
uint64_t atrace_read_tags_and_test(uint64_t tag);

static inline uint64_t atrace_is_tag_enabled(uint64_t tag) {
    const uint64_t tags = __atomic_load_n(&atrace_enabled_tags, __ATOMIC_ACQUIRE);
    if (__builtin_expect((tags & (tag | ATRACE_TAGS_UNREAD)) != 0, 0)) {
        return atrace_read_tags_and_test(tag);
    }
    return 0;
}

static inline uint64_t atrace_get_enabled_tags(void) {
    atrace_is_tag_enabled(0);
    return __atomic_load_n(&atrace_enabled_tags, __ATOMIC_ACQUIRE);
}

static inline void atrace_begin(uint64_t tag, const char* name) {
    if (atrace_is_tag_enabled(tag)) atrace_begin_body(name);
}

static inline void atrace_end(uint64_t tag) {
    if (atrace_is_tag_enabled(tag)) atrace_end_body();
}

static inline void atrace_int(uint64_t tag, const char* name, int32_t value) {
    if (atrace_is_tag_enabled(tag)) atrace_int_body(name, value);
}

static inline void atrace_int64(uint64_t tag, const char* name, int64_t value) {
    if (atrace_is_tag_enabled(tag)) atrace_int64_body(name, value);
}

#ifdef __cplusplus
}
#endif
