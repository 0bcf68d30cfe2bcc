#pragma once

// Timing shared by the benchmarks: a high-resolution clock, a barrier that
// keeps a loop body from being merged away, and the time per call of one
// run of a loop. How runs become a ratio is paired.h.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <type_traits>
#include <vector>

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

// Nanoseconds per call of body over one run of `count` calls on this
// thread. The body may take the call's index.
template <typename Body>
double ns_per_call(Body&& body, int count) {
    const double start = now_ns();
    for (int i = 0; i < count; ++i) {
        if constexpr (std::is_invocable_v<Body, int>)
            body(i);
        else
            body();
        barrier();
    }
    return (now_ns() - start) / count;
}

// Wall-clock nanoseconds from the moment `threads` threads, all started and
// waiting, are let go together, until the last of them has finished
// work(t), t its index. Starting the threads is not timed.
template <typename Work>
double together_ns(int threads, Work&& work) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> finished(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load())
                std::this_thread::yield();
            work(t);
            finished[static_cast<std::size_t>(t)] = now_ns();
        });
    }
    while (ready.load() != threads)
        std::this_thread::yield();
    const double start = now_ns();
    go.store(true);
    for (std::thread& worker : workers)
        worker.join();
    return *std::max_element(finished.begin(), finished.end()) - start;
}

} // namespace bench_support
