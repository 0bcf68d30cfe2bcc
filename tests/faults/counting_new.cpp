// The global operator new and delete of the test build of the plug-in DLL,
// every form of them: each allocation is first admitted by alloc_control.dll,
// which can make it fail, and each block is counted until it is freed. The
// rest of the test build is the product's sources, unchanged.

#include "alloc_control.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace {

// Returns null both when the hook refuses and when the heap is exhausted, so callers see one kind
// of failure; being noexcept, it can serve the nothrow forms directly.
void* allocate(std::size_t size) noexcept {
    if (alloc_hook_admit() == 0)
        return nullptr;
    // A zero-byte request becomes one byte, because malloc(0) may return null and that would be
    // taken for a failure: new char[0] asks for 1 byte here.
    void* block = std::malloc(size != 0 ? size : 1);
    // The request was already admitted but no block exists to be freed later, so the admission is
    // given back here. A refused request returns earlier and gives nothing back.
    if (block == nullptr)
        alloc_hook_freed();
    return block;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
    if (alloc_hook_admit() == 0)
        return nullptr;
    // Memory from _aligned_malloc must go back through _aligned_free, so these blocks may only
    // reach release_aligned, never release.
    void* block = ::_aligned_malloc(size != 0 ? size : 1, static_cast<std::size_t>(alignment));
    if (block == nullptr)
        alloc_hook_freed();
    return block;
}

// Turns the null of allocate into the std::bad_alloc that the ordinary forms of new must raise,
// since they may not return null.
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
    // Deleting null is legal and no admission stands behind it, so it must leave the count alone.
    if (block == nullptr)
        return;
    alloc_hook_freed();
    std::free(block);
}

void release_aligned(void* block) noexcept {
    if (block == nullptr)
        return;
    alloc_hook_freed();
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
// The compiler picks the align_val_t forms for over-aligned types, such as one declared
// alignas(64).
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
// The size is ignored, as the hook is told of blocks, not bytes.
void operator delete(void* block, std::size_t) noexcept {
    release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    release(block);
}
// Called when a constructor throws inside a new (std::nothrow) expression; without the release the
// block would stay counted.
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
// Same cleanup for over-aligned types, paired with the aligned nothrow new.
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release_aligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    release_aligned(block);
}
