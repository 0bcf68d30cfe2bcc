#pragma once

// Tells ThreadSanitizer about a lock it cannot see. The sanitizer knows the
// system's and the C++ library's mutexes, but CSyncRWLock is made of a
// critical section that is held only inside each call and of semaphores, so
// without these calls its lock-order check would never see a hold of it,
// and two threads that take it and another lock in opposite orders would
// pass unreported until they deadlock. Each call marks one thread's first
// hold of a lock (and, before it, the wait for it) or its last release, so
// that recursive holds count once. In every other build, and outside the
// sanitizer, they compile to nothing.

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PK_ANNOTATE_LOCKS 1
#include <sanitizer/tsan_interface.h>
#endif
#endif

namespace proxy_korvex::infra::lock_annotations {

enum class hold : std::uint8_t { shared, exclusive };

#ifdef PK_ANNOTATE_LOCKS

// Whether anyone listens: the lock finds out what a thread held only then.
inline constexpr bool enabled = true;

inline unsigned flags_of(hold kind) noexcept {
    return kind == hold::shared ? __tsan_mutex_read_lock : 0;
}

inline void created(void* lock) noexcept {
    __tsan_mutex_create(lock, 0);
}
inline void destroyed(void* lock) noexcept {
    __tsan_mutex_destroy(lock, 0);
}
// Before a first hold that may wait: where the order is checked.
inline void acquiring(void* lock, hold kind) noexcept {
    __tsan_mutex_pre_lock(lock, flags_of(kind));
}
inline void acquired(void* lock, hold kind) noexcept {
    __tsan_mutex_post_lock(lock, flags_of(kind), 0);
}
// Before the lock is handed on, so that the next owner's hold comes after.
inline void released(void* lock, hold kind) noexcept {
    __tsan_mutex_pre_unlock(lock, flags_of(kind));
    __tsan_mutex_post_unlock(lock, flags_of(kind));
}

#else

inline constexpr bool enabled = false;

inline void created(void*) noexcept {}
inline void destroyed(void*) noexcept {}
inline void acquiring(void*, hold) noexcept {}
inline void acquired(void*, hold) noexcept {}
inline void released(void*, hold) noexcept {}

#endif

} // namespace proxy_korvex::infra::lock_annotations
