// Every form of the global operator new and delete of the binary that links
// this file, over the allocation hook (allocation_hook.h): each allocation
// is first admitted by the hook, which counts it and can make it fail, and
// each block it let through is reported when it goes. The blocks come from
// msvcrt's malloc and _aligned_malloc, as the C++ runtime's own operators
// take them, so that whatever else watches the binary's frees (the tests'
// poisoned frees) sees the same calls with the hook as without it. Kept in
// a translation unit of its own, so that it is never inlined into the code
// a benchmark measures.

#include "support/allocation_hook.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

void* allocate(std::size_t size) noexcept {
    if (!pk_test::allocation_hook::admit(size))
        return nullptr;
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        pk_test::allocation_hook::released();
    return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (!pk_test::allocation_hook::admit(size))
        return nullptr;
    void* block = ::_aligned_malloc(size != 0 ? size : 1, static_cast<std::size_t>(alignment));
    if (block == nullptr)
        pk_test::allocation_hook::released();
    return block;
}

void* allocate_or_throw(std::size_t size) {
    if (void* block = allocate(size))
        return block;
    throw std::bad_alloc();
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t alignment) {
    if (void* block = allocate_aligned(size, alignment))
        return block;
    throw std::bad_alloc();
}

void release(void* block) noexcept {
    if (block == nullptr)
        return;
    pk_test::allocation_hook::released();
    std::free(block);
}

void release_aligned(void* block) noexcept {
    if (block == nullptr)
        return;
    pk_test::allocation_hook::released();
    ::_aligned_free(block);
}

} // namespace

void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned_or_throw(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned_or_throw(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate_aligned(size, alignment);
}

void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    release_aligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    release_aligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    release_aligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    release_aligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release_aligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release_aligned(block);
}
