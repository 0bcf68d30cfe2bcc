// The allocation counter behind alloc_control.h.

#include "alloc_control.h"

#include <windows.h>

#include <atomic>

namespace {

enum class arming { off, from_then_on, once };

// Guards the arming and the successes left; a slim lock needs no
// initialisation, so the hooks work from the first static constructor of the
// test build on.
SRWLOCK arming_lock = SRWLOCK_INIT;
arming armed = arming::off;
int64_t successes_left = 0;

std::atomic<int64_t> granted{0};
std::atomic<int64_t> refused{0};
std::atomic<int64_t> live{0};

class exclusive {
public:
    exclusive() noexcept { ::AcquireSRWLockExclusive(&arming_lock); }
    ~exclusive() { ::ReleaseSRWLockExclusive(&arming_lock); }
    exclusive(const exclusive&) = delete;
    exclusive& operator=(const exclusive&) = delete;
};

void arm(arming how, int64_t successes) noexcept {
    const exclusive hold;
    armed = how;
    successes_left = successes;
}

// Under the lock: whether the next allocation goes ahead.
bool admit_locked() noexcept {
    if (armed == arming::off)
        return true;
    if (successes_left > 0) {
        --successes_left;
        return true;
    }
    if (armed == arming::once)
        armed = arming::off;
    return false;
}

} // namespace

extern "C" {

void alloc_fail_after(int64_t successes) {
    arm(arming::from_then_on, successes);
}

void alloc_fail_once_after(int64_t successes) {
    arm(arming::once, successes);
}

void alloc_disarm(void) {
    arm(arming::off, 0);
}

int64_t alloc_count(void) {
    return granted.load();
}

int64_t alloc_failures(void) {
    return refused.load();
}

int64_t alloc_live_blocks(void) {
    return live.load();
}

int32_t alloc_hook_admit(void) {
    bool admitted = false;
    {
        const exclusive hold;
        admitted = admit_locked();
    }
    if (!admitted) {
        refused.fetch_add(1);
        return 0;
    }
    granted.fetch_add(1);
    live.fetch_add(1);
    return 1;
}

void alloc_hook_freed(void) {
    live.fetch_sub(1);
}

} // extern "C"
