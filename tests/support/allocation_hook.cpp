// The state behind allocation_hook.h: what each thread armed, what every
// thread is armed with, and the counters.

#include "support/allocation_hook.h"

#include <windows.h>

#include <atomic>

namespace {

#if defined(PK_ALLOCATION_HOOK_COUNTS_LIVE_BLOCKS)
constexpr bool counts_live_blocks = true;
#else
constexpr bool counts_live_blocks = false;
#endif

// What the calling thread armed. Plain thread-local integers, constant
// initialised: mingw keeps thread-local storage through malloc, never
// through operator new, so the hook cannot recurse into itself.
struct thread_arming {
    std::size_t asked = 0;
    int countdown = 0;
    std::size_t fail_from = SIZE_MAX;
};
thread_local thread_arming this_thread;

// The calling thread's arming refuses an allocation of `size` bytes.
bool refused_by_thread(std::size_t size) noexcept {
    if (size >= this_thread.fail_from)
        return true;
    return this_thread.countdown > 0 && --this_thread.countdown == 0;
}

enum class arming { off, from_then_on, once };

// What every thread is armed with. The flag is read by every allocation and
// written only when a test arms or disarms, so it has a cache line of its
// own, away from the counters that every allocation writes. The slim lock
// needs no initialisation, so the hook works from the first static
// constructor on.
alignas(64) std::atomic<bool> any_armed{false};
alignas(64) SRWLOCK arming_lock = SRWLOCK_INIT;
arming armed = arming::off;
std::int64_t successes_left = 0;

alignas(64) std::atomic<std::size_t> granted{0};
std::atomic<std::size_t> refused{0};
std::atomic<std::int64_t> live{0};

class exclusive {
public:
    exclusive() noexcept { ::AcquireSRWLockExclusive(&arming_lock); }
    ~exclusive() { ::ReleaseSRWLockExclusive(&arming_lock); }
    exclusive(const exclusive&) = delete;
    exclusive& operator=(const exclusive&) = delete;
};

void arm(arming how, std::int64_t successes) noexcept {
    const exclusive hold;
    armed = how;
    successes_left = successes;
    any_armed.store(how != arming::off, std::memory_order_release);
}

// Under the lock: whether every thread's arming refuses the next allocation.
bool refused_by_arming_locked() noexcept {
    if (armed == arming::off)
        return false;
    if (successes_left > 0) {
        --successes_left;
        return false;
    }
    if (armed == arming::once) {
        armed = arming::off;
        any_armed.store(false, std::memory_order_release);
    }
    return true;
}

bool refused_by_every_thread_arming() noexcept {
    if (!any_armed.load(std::memory_order_acquire))
        return false;
    const exclusive hold;
    return refused_by_arming_locked();
}

} // namespace

namespace pk_test {

namespace allocation_hook {

bool admit(std::size_t size) noexcept {
    ++this_thread.asked;
    if (refused_by_thread(size) || refused_by_every_thread_arming()) {
        refused.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    granted.fetch_add(1, std::memory_order_relaxed);
    if constexpr (counts_live_blocks)
        live.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void released() noexcept {
    if constexpr (counts_live_blocks)
        live.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace allocation_hook

std::size_t allocations() noexcept {
    return granted.load();
}

std::size_t refused_allocations() noexcept {
    return refused.load();
}

std::size_t thread_allocations() noexcept {
    return this_thread.asked;
}

std::int64_t live_blocks() noexcept {
    return live.load();
}

void fail_allocations_after(std::int64_t successes) noexcept {
    arm(arming::from_then_on, successes);
}

void fail_one_allocation_after(std::int64_t successes) noexcept {
    arm(arming::once, successes);
}

void stop_failing_allocations() noexcept {
    arm(arming::off, 0);
}

void fail_allocation(int count) noexcept {
    this_thread.countdown = count;
}

bool allocation_failure_pending() noexcept {
    return this_thread.countdown > 0;
}

void fail_allocations_from_size(std::size_t size) noexcept {
    this_thread.fail_from = size;
}

} // namespace pk_test
