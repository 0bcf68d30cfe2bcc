/*
 * Replaces the global allocation functions with ones built on malloc and free, plus a per-thread
 * countdown that makes one chosen allocation throw.
 */
#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local int countdown = 0;

} // namespace

namespace pk_test {

void fail_allocation(int count) noexcept {
    countdown = count;
}

bool allocation_failure_pending() noexcept {
    return countdown > 0;
}

} // namespace pk_test

void* operator new(std::size_t size) {
    // With a countdown of 2, the first call leaves 1 and allocates; the second reaches 0 and
    // throws.
    if (countdown > 0 && --countdown == 0)
        throw std::bad_alloc();
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
