#include "counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> all_allocations{0};
thread_local std::size_t own_allocations = 0;

} // namespace

namespace bench_support {

std::size_t allocations() noexcept {
    return all_allocations.load();
}

std::size_t thread_allocations() noexcept {
    return own_allocations;
}

} // namespace bench_support

void* operator new(std::size_t size) {
    all_allocations.fetch_add(1, std::memory_order_relaxed);
    ++own_allocations;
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
