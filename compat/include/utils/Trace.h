// Trace markers for the file's ATRACE_TAG, defined before this header is included:
// ATRACE_NAME(name) marks the rest of the scope as a slice, ATRACE_CALL() the function,
// ATRACE_INT(name, value) sets a counter. Each costs one check while its tag is off.
#pragma once

#include <cutils/trace.h>

#define ATRACE_NAME_CONCAT_(a, b) a##b
#define ATRACE_NAME_CONCAT(a, b) ATRACE_NAME_CONCAT_(a, b)
#define ATRACE_NAME(name) \
    ::android::ScopedTrace ATRACE_NAME_CONCAT(___tracer, __LINE__)(ATRACE_TAG, name)
#define ATRACE_CALL() ATRACE_NAME(__FUNCTION__)
#define ATRACE_BEGIN(name) atrace_begin(ATRACE_TAG, name)
#define ATRACE_END() atrace_end(ATRACE_TAG)
#define ATRACE_INT(name, value) atrace_int(ATRACE_TAG, name, value)
#define ATRACE_INT64(name, value) atrace_int64(ATRACE_TAG, name, value)
#define ATRACE_ENABLED() atrace_is_tag_enabled(ATRACE_TAG)

namespace android {

class ScopedTrace {
public:
    ScopedTrace(uint64_t tag, const char* name) : mTag(tag) { atrace_begin(mTag, name); }
    ~ScopedTrace() { atrace_end(mTag); }
    ScopedTrace(const ScopedTrace&) = delete;
    ScopedTrace& operator=(const ScopedTrace&) = delete;

private:
    const uint64_t mTag;
};

}  // namespace android
