#pragma once

// Counts the heap allocations (operator new) that the calling thread makes
// while a watch is alive, and can make the large ones fail, so that a test
// can show a path allocates nothing, or what happens when memory runs out.
// The program that uses it links allocation_watch.cpp, which replaces the
// global operator new and delete.

#include <cstddef>
#include <cstdint>

namespace pk_test {

class allocation_watch {
public:
    // Allocations of at least fail_from bytes throw std::bad_alloc while the
    // watch is alive; by default none fails.
    explicit allocation_watch(std::size_t fail_from = SIZE_MAX) noexcept;
    ~allocation_watch();
    allocation_watch(const allocation_watch&) = delete;
    allocation_watch& operator=(const allocation_watch&) = delete;

    [[nodiscard]] std::size_t count() const noexcept;
};

} // namespace pk_test
