#pragma once

// Timing shared by the benchmarks: a high-resolution clock, a barrier that
// keeps a loop body from being merged away, and the best of several runs
// (the machine's noise only ever adds time).

#include <windows.h>

#include <algorithm>
#include <type_traits>

namespace bench_support {

inline void barrier() {
    asm volatile("" ::: "memory");
}

inline double now_ns() {
    static const double ns_per_tick = [] {
        LARGE_INTEGER frequency;
        ::QueryPerformanceFrequency(&frequency);
        return 1e9 / static_cast<double>(frequency.QuadPart);
    }();
    LARGE_INTEGER counter;
    ::QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * ns_per_tick;
}

// Nanoseconds per call of body on this thread, the best of `runs` runs of
// `count` calls. The body may take the call's index.
template <typename Body>
double best_ns_per_call(Body&& body, int count, int runs) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
        const double start = now_ns();
        for (int i = 0; i < count; ++i) {
            if constexpr (std::is_invocable_v<Body&, int>)
                body(i);
            else
                body();
            barrier();
        }
        best = std::min(best, (now_ns() - start) / count);
    }
    return best;
}

} // namespace bench_support
