// What CSyncRWLock costs, measured in one run:
//   - a shared hold and its release, and an exclusive hold and its release,
//     against SRWLOCK and std::shared_mutex: on one thread (uncontended), and
//     with 4 threads taking the same lock at once;
//   - the reader table's work for one shared hold (look-up, insertion,
//     look-up, removal), with the node-based std::map against the kept
//     small_flat_map, alone and beside 4 other readers;
//   - heap allocations per hold, through a replaced operator new.
//
// Every ratio is the median of paired samples, a goal decided on its 95%
// interval: met, missed or inconclusive (paired.h).
//
// Each result is a line "name | measured ratio | goal | met", with "-" as
// goal and met for a result without a goal; lines starting with '#' give the
// absolute figures.

#include "bench_timing.h"
#include "paired.h"
#include "support/allocation_hook.h"

#include "infra/small_flat_map.h"
#include "infra/sync_rw_lock.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench_support::barrier;
using bench_support::now_ns;
using pk_test::allocations;
using pk_test::thread_allocations;

constexpr int iterations = 20000;
constexpr int threads = 4;
// Information only: samples of 4 threads at once take long, above all the
// exclusive ones, so fewer pairs.
constexpr int thread_pairs = 11;

// A sampler: nanoseconds per call of body on this thread, one run.
template <typename Body>
auto alone(Body body, int count = iterations) {
    return bench_support::per_call(body, count);
}

// Wall-clock nanoseconds per call while `threads` threads each call body
// `count` times at once.
template <typename Body>
double together_ns(Body& body, int count) {
    const double elapsed = bench_support::together_ns(threads, [&](int) {
        for (int i = 0; i < count; ++i) {
            body();
            barrier();
        }
    });
    return elapsed / count;
}

// A sampler of together_ns.
template <typename Body>
auto together(Body body, int count) {
    return [body, count]() mutable { return together_ns(body, count); };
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
    (void)bench_support::together_ns(threads, [&](int) {
        for (int i = 0; i < 1000; ++i)
            body();
        const std::size_t before = thread_allocations();
        for (int i = 0; i < count; ++i)
            body();
        total.fetch_add(thread_allocations() - before);
    });
    return static_cast<double>(total.load()) / (static_cast<double>(count) * threads);
}

// An allocation count's row, goal 0: exact, decided by the count.
void report_count(const char* name, double measured) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", measured);
    bench_support::count_row(name, text, measured);
}

void report_plain(const char* name, double measured) {
    std::printf("%s | %.2f | - | -\n", name, measured);
}

// The locks under comparison, each as a shared and an exclusive pair.
struct locks {
    proxy_korvex::CSyncRWLock own;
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
    proxy_korvex::infra::small_flat_map<std::uint32_t, std::int32_t,
                                        proxy_korvex::CSyncRWLock::reader_inline_capacity>
        readers;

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

// Gives a table `others` readers besides the one that holds.
template <typename Table>
void add_others(Table& table, int others) {
    for (int i = 0; i < others; ++i)
        table.add_other(static_cast<std::uint32_t>(100 * (i + 1)));
}

template <typename Table>
double table_allocations(int others) {
    Table table;
    add_others(table, others);
    // Between the others, so that a sorted insertion has entries to shift.
    return allocations_per_call([&] { table.hold(250); });
}

// CSyncRWLock against SRWLOCK and std::shared_mutex for one kind of pair at
// one setting, each comparison its own series of pairs.
template <typename Own, typename Srw, typename Std>
void compare(const std::string& pair, const std::string& setting, Own own, Srw srw, Std std_lock,
             int pairs, const bench_support::goal& against_srw) {
    const bench_support::paired_ratio vs_srw = bench_support::measure_pairs(own, srw, pairs);
    const bench_support::paired_ratio vs_std = bench_support::measure_pairs(own, std_lock, pairs);
    const std::string what = pair + " pair, " + setting;
    bench_support::detail(what, vs_srw, "CSyncRWLock", "SRWLOCK");
    bench_support::detail(what, vs_std, "CSyncRWLock", "std::shared_mutex");
    bench_support::ratio_row(what + ": CSyncRWLock / SRWLOCK", vs_srw, against_srw);
    bench_support::ratio_row(what + ": CSyncRWLock / std::shared_mutex", vs_std,
                             bench_support::no_goal());
}

template <typename Node, typename Flat>
void compare_tables(const std::string& setting, int others) {
    Node node;
    Flat flat;
    add_others(node, others);
    add_others(flat, others);
    const bench_support::paired_ratio result = bench_support::measure_pairs(
        alone([&] { node.hold(250); }), alone([&] { flat.hold(250); }));
    bench_support::detail("reader table hold, " + setting, result, "std::map", "small_flat_map");
    bench_support::ratio_row("reader table hold, " + setting + ": std::map / small_flat_map",
                             result, bench_support::at_least(1.0));
}

} // namespace

int main() {
    locks l;
    const bench_support::goal none = bench_support::no_goal();
    compare("shared", "uncontended", alone([&] { l.own_shared(); }), alone([&] { l.srw_shared(); }),
            alone([&] { l.std_shared_pair(); }), bench_support::least_pairs,
            bench_support::at_most(4.0));
    compare("exclusive", "uncontended", alone([&] { l.own_exclusive(); }),
            alone([&] { l.srw_exclusive(); }), alone([&] { l.std_exclusive_pair(); }),
            bench_support::least_pairs, none);
    // Shared holds by 4 threads at once contend only for the lock's own word
    // (or critical section); exclusive ones hand the lock over each time,
    // which for CSyncRWLock means a semaphore wait in the kernel: fewer
    // iterations.
    const int shared_count = iterations / 4;
    const int exclusive_count = iterations / 40;
    compare("shared", "4 threads", together([&] { l.own_shared(); }, shared_count),
            together([&] { l.srw_shared(); }, shared_count),
            together([&] { l.std_shared_pair(); }, shared_count), thread_pairs, none);
    compare("exclusive", "4 threads", together([&] { l.own_exclusive(); }, exclusive_count),
            together([&] { l.srw_exclusive(); }, exclusive_count),
            together([&] { l.std_exclusive_pair(); }, exclusive_count), thread_pairs, none);

    compare_tables<node_table, flat_table>("alone", 0);
    compare_tables<node_table, flat_table>("beside 4 readers", threads);

    const double own_allocations = allocations_per_call([&] { l.own_shared(); });
    const double own_write_allocations = allocations_per_call([&] { l.own_exclusive(); });
    const double together_allocations =
        allocations_per_call_together([&] { l.own_shared(); }, shared_count);
    report_count("allocations per shared hold, CSyncRWLock uncontended", own_allocations);
    report_count("allocations per shared hold, CSyncRWLock 4 threads", together_allocations);
    report_count("allocations per exclusive hold, CSyncRWLock uncontended", own_write_allocations);
    report_plain("allocations per shared hold, std::map reader table",
                 table_allocations<node_table>(0));
    report_count("allocations per shared hold, small_flat_map reader table",
                 table_allocations<flat_table>(0));
    return 0;
}
