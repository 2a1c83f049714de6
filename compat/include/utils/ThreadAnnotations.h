// clang's thread-safety attributes; empty for compilers that do not check them.
#pragma once

#if defined(__clang__)
// The stringless paste puts x straight inside the attribute, so GUARDED_BY(mLock) on a field
// becomes __attribute__((guarded_by(mLock))).
#define OXA_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Expands to nothing, so the annotated declarations compile unchanged and no locking rule is
// checked.
#define OXA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) OXA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY OXA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) OXA_THREAD_ANNOTATION(guarded_by(x))
// Guards what the pointer points at; the pointer itself needs GUARDED_BY as well.
#define PT_GUARDED_BY(x) OXA_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) OXA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) OXA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) OXA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) OXA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) OXA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OXA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken, as in TRY_ACQUIRE(true).
#define TRY_ACQUIRE(...) OXA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RETURN_CAPABILITY(x) OXA_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS OXA_THREAD_ANNOTATION(no_thread_safety_analysis)
