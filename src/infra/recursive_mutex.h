#pragma once

// infra::recursive_mutex: std::recursive_mutex as a capability that clang's
// thread-safety analysis checks, with a scoped guard. Neither copyable nor
// movable.
//
// Recursive, because a holder calls back into code that takes it again
// (Init's failure path calls UnInit; an observer may end its own binding
// from inside a call that holds it). The analysis does not model recursion:
// a function that takes the lock again while its caller holds it must not be
// annotated PK_REQUIRES or PK_EXCLUDES for it.
//
// Take it with `const infra::recursive_mutex::guard guard(mutex);`. The
// guard is [[nodiscard]], so that a temporary (`guard{mutex};`), which would
// unlock at once, does not build.

#include "infra/thread_annotations.h"

#include <mutex>

namespace proxy_korvex::infra {

class PK_CAPABILITY("mutex") recursive_mutex {
public:
    class [[nodiscard]] PK_SCOPED_CAPABILITY guard {
    public:
        [[nodiscard]] explicit guard(recursive_mutex& mutex) PK_ACQUIRE(mutex) : mutex_(mutex) {
            mutex_.lock();
        }
        ~guard() PK_RELEASE() { mutex_.unlock(); }
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;
        guard(guard&&) = delete;
        guard& operator=(guard&&) = delete;

    private:
        recursive_mutex& mutex_;
    };

    recursive_mutex() = default;
    ~recursive_mutex() = default;
    recursive_mutex(const recursive_mutex&) = delete;
    recursive_mutex& operator=(const recursive_mutex&) = delete;
    recursive_mutex(recursive_mutex&&) = delete;
    recursive_mutex& operator=(recursive_mutex&&) = delete;

    void lock() PK_ACQUIRE() { mutex_.lock(); }
    void unlock() PK_RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

} // namespace proxy_korvex::infra
