// CSyncRWLock under many threads at once.
//
// Mixed holds: every thread takes the lock over and over in one of three
// ways, chosen by a seeded generator: recursive shared holds; exclusive
// holds, taken again recursively; and exclusive holds with shared holds of
// the owner on top, given back in a random order (an owner whose exclusive
// holds are all back but which still holds it shared keeps it exclusive).
// Under each hold the test checks, through atomics of its own and through
// diagnostics(), that no reader is inside while a writer is and that at
// most one writer is.
//
// Writer starvation: readers stream through the lock continuously, each
// taking it shared and then once more recursively. A writer that asks for
// the lock must get it after a bounded number of reader acquisitions: once
// diagnostics() shows it waiting, only the readers already inside may take
// the lock again (recursively), so at most two acquisitions per reader
// thread can come before the writer's.
//
// A watchdog dumps diagnostics() and fails the test instead of hanging.
// PK_RELIABILITY_SCALE multiplies the counts (50 for the run by hand).

#include "infra/sync_rw_lock.h"

#include "scale.h"
#include "support/watchdog.h"
#include "support/worker.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using pk_test::watchdog;
using pk_test::worker;

void print(std::FILE* out, const proxy_korvex::CSyncRWLock::snapshot& s) {
    std::fprintf(out,
                 "lock: waiting readers %d, waiting writers %d, active readers %d, writer active "
                 "%d, writer thread %u, writer's shared holds %d, writer's exclusive holds %d, "
                 "reader entries %zu\n",
                 s.waiting_readers, s.waiting_writers, s.active_readers, s.writer_active,
                 s.writer_thread, s.writer_shared_holds, s.writer_exclusive_holds,
                 s.reader_entries);
}

// Who is inside, as the holders themselves count it, and what went wrong.
struct occupancy {
    std::atomic<int> readers{0}; // threads holding shared
    std::atomic<int> writers{0}; // threads holding exclusive
    std::atomic<int> most_readers{0};
    std::atomic<std::uint64_t> violations{0};
    std::mutex mutex;
    std::string first_violation;

    void violated(const std::string& what) {
        if (violations.fetch_add(1) == 0) {
            const std::lock_guard hold(mutex);
            first_violation = what;
        }
    }

    void reader_in() {
        const int now = readers.fetch_add(1) + 1;
        int most = most_readers.load();
        while (now > most && !most_readers.compare_exchange_weak(most, now)) {
        }
        if (writers.load() != 0)
            violated("a reader is inside while a writer is");
    }
    void reader_out() { readers.fetch_sub(1); }

    void writer_in() {
        if (writers.fetch_add(1) != 0)
            violated("two writers are inside");
        if (readers.load() != 0)
            violated("a writer is inside while a reader is");
    }
    void writer_out() { writers.fetch_sub(1); }
};

// Counts of the run, for the figures.
struct hold_counts {
    std::atomic<std::uint64_t> shared{0};
    std::atomic<std::uint64_t> exclusive{0};
    std::atomic<std::uint64_t> owner_shared{0};
};

class LockStress : public ::testing::Test {
protected:
    void dump(std::FILE* out) {
        print(out, lock.diagnostics());
        std::fprintf(out,
                     "inside: readers %d, writers %d; holds: shared %llu, exclusive %llu, "
                     "owner's shared %llu; violations %llu\n",
                     inside.readers.load(), inside.writers.load(),
                     static_cast<unsigned long long>(holds.shared.load()),
                     static_cast<unsigned long long>(holds.exclusive.load()),
                     static_cast<unsigned long long>(holds.owner_shared.load()),
                     static_cast<unsigned long long>(inside.violations.load()));
    }

    // One to three shared holds, checked under each.
    void shared_holds(std::mt19937& random) {
        const int depth = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < depth; ++i) {
            lock.LockRead(0);
            ++holds.shared;
            if (i == 0)
                inside.reader_in();
            if (lock.shared_holds(0) != i + 1)
                inside.violated("the reader table lost count of a recursive hold");
            if (inside.writers.load() != 0)
                inside.violated("a reader is inside while a writer is");
            ::SwitchToThread();
        }
        inside.reader_out();
        for (int i = 0; i < depth; ++i)
            lock.UnlockRead(0);
    }

    // One or two exclusive holds and zero to two shared holds of the owner,
    // given back in a random order; the owner stays the only one inside
    // until its last hold of either kind is back.
    void exclusive_holds(std::mt19937& random, bool with_shared) {
        const int exclusive = 1 + static_cast<int>(random() % 2);
        const int shared = with_shared ? 1 + static_cast<int>(random() % 2) : 0;
        lock.LockWrite(0);
        inside.writer_in();
        for (int i = 1; i < exclusive; ++i)
            lock.LockWrite(0);
        for (int i = 0; i < shared; ++i)
            lock.LockRead(0);
        holds.exclusive += exclusive;
        holds.owner_shared += shared;
        expect_owned(exclusive, shared);

        std::vector<char> releases; // 1: UnlockWrite, 0: UnlockRead
        releases.insert(releases.end(), exclusive, 1);
        releases.insert(releases.end(), shared, 0);
        std::shuffle(releases.begin(), releases.end(), random);
        int exclusive_left = exclusive;
        int shared_left = shared;
        for (std::size_t i = 0; i < releases.size(); ++i) {
            if (i + 1 == releases.size())
                inside.writer_out();
            if (releases[i] != 0) {
                lock.UnlockWrite(0);
                --exclusive_left;
            } else {
                lock.UnlockRead(0);
                --shared_left;
            }
            if (i + 1 < releases.size())
                expect_owned(exclusive_left, shared_left);
        }
    }

    void expect_owned(int exclusive, int shared) {
        const proxy_korvex::CSyncRWLock::snapshot s = lock.diagnostics();
        if (s.writer_active != 1 || s.writer_thread != ::GetCurrentThreadId() ||
            s.active_readers != 0 || s.reader_entries != 0)
            inside.violated("the exclusive owner does not own the lock alone");
        if (s.writer_exclusive_holds != exclusive || s.writer_shared_holds != shared)
            inside.violated("the owner's hold counts are wrong");
        if (inside.readers.load() != 0)
            inside.violated("a reader is inside while a writer is");
        ::SwitchToThread();
    }

    proxy_korvex::CSyncRWLock lock;
    occupancy inside;
    hold_counts holds;
};

TEST_F(LockStress, MixedHoldsKeepReadersAndWritersApart) {
    constexpr std::uint32_t threads = 12;
    const std::uint32_t rounds = 5000 * pk_test::scale();
    watchdog dog("lock stress", [this](std::FILE* out) { dump(out); });

    HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(go, nullptr);
    std::vector<std::unique_ptr<worker>> workers;
    for (std::uint32_t t = 0; t < threads; ++t)
        workers.push_back(std::make_unique<worker>([this, t, rounds, go, &dog] {
            std::mt19937 random(77 + t);
            ::WaitForSingleObject(go, INFINITE);
            for (std::uint32_t i = 0; i < rounds; ++i) {
                const std::uint32_t roll = random() % 10;
                if (roll < 6)
                    shared_holds(random);
                else
                    exclusive_holds(random, roll >= 8);
                dog.progress();
            }
        }));
    ::SetEvent(go);
    for (std::uint32_t t = 0; t < threads; ++t) {
        dog.join(*workers[t], ("thread " + std::to_string(t)).c_str());
        EXPECT_EQ(workers[t]->error(), "");
    }
    ::CloseHandle(go);

    EXPECT_EQ(inside.violations.load(), 0u) << inside.first_violation;
    EXPECT_EQ(lock.diagnostics(), proxy_korvex::CSyncRWLock::snapshot{})
        << "the lock is not free at the end";
    std::printf("[ figures  ] %u threads: %llu shared holds, %llu exclusive holds, %llu shared "
                "holds of the owner, at most %d readers inside at once, %llu violations\n",
                threads, static_cast<unsigned long long>(holds.shared.load()),
                static_cast<unsigned long long>(holds.exclusive.load()),
                static_cast<unsigned long long>(holds.owner_shared.load()),
                inside.most_readers.load(),
                static_cast<unsigned long long>(inside.violations.load()));
}

TEST_F(LockStress, WriterGetsInWhileReadersStream) {
    constexpr std::uint32_t readers = 6;
    constexpr std::uint64_t bound = 2 * readers;
    const std::uint32_t rounds = 200 * pk_test::scale();
    std::atomic<std::uint64_t> acquisitions{0};
    std::atomic<bool> stop{false};
    std::uint64_t most_before_grant = 0;
    watchdog dog("writer starvation", [&](std::FILE* out) {
        dump(out);
        std::fprintf(out, "reader acquisitions %llu\n",
                     static_cast<unsigned long long>(acquisitions.load()));
    });

    std::vector<std::unique_ptr<worker>> streaming;
    for (std::uint32_t r = 0; r < readers; ++r)
        streaming.push_back(std::make_unique<worker>([&] {
            while (!stop.load()) {
                lock.LockRead(0);
                ++acquisitions;
                inside.reader_in();
                lock.LockRead(0);
                ++acquisitions;
                ::SwitchToThread();
                inside.reader_out();
                lock.UnlockRead(0);
                lock.UnlockRead(0);
            }
        }));

    for (std::uint32_t round = 0; round < rounds; ++round) {
        // The test thread's own shared hold makes sure the writer has to
        // wait, whatever the readers are doing at that moment.
        lock.LockRead(0);
        std::atomic<std::uint64_t> at_grant{0};
        worker writer([&] {
            lock.LockWrite(0);
            at_grant = acquisitions.load();
            inside.writer_in();
            inside.writer_out();
            lock.UnlockWrite(0);
        });
        while (lock.diagnostics().waiting_writers == 0)
            ::SwitchToThread();
        const std::uint64_t at_wait = acquisitions.load();
        lock.UnlockRead(0);
        dog.join(writer, "the writer");
        const std::uint64_t before_grant = at_grant.load() - at_wait;
        most_before_grant = std::max(most_before_grant, before_grant);
        EXPECT_LE(before_grant, bound) << "round " << round << ": the writer waited for "
                                       << before_grant << " new reader acquisitions";
        dog.progress();
    }
    stop = true;
    for (std::uint32_t r = 0; r < readers; ++r)
        dog.join(*streaming[r], "a streaming reader");

    EXPECT_EQ(inside.violations.load(), 0u) << inside.first_violation;
    EXPECT_EQ(lock.diagnostics(), proxy_korvex::CSyncRWLock::snapshot{});
    std::printf("[ figures  ] %u streaming readers, %u writer rounds: %llu reader acquisitions, "
                "at most %llu of them between a writer's wait and its grant (bound %llu)\n",
                readers, rounds, static_cast<unsigned long long>(acquisitions.load()),
                static_cast<unsigned long long>(most_before_grant),
                static_cast<unsigned long long>(bound));
}

} // namespace
