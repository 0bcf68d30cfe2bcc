#pragma once

// infra::event: a manual-reset event that a thread waits for until another
// sets it. Movable, so that a waiter can take it over from the object that
// made it; a moved-from event must not be used.
//
// The waiter may destroy the event as soon as its wait returns, while the
// thread that set it is still returning from set(): set() touches the event
// only while the waiter cannot yet have left its wait. A tear-down relies on
// that, since the thread that sets it has just deleted the object that made
// it.
//
// On Windows an event object of the kernel, made without the C++ heap; in
// the native test build a mutex, a condition variable and a flag on the
// heap.

#if defined(_WIN32)
#include "infra/win_handle.h"
#else
#include <condition_variable>
#include <memory>
#include <mutex>
#endif

namespace proxy_korvex::infra {

class event {
public:
    // Not set. Throws std::system_error when the system gives no event
    // (natively std::bad_alloc).
    event();
    ~event();
    event(const event&) = delete;
    event& operator=(const event&) = delete;
    event(event&&) noexcept;
    event& operator=(event&&) noexcept;

    void set() noexcept;
    // Returns once the event is set; at once if it already is.
    void wait() noexcept;

private:
#if defined(_WIN32)
    winapi::unique_handle handle_;
#else
    struct state {
        std::mutex mutex;
        std::condition_variable changed;
        bool set = false;
    };
    std::unique_ptr<state> state_;
#endif
};

} // namespace proxy_korvex::infra
