#pragma once

// Allocation failures on demand: the test program replaces the global
// operator new, and a test arms it to fail one chosen allocation of the
// calling thread with std::bad_alloc.

namespace pk_test {

// Makes the count-th allocation from now on this thread fail (1: the next
// one); 0 disarms.
void fail_allocation(int count) noexcept;

// True while an armed failure has not happened yet.
[[nodiscard]] bool allocation_failure_pending() noexcept;

// Arms on construction, disarms on destruction.
class [[nodiscard]] allocation_failure {
public:
    explicit allocation_failure(int count) noexcept { fail_allocation(count); }
    ~allocation_failure() { fail_allocation(0); }
    allocation_failure(const allocation_failure&) = delete;
    allocation_failure& operator=(const allocation_failure&) = delete;
};

} // namespace pk_test
