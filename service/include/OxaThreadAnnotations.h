// The lock annotations that clang's -Wthread-safety checks. Newer platform releases define them
// in <utils/Mutex.h>; API level 25's does not, so each one left undefined there is defined
// here, and expands to nothing where the compiler does not know the attribute.
#pragma once

#include <utils/Mutex.h>

#if defined(__clang__)
#define OXA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OXA_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) OXA_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY OXA_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) OXA_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef REQUIRES
#define REQUIRES(...) OXA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) OXA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) OXA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) OXA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS OXA_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
