#pragma once

// The allocation hook of the tests and the benchmarks: a binary that links
// replacement_new.cpp has every form of its global operator new and delete
// replaced, and each allocation is first admitted here, where it is counted
// and can be made to fail. The replacement covers that one binary only (a
// DLL and the program that loads it each have their own heap operators), so
// the hook counts and fails the allocations of the binary that links it:
//
//   - a test or benchmark program links both files (pk_allocation_hook,
//     allocation_hook.cmake), and the state below is its own;
//   - a DLL under test can link replacement_new.cpp alone and import this
//     state from a DLL of its own (PK_ALLOCATION_HOOK_IMPORTS), so that the
//     DLL exports nothing more than the product while the test program reads
//     and arms the same counters (alloc_control.dll of the allocation sweep).
//
// What can fail, each set by the test that needs it:
//   - on the calling thread: the count-th allocation from now on
//     (allocation_failure), or every one of at least a size (allocation_watch);
//   - on every thread: every allocation after a number that go ahead, or just
//     the one after them (for code whose work runs on threads of its own, as
//     the bus's delivery threads run the plug-ins' notification path).
// A failed allocation throws std::bad_alloc from the throwing forms and
// returns null from the nothrow ones.
//
// The counting stays cheap, since the benchmarks time code that allocates:
// with nothing armed an allocation costs one relaxed atomic increment, a few
// reads of thread-local integers and one read of a flag that is written only
// when a test arms or disarms. Live blocks are counted only where that is
// compiled in (PK_ALLOCATION_HOOK_COUNTS_LIVE_BLOCKS, the allocation sweep's
// DLL): it costs a contended atomic operation on every free as well.
//
// Every function is thread-safe.

#include <cstddef>
#include <cstdint>

#if defined(PK_ALLOCATION_HOOK_EXPORTS)
#define PK_ALLOCATION_HOOK_API __declspec(dllexport)
#elif defined(PK_ALLOCATION_HOOK_IMPORTS)
#define PK_ALLOCATION_HOOK_API __declspec(dllimport)
#else
#define PK_ALLOCATION_HOOK_API
#endif

namespace pk_test {

// For the replaced operators (replacement_new.cpp).
namespace allocation_hook {
// True: allocate (and count the block); false: fail this allocation.
[[nodiscard]] PK_ALLOCATION_HOOK_API bool admit(std::size_t size) noexcept;
// A block that admit let through is gone (freed, or the heap itself had no
// memory for it).
PK_ALLOCATION_HOOK_API void released() noexcept;
} // namespace allocation_hook

// Allocations that went ahead, on every thread, since the hook was loaded.
[[nodiscard]] PK_ALLOCATION_HOOK_API std::size_t allocations() noexcept;
// Allocations made to fail, on every thread, since the hook was loaded.
[[nodiscard]] PK_ALLOCATION_HOOK_API std::size_t refused_allocations() noexcept;
// Allocations the calling thread asked for, whether they went ahead or not.
[[nodiscard]] PK_ALLOCATION_HOOK_API std::size_t thread_allocations() noexcept;
// Blocks that went ahead and have not been freed yet; always 0 where live
// blocks are not counted.
[[nodiscard]] PK_ALLOCATION_HOOK_API std::int64_t live_blocks() noexcept;

// On every thread: the next `successes` allocations go ahead, every one
// after them fails until stop_failing_allocations.
PK_ALLOCATION_HOOK_API void fail_allocations_after(std::int64_t successes) noexcept;
// On every thread: the next `successes` allocations go ahead, the one after
// them fails, and the later ones go ahead again.
PK_ALLOCATION_HOOK_API void fail_one_allocation_after(std::int64_t successes) noexcept;
// On every thread: every allocation goes ahead again.
PK_ALLOCATION_HOOK_API void stop_failing_allocations() noexcept;

// On the calling thread: the count-th allocation from now on fails (1: the
// next one); 0 disarms.
PK_ALLOCATION_HOOK_API void fail_allocation(int count) noexcept;
// True while the calling thread's armed failure has not happened yet.
[[nodiscard]] PK_ALLOCATION_HOOK_API bool allocation_failure_pending() noexcept;
// On the calling thread: every allocation of at least `size` bytes fails;
// SIZE_MAX: none.
PK_ALLOCATION_HOOK_API void fail_allocations_from_size(std::size_t size) noexcept;

// Arms fail_allocation(count) on construction, disarms on destruction.
class [[nodiscard]] allocation_failure {
public:
    explicit allocation_failure(int count) noexcept { fail_allocation(count); }
    ~allocation_failure() { fail_allocation(0); }
    allocation_failure(const allocation_failure&) = delete;
    allocation_failure& operator=(const allocation_failure&) = delete;
};

// Counts the allocations that the calling thread asks for while the watch
// is alive, and can make the large ones fail, so that a test can show a
// path allocates nothing, or what happens when memory runs out.
class [[nodiscard]] allocation_watch {
public:
    // Allocations of at least fail_from bytes fail while the watch is alive;
    // by default none fails.
    explicit allocation_watch(std::size_t fail_from = SIZE_MAX) noexcept
        : start_(thread_allocations()) {
        fail_allocations_from_size(fail_from);
    }
    ~allocation_watch() { fail_allocations_from_size(SIZE_MAX); }
    allocation_watch(const allocation_watch&) = delete;
    allocation_watch& operator=(const allocation_watch&) = delete;

    // Allocations asked for since the watch began, the failed ones included.
    [[nodiscard]] std::size_t count() const noexcept { return thread_allocations() - start_; }

private:
    std::size_t start_;
};

} // namespace pk_test
