#pragma once

// Attributes for clang's -Wthread-safety, which proves at compile time that locks are held where they must be.
// Other compilers see nothing.
#ifdef __clang__
#define THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define THREAD_ANNOTATION(attribute)
#endif

// On data.
#define GUARDED_BY(mutex) THREAD_ANNOTATION(guarded_by(mutex))
#define PT_GUARDED_BY(mutex) THREAD_ANNOTATION(pt_guarded_by(mutex))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On functions.
#define EXCLUSIVE_LOCKS_REQUIRED(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define LOCK_RETURNED(mutex) THREAD_ANNOTATION(lock_returned(mutex))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// On the lock types themselves.
#define LOCKABLE THREAD_ANNOTATION(capability("mutex"))
#define SCOPED_LOCKABLE THREAD_ANNOTATION(scoped_lockable)
#define ACQUIRES_LOCK(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TRIES_LOCK(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define RELEASES_LOCK(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERTS_LOCK(mutex) THREAD_ANNOTATION(assert_capability(mutex))
