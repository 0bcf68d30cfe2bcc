#pragma once

// Fills every block that a module frees with a pattern before it is freed,
// for the life of the object: memory that the module reads after freeing it
// holds 0xDD bytes (a pointer read from it points nowhere), so a use after
// free fails the test instead of passing on the stale contents. Covers the
// module's calls of free, and its operator delete, which the static C++
// runtime builds on free. Blocks the module frees through realloc are not
// filled.

#include "support/import_patch.h"

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pk_test {

class poisoned_frees {
public:
    static constexpr unsigned char pattern = 0xDD;

    // Throws std::runtime_error when `module` does not import msvcrt's free.
    explicit poisoned_frees(HMODULE module)
        : patch_(module, "msvcrt.dll", "free", reinterpret_cast<void*>(&poisoning_free)) {}

    // Blocks filled so far, by every poisoned_frees of the process.
    [[nodiscard]] static std::uint64_t filled() noexcept {
        return filled_.load(std::memory_order_relaxed);
    }

private:
    static void __cdecl poisoning_free(void* block) {
        if (block != nullptr) {
            std::memset(block, pattern, ::_msize(block));
            filled_.fetch_add(1, std::memory_order_relaxed);
        }
        std::free(block);
    }

    static inline std::atomic<std::uint64_t> filled_{0};
    import_patch patch_;
};

} // namespace pk_test
