#pragma once

// infra::semaphore: a counting semaphore that starts at 0, for threads that
// block until another lets them through. Neither copyable nor movable.
//
// A failure of the system's semaphore once made (a wait that ends any other
// way than by a count, or a count that cannot be raised) ends the process:
// its users have counted owners that would otherwise wait forever.
//
// On Windows a semaphore object of the kernel; in the native test build
// std::counting_semaphore.

#include <cstdint>

#if defined(_WIN32)
#include "infra/win_handle.h"
#else
#include <semaphore>
#endif

namespace proxy_korvex::infra {

class semaphore {
public:
    static constexpr std::int32_t max_count = 0x7FFFFFFF;

    // Throws std::system_error when the system gives no semaphore.
    semaphore();
    ~semaphore() = default;
    semaphore(const semaphore&) = delete;
    semaphore& operator=(const semaphore&) = delete;
    semaphore(semaphore&&) = delete;
    semaphore& operator=(semaphore&&) = delete;

    // Raises the count by `count` (more than 0).
    void release(std::int32_t count) noexcept;
    // Waits for a count above 0 and takes one.
    void acquire() noexcept;

private:
#if defined(_WIN32)
    winapi::unique_handle handle_;
#else
    std::counting_semaphore<max_count> count_{0};
#endif
};

} // namespace proxy_korvex::infra
