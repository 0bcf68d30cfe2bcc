// What CSyncRWLock costs, measured in one run:
//   - a shared hold and its release, and an exclusive hold and its release,
//     against SRWLOCK and std::shared_mutex: on one thread (uncontended), and
//     with 4 threads taking the same lock at once;
//   - the reader table's work for one shared hold (look-up, insertion,
//     look-up, removal), with the node-based std::map against the kept
//     small_flat_map, alone and beside 4 other readers;
//   - heap allocations per hold, through a replaced operator new.
//
// Each result is a line "name | measured ratio | goal | met", with "-" as
// goal and met for a result without a goal; lines starting with '#' give the
// absolute figures.

#include "bench_timing.h"
#include "counting_new.h"

#include "infra/small_flat_map.h"
#include "infra/sync_rw_lock.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using bench_support::allocations;
using bench_support::barrier;
using bench_support::now_ns;
using bench_support::thread_allocations;

constexpr int iterations = 200000;
constexpr int runs = 7;
constexpr int threads = 4;
constexpr int thread_runs = 3;

// Nanoseconds per call of body on this thread, the best of several runs.
template <typename Body>
double measure(Body body, int count = iterations) {
    return bench_support::best_ns_per_call(body, count, runs);
}

// Wall-clock nanoseconds per call while `threads` threads each call body
// `count` times at once, the best of several runs.
template <typename Body>
double measure_together(Body body, int count) {
    double best = 1e300;
    for (int run = 0; run < thread_runs; ++run) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                ready.fetch_add(1);
                while (!go.load())
                    std::this_thread::yield();
                for (int i = 0; i < count; ++i) {
                    body();
                    barrier();
                }
            });
        }
        while (ready.load() != threads)
            std::this_thread::yield();
        const double start = now_ns();
        go.store(true);
        for (std::thread& worker : workers)
            worker.join();
        best = std::min(best, (now_ns() - start) / count);
    }
    return best;
}

// Heap allocations per call of body over `count` calls, after a warm-up.
template <typename Body>
double allocations_per_call(Body body, int count = iterations) {
    for (int i = 0; i < 1000; ++i)
        body();
    const std::size_t before = allocations();
    for (int i = 0; i < count; ++i)
        body();
    return static_cast<double>(allocations() - before) / count;
}

// Heap allocations per call while `threads` threads each call body `count`
// times at once, counting only the calls themselves.
template <typename Body>
double allocations_per_call_together(Body body, int count) {
    std::atomic<std::size_t> total{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                body();
            const std::size_t before = thread_allocations();
            for (int i = 0; i < count; ++i)
                body();
            total.fetch_add(thread_allocations() - before);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    return static_cast<double>(total.load()) / (static_cast<double>(count) * threads);
}

void report(const char* name, double measured, const char* goal, bool met) {
    std::printf("%s | %.2f | %s | %s\n", name, measured, goal, met ? "yes" : "no");
}

void report_plain(const char* name, double measured) {
    std::printf("%s | %.2f | - | -\n", name, measured);
}

struct figures {
    double own;
    double srw;
    double std_shared;
};

void print_figures(const char* what, const figures& f) {
    std::printf("# %s: CSyncRWLock %.1f ns, SRWLOCK %.1f ns, std::shared_mutex %.1f ns\n", what,
                f.own, f.srw, f.std_shared);
}

// The locks under comparison, each as a shared and an exclusive pair.
struct locks {
    CSyncRWLock own;
    SRWLOCK srw = SRWLOCK_INIT;
    std::shared_mutex std_shared;

    void own_shared() {
        own.LockRead(0);
        own.UnlockRead(0);
    }
    void own_exclusive() {
        own.LockWrite(0);
        own.UnlockWrite(0);
    }
    void srw_shared() {
        ::AcquireSRWLockShared(&srw);
        ::ReleaseSRWLockShared(&srw);
    }
    void srw_exclusive() {
        ::AcquireSRWLockExclusive(&srw);
        ::ReleaseSRWLockExclusive(&srw);
    }
    void std_shared_pair() {
        std_shared.lock_shared();
        std_shared.unlock_shared();
    }
    void std_exclusive_pair() {
        std_shared.lock();
        std_shared.unlock();
    }
};

// The reader table's work for one shared hold and its release, as the lock
// does it inside its critical section.
struct node_table {
    std::map<std::uint32_t, std::int32_t> readers;

    void add_other(std::uint32_t id) { readers.emplace(id, 1); }

    void hold(std::uint32_t id) {
        if (readers.find(id) == readers.end())
            readers.emplace(id, 1);
        const auto entry = readers.find(id);
        if (entry->second > 1)
            --entry->second;
        else
            readers.erase(entry);
    }
};

struct flat_table {
    infra::small_flat_map<std::uint32_t, std::int32_t, CSyncRWLock::reader_inline_capacity> readers;

    void add_other(std::uint32_t id) { readers.insert(id, 1); }

    void hold(std::uint32_t id) {
        if (readers.find(id) == nullptr) {
            readers.reserve(readers.size() + 1);
            readers.insert_within_capacity(id, 1);
        }
        std::int32_t* const holds = readers.find(id);
        if (*holds > 1)
            --*holds;
        else
            readers.erase(id);
    }
};

template <typename Table>
double table_hold_ns(int others) {
    Table table;
    for (int i = 0; i < others; ++i)
        table.add_other(static_cast<std::uint32_t>(100 * (i + 1)));
    // Between the others, so that a sorted insertion has entries to shift.
    return measure([&] { table.hold(250); });
}

template <typename Table>
double table_allocations(int others) {
    Table table;
    for (int i = 0; i < others; ++i)
        table.add_other(static_cast<std::uint32_t>(100 * (i + 1)));
    return allocations_per_call([&] { table.hold(250); });
}

void compare(const char* pair, const char* setting, const figures& f, bool with_goal) {
    char name[160];
    std::snprintf(name, sizeof name, "%s pair, %s: CSyncRWLock / SRWLOCK", pair, setting);
    if (with_goal)
        report(name, f.own / f.srw, "<= 4", f.own / f.srw <= 4.0);
    else
        report_plain(name, f.own / f.srw);
    std::snprintf(name, sizeof name, "%s pair, %s: CSyncRWLock / std::shared_mutex", pair, setting);
    report_plain(name, f.own / f.std_shared);
}

} // namespace

int main() {
    locks l;

    const figures shared_alone{measure([&] { l.own_shared(); }), measure([&] { l.srw_shared(); }),
                               measure([&] { l.std_shared_pair(); })};
    const figures exclusive_alone{measure([&] { l.own_exclusive(); }),
                                  measure([&] { l.srw_exclusive(); }),
                                  measure([&] { l.std_exclusive_pair(); })};
    // Shared holds by 4 threads at once contend only for the lock's own word
    // (or critical section); exclusive ones hand the lock over each time,
    // which for CSyncRWLock means a semaphore wait in the kernel: fewer
    // iterations.
    const int shared_count = iterations / 4;
    const int exclusive_count = iterations / 40;
    const figures shared_together{measure_together([&] { l.own_shared(); }, shared_count),
                                  measure_together([&] { l.srw_shared(); }, shared_count),
                                  measure_together([&] { l.std_shared_pair(); }, shared_count)};
    const figures exclusive_together{
        measure_together([&] { l.own_exclusive(); }, exclusive_count),
        measure_together([&] { l.srw_exclusive(); }, exclusive_count),
        measure_together([&] { l.std_exclusive_pair(); }, exclusive_count)};

    print_figures("shared pair, uncontended", shared_alone);
    print_figures("shared pair, 4 threads (wall time per pair per thread)", shared_together);
    print_figures("exclusive pair, uncontended", exclusive_alone);
    print_figures("exclusive pair, 4 threads (wall time per pair per thread)", exclusive_together);

    const double node_alone = table_hold_ns<node_table>(0);
    const double flat_alone = table_hold_ns<flat_table>(0);
    const double node_beside = table_hold_ns<node_table>(threads);
    const double flat_beside = table_hold_ns<flat_table>(threads);
    std::printf("# reader table hold, alone: std::map %.1f ns, small_flat_map %.1f ns\n",
                node_alone, flat_alone);
    std::printf("# reader table hold, beside 4 readers: std::map %.1f ns, small_flat_map %.1f ns\n",
                node_beside, flat_beside);

    const double own_allocations = allocations_per_call([&] { l.own_shared(); });
    const double own_write_allocations = allocations_per_call([&] { l.own_exclusive(); });
    const double together_allocations =
        allocations_per_call_together([&] { l.own_shared(); }, shared_count);

    compare("shared", "uncontended", shared_alone, true);
    compare("shared", "4 threads", shared_together, false);
    compare("exclusive", "uncontended", exclusive_alone, false);
    compare("exclusive", "4 threads", exclusive_together, false);
    report("reader table hold, alone: std::map / small_flat_map", node_alone / flat_alone, ">= 1",
           node_alone >= flat_alone);
    report("reader table hold, beside 4 readers: std::map / small_flat_map",
           node_beside / flat_beside, ">= 1", node_beside >= flat_beside);
    report("allocations per shared hold, CSyncRWLock uncontended", own_allocations, "0",
           own_allocations == 0.0);
    report("allocations per shared hold, CSyncRWLock 4 threads", together_allocations, "0",
           together_allocations == 0.0);
    report("allocations per exclusive hold, CSyncRWLock uncontended", own_write_allocations, "0",
           own_write_allocations == 0.0);
    report_plain("allocations per shared hold, std::map reader table",
                 table_allocations<node_table>(0));
    report("allocations per shared hold, small_flat_map reader table",
           table_allocations<flat_table>(0), "0", table_allocations<flat_table>(0) == 0.0);
    return 0;
}
