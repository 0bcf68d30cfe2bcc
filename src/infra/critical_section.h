#pragma once

// A Win32 critical section with a scoped guard. Recursive for the owning
// thread, as critical sections are. Neither copyable nor movable.
//
// Take it with `const critical_section::guard guard(section);`: clang's
// thread-safety analysis follows a guard constructed in place, not one
// returned from a function. The guard is [[nodiscard]], so that a temporary
// (`guard{section};`), which would give the section back at once, does not
// build.

#include "infra/thread_annotations.h"

#include <windows.h>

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

    critical_section() noexcept { ::InitializeCriticalSection(&section_); }
    // A thread that finds the section taken spins up to `spin_count` turns
    // for it before it waits in the kernel.
    explicit critical_section(DWORD spin_count) noexcept {
        ::InitializeCriticalSectionAndSpinCount(&section_, spin_count);
    }
    ~critical_section() { ::DeleteCriticalSection(&section_); }
    critical_section(const critical_section&) = delete;
    critical_section& operator=(const critical_section&) = delete;
    critical_section(critical_section&&) = delete;
    critical_section& operator=(critical_section&&) = delete;

    void enter() PK_ACQUIRE() { ::EnterCriticalSection(&section_); }
    void leave() PK_RELEASE() { ::LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

} // namespace proxy_korvex::winapi
