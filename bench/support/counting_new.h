#pragma once

// Heap allocations counted through a replaced global operator new (in its
// own translation unit, so that it is never inlined into the code measured).

#include <cstddef>

namespace bench_support {

// Allocations made by every thread so far.
[[nodiscard]] std::size_t allocations() noexcept;
// Allocations made by the calling thread so far.
[[nodiscard]] std::size_t thread_allocations() noexcept;

} // namespace bench_support
