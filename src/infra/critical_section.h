#pragma once

// A Win32 critical section with a scoped guard. Recursive for the owning
// thread, as critical sections are. Neither copyable nor movable.
//
// Take it with `const critical_section::guard guard(section);`: clang's
// thread-safety analysis follows a guard constructed in place, not one
// returned from a function. The guard is [[nodiscard]], so that a temporary
// (`guard{section};`), which would give the section back at once, does not
// build.
//
// The native test build (not Windows) has no critical sections; there a
// recursive std::mutex stands in, and the spin count is not used.

#include "infra/thread_annotations.h"

#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <mutex>
#endif

namespace proxy_korvex::winapi {

class PK_CAPABILITY("critical_section") critical_section {
public:
    class [[nodiscard]] PK_SCOPED_CAPABILITY guard {
    public:
        [[nodiscard]] explicit guard(critical_section& section) PK_ACQUIRE(section)
            : section_(section) {
            section_.enter();
        }
        ~guard() PK_RELEASE() { section_.leave(); }
        guard(const guard&) = delete;
        guard& operator=(const guard&) = delete;
        guard(guard&&) = delete;
        guard& operator=(guard&&) = delete;

    private:
        critical_section& section_;
    };

#if defined(_WIN32)
    critical_section() noexcept {
        ::InitializeCriticalSection(&section_);
    }
    // A thread that finds the section taken spins up to `spin_count` turns
    // for it before it waits in the kernel.
    explicit critical_section(std::uint32_t spin_count) noexcept {
        ::InitializeCriticalSectionAndSpinCount(&section_, spin_count);
    }
    ~critical_section() {
        ::DeleteCriticalSection(&section_);
    }
#else
    critical_section() noexcept = default;
    explicit critical_section(std::uint32_t /*spin_count*/) noexcept {}
    ~critical_section() = default;
#endif
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    critical_section(critical_section&&) = delete;
    critical_section& operator=(critical_section&&) = delete;

#if defined(_WIN32)
    void enter() PK_ACQUIRE() {
        ::EnterCriticalSection(&section_);
    }
    void leave() PK_RELEASE() {
        ::LeaveCriticalSection(&section_);
    }

private:
    CRITICAL_SECTION section_;
#else
    void enter() PK_ACQUIRE() {
        section_.lock();
    }
    void leave() PK_RELEASE() {
        section_.unlock();
    }

private:
    std::recursive_mutex section_;
#endif
};

} // namespace proxy_korvex::winapi
