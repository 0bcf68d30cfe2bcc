#include "allocation_watch.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread_local integers: mingw keeps them through malloc, never
// through operator new, so the counting cannot recurse.
thread_local bool watching = false;
thread_local std::size_t allocations = 0;
thread_local std::size_t fail_size = SIZE_MAX;

void* allocate(std::size_t size) {
    if (watching) {
        ++allocations;
        if (size >= fail_size)
            throw std::bad_alloc();
    }
    if (void* block = std::malloc(size != 0 ? size : 1))
        return block;
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace pk_test {

allocation_watch::allocation_watch(std::size_t fail_from) noexcept {
    allocations = 0;
    fail_size = fail_from;
    watching = true;
}

allocation_watch::~allocation_watch() {
    watching = false;
    fail_size = SIZE_MAX;
}

std::size_t allocation_watch::count() const noexcept {
    return allocations;
}

} // namespace pk_test
