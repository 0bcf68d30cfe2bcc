/*
 * Tests a reader-writer lock that prefers writers, by running its calls on chosen threads and
 * comparing its diagnostic snapshot with the counts each step must leave. A test starts a call
 * that will block on an actor, polls the snapshot until the lock counts that thread as waiting,
 * and only then takes the next step, so the order of events does not hang on timing. Two tests
 * also stretch the gap between being counted and reaching the gate, by redirecting an imported
 * wait function. The last ones cover explicit thread identifiers, failed allocations and misuse
 * that ends the process.
 */
#include "infra/sync_rw_lock.h"

#include "actor.h"
#include "support/allocation_hook.h"
#include "support/import_patch.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <new>
#include <ostream>
#include <stdexcept>
#include <vector>

using proxy_korvex::CSyncRWLock;
using proxy_korvex::ISyncRWLock;
using snapshot = CSyncRWLock::snapshot;

namespace proxy_korvex {

// Found by argument-dependent lookup, so it must live beside the type.
static void PrintTo(const snapshot& s, std::ostream* out) {
    *out << "{waiting_readers " << s.waiting_readers << ", waiting_writers " << s.waiting_writers
         << ", active_readers " << s.active_readers << ", writer_active " << s.writer_active
         << ", writer_thread " << s.writer_thread << ", writer_shared_holds "
         << s.writer_shared_holds << ", writer_exclusive_holds " << s.writer_exclusive_holds
         << ", reader_entries " << s.reader_entries << "}";
}

} // namespace proxy_korvex

namespace {

using pk_test::actor;
using pk_test::allocation_failure;
using pk_test::allocation_failure_pending;
using pk_test::wait_until;

// Holds one chosen thread at its next call of WaitForSingleObject made
// through this program's imports, until resume(). In a lock call that is the
// point after the thread has left the internal critical section, counted as
// waiting, and before it waits on a gate: the window that a hand-over can
// fall into. The thread arms the pause itself, right before its lock call,
// so that no other wait of its own is held.
class pause_before_gate {
public:
    pause_before_gate() = default;
    // An early exit from a test must still release the held thread: the actors, declared before
    // the pause, are destroyed after it and join their threads.
    ~pause_before_gate() { resume(); }
    pause_before_gate(const pause_before_gate&) = delete;
    pause_before_gate& operator=(const pause_before_gate&) = delete;

    // On the thread to hold.
    void arm_this_thread() noexcept { armed_thread_ = ::GetCurrentThreadId(); }
    // Returns once the armed thread is held.
    void wait_until_held() const noexcept { held_.wait(); }
    // The event is manual-reset, so it stays set: resuming twice, as a test and then the
    // destructor do, changes nothing.
    void resume() noexcept { resume_.set(); }

private:
    using wait_fn = DWORD(WINAPI*)(HANDLE, DWORD);

    // GetModuleHandleW(nullptr) names the executable itself, so only calls made from that module
    // go through the slot found here.
    static void** wait_slot() {
        void** const slot = pk_test::find_import_slot(::GetModuleHandleW(nullptr), "kernel32.dll",
                                                      "WaitForSingleObject");
        if (slot == nullptr)
            throw std::runtime_error("the program does not import WaitForSingleObject");
        return slot;
    }

    // Publishes this object to the replacement before the slot points at it.
    void** publish() {
        void** const slot = wait_slot();
        // The slot still holds the original function at this point. Read after the patch, it would
        // yield intercept, which would then call itself without end.
        real_ = reinterpret_cast<wait_fn>(pk_test::unaligned<void*>(slot));
        current_ = this;
        return slot;
    }

    // Touches the object only before the thread is let go: the object may
    // be gone once resume() has been called.
    static DWORD WINAPI intercept(HANDLE handle, DWORD timeout) {
        pause_before_gate* const self = current_;
        DWORD me = ::GetCurrentThreadId();
        // Compares and clears in one step: with 4242 armed, thread 4242 stores 0 and stops here,
        // while another thread fails the comparison and passes. A failed exchange overwrites me,
        // which is not used afterwards.
        if (self->armed_thread_.compare_exchange_strong(me, 0)) {
            self->held_.set();
            // event::wait calls WaitForSingleObject too and so can come back into intercept; the
            // identifier has to be cleared by then, or the thread would be caught a second time.
            self->resume_.wait(); // disarmed: passes straight through
        }
        return real_.load()(handle, timeout);
    }

    // Static because intercept must have the plain signature of the function it replaces and
    // receives no object pointer. At most one pause can therefore be in use at a time.
    static inline std::atomic<pause_before_gate*> current_{nullptr};
    static inline std::atomic<wait_fn> real_{nullptr};
    // Zero means disarmed; no thread of this program has that identifier.
    std::atomic<DWORD> armed_thread_{0};
    pk_test::event held_;
    pk_test::event resume_;
    // Last: patched once everything above exists, restored first.
    pk_test::import_patch patch_{publish(), reinterpret_cast<void*>(&intercept)};
};

// The state of a lock that nobody holds or waits for. Each fixture test ends by comparing with it,
// so a hold or waiter left behind shows up.
constexpr snapshot free_lock{};
// Up to this many readers are recorded without heap memory; the memory tests fill these places to
// make the next new reader allocate.
constexpr std::size_t inline_readers = proxy_korvex::CSyncRWLock::reader_inline_capacity;

// The lock is a member of the fixture, so it outlives the actors declared in a test body: their
// threads are joined before it is destroyed.
class SyncRWLock : public ::testing::Test {
protected:
    [[nodiscard]] snapshot state() const { return lock.diagnostics(); }

    template <typename Predicate>
    void wait_for(Predicate reached) {
        wait_until([&] { return reached(lock.diagnostics()); });
    }

    // Returns while the call may still be blocked in the lock, which is why operation is copied
    // into the closure. The identifier 0 stands for the calling thread, here the actor's.
    void on(actor& thread, void (proxy_korvex::CSyncRWLock::*operation)(std::uint32_t)) {
        thread.start([this, operation] { (lock.*operation)(0); });
    }

    // Runs the operation on the actor and waits for it to return.
    void run(actor& thread, void (proxy_korvex::CSyncRWLock::*operation)(std::uint32_t)) {
        on(thread, operation);
        thread.wait();
    }

    // Fields not named here keep their free_lock values, so a comparison with the result also
    // demands that no writer waits and no reader is active.
    [[nodiscard]] static snapshot owned_exclusive_by(std::uint32_t thread,
                                                     std::int32_t waiting_readers = 0) {
        return {.waiting_readers = waiting_readers,
                .writer_active = 1,
                .writer_thread = thread,
                .writer_exclusive_holds = 1};
    }

    proxy_korvex::CSyncRWLock lock;
};

// Recursion and the exclusive owner's holds

TEST_F(SyncRWLock, ReaderTakesItAgainAtOnceWhileAWriterWaits) {
    lock.LockRead(0);
    actor writer;
    on(writer, &proxy_korvex::CSyncRWLock::LockWrite);
    // The writer must be queued before the second LockRead; without it the test would not show
    // that a recursive reader passes a waiting writer.
    wait_for([](const snapshot& s) { return s.waiting_writers == 1; });

    // Waiting here would be a deadlock: the writer waits for this thread's first hold, and this
    // thread would wait for the writer.
    lock.LockRead(0);
    EXPECT_EQ(lock.shared_holds(0), 2);
    lock.UnlockRead(0);
    // Holds and readers are counted apart: shared_holds went from 1 to 2 and back to 1, while
    // active_readers and reader_entries stay at 1 throughout.
    EXPECT_EQ(state(), (snapshot{.waiting_writers = 1, .active_readers = 1, .reader_entries = 1}));

    lock.UnlockRead(0);
    writer.wait();
    EXPECT_EQ(state(), owned_exclusive_by(writer.id()));
    run(writer, &proxy_korvex::CSyncRWLock::UnlockWrite);
    EXPECT_EQ(state(), free_lock);
}

TEST_F(SyncRWLock, ExclusiveOwnerKeepsItUntilEveryHoldOfBothKindsIsBack) {
    const std::uint32_t me = ::GetCurrentThreadId();
    lock.LockWrite(0);
    lock.LockWrite(0);
    lock.LockRead(0);
    lock.LockRead(0);
    actor reader;
    on(reader, &proxy_korvex::CSyncRWLock::LockRead);
    wait_for([](const snapshot& s) { return s.waiting_readers == 1; });

    // Both exclusive holds go back first. Ownership has to survive on the two shared holds alone,
    // with writer_active still 1 and the reader still waiting.
    lock.UnlockWrite(0);
    lock.UnlockWrite(0);
    EXPECT_EQ(state(), (snapshot{.waiting_readers = 1,
                                 .writer_active = 1,
                                 .writer_thread = me,
                                 .writer_shared_holds = 2}));
    lock.UnlockRead(0);
    EXPECT_EQ(state(), (snapshot{.waiting_readers = 1,
                                 .writer_active = 1,
                                 .writer_thread = me,
                                 .writer_shared_holds = 1}));

    // The last of four holds ends the ownership and lets the reader in. The reader gets an entry
    // of its own, and nothing is left for the former owner.
    lock.UnlockRead(0);
    reader.wait();
    EXPECT_EQ(state(), (snapshot{.active_readers = 1, .reader_entries = 1}));
    EXPECT_EQ(lock.shared_holds(reader.id()), 1);
    EXPECT_EQ(lock.shared_holds(0), 0);
    run(reader, &proxy_korvex::CSyncRWLock::UnlockRead);
    EXPECT_EQ(state(), free_lock);
}

// Writer preference and hand-over

TEST_F(SyncRWLock, NewReaderWaitsBehindAWaitingWriterThoughOthersRead) {
    lock.LockRead(0);
    actor writer;
    actor newcomer;
    on(writer, &proxy_korvex::CSyncRWLock::LockWrite);
    // The writer must be counted before the newcomer calls; with no writer waiting, the newcomer
    // would join the present reader at once.
    wait_for([](const snapshot& s) { return s.waiting_writers == 1; });
    on(newcomer, &proxy_korvex::CSyncRWLock::LockRead);
    wait_for([](const snapshot& s) { return s.waiting_readers == 1; });
    EXPECT_EQ(
        state(),
        (snapshot{
            .waiting_readers = 1, .waiting_writers = 1, .active_readers = 1, .reader_entries = 1}));

    // Both kinds wait now, and the release picks the writer: waiting_readers stays at 1 while the
    // writer owns the lock.
    lock.UnlockRead(0);
    writer.wait();
    EXPECT_EQ(state(), owned_exclusive_by(writer.id(), 1));

    run(writer, &proxy_korvex::CSyncRWLock::UnlockWrite);
    newcomer.wait();
    EXPECT_EQ(state(), (snapshot{.active_readers = 1, .reader_entries = 1}));
    EXPECT_EQ(lock.shared_holds(newcomer.id()), 1);
    run(newcomer, &proxy_korvex::CSyncRWLock::UnlockRead);
    EXPECT_EQ(state(), free_lock);
}

TEST_F(SyncRWLock, WaitingWriterGoesFirstThenAllWaitingReadersTogether) {
    lock.LockWrite(0);
    std::array<actor, 3> readers;
    for (actor& reader : readers)
        on(reader, &proxy_korvex::CSyncRWLock::LockRead);
    // The readers queue before the writer does, so first come, first served would favour them; the
    // writer must still go first.
    wait_for([](const snapshot& s) { return s.waiting_readers == 3; });
    actor writer;
    on(writer, &proxy_korvex::CSyncRWLock::LockWrite);
    wait_for([](const snapshot& s) { return s.waiting_writers == 1; });

    lock.UnlockWrite(0);
    writer.wait();
    EXPECT_EQ(state(), owned_exclusive_by(writer.id(), 3));

    run(writer, &proxy_korvex::CSyncRWLock::UnlockWrite);
    // The releasing thread has counted all three as owners before any of
    // them runs; they only record themselves.
    const snapshot handed = state();
    // reader_entries is left out of these checks, because it depends on how many of the woken
    // readers have recorded themselves by now: anything from 0 to 3.
    EXPECT_EQ(handed.active_readers, 3);
    EXPECT_EQ(handed.waiting_readers, 0);
    EXPECT_EQ(handed.writer_active, 0);
    for (actor& reader : readers)
        reader.wait();
    EXPECT_EQ(state(), (snapshot{.active_readers = 3, .reader_entries = 3}));

    for (actor& reader : readers)
        run(reader, &proxy_korvex::CSyncRWLock::UnlockRead);
    EXPECT_EQ(state(), free_lock);
}

TEST_F(SyncRWLock, LastReaderWakesExactlyOneOfTwoWaitingWriters) {
    lock.LockRead(0);
    actor first;
    actor second;
    on(first, &proxy_korvex::CSyncRWLock::LockWrite);
    on(second, &proxy_korvex::CSyncRWLock::LockWrite);
    wait_for([](const snapshot& s) { return s.waiting_writers == 2; });

    lock.UnlockRead(0);
    // Polls writer_thread and not writer_active: the release sets writer_active at once, but the
    // identifier is filled in only when the woken writer runs.
    wait_for([](const snapshot& s) { return s.writer_thread != 0; });
    const snapshot handed = state();
    EXPECT_EQ(handed.waiting_writers, 1);
    EXPECT_EQ(handed.writer_active, 1);
    // Which of the two writers passes the gate is not fixed, so the test takes the winner from the
    // snapshot and names the actors accordingly.
    ASSERT_TRUE(handed.writer_thread == first.id() || handed.writer_thread == second.id());
    actor& owner = handed.writer_thread == first.id() ? first : second;
    actor& other = handed.writer_thread == first.id() ? second : first;
    owner.wait();
    // A wait on the other actor would not return here, as its LockWrite stays blocked until the
    // owner unlocks.
    EXPECT_FALSE(other.done());

    run(owner, &proxy_korvex::CSyncRWLock::UnlockWrite);
    other.wait();
    EXPECT_EQ(state(), owned_exclusive_by(other.id()));
    run(other, &proxy_korvex::CSyncRWLock::UnlockWrite);
    EXPECT_EQ(state(), free_lock);
}

// The hand-over window. The thread giving the lock back counts the thread it
// wakes as an owner, but the gate is a counting semaphore: a thread that is
// counted as waiting and has left the critical section, yet not reached its
// wait, leaves the count on the gate for whoever waits there first. A
// newcomer that arrives after the hand-over can take it and go ahead of the
// woken thread, which then waits for the next hand-over. Exclusion holds
// throughout: the newcomer takes the woken thread's place in the counts.

TEST_F(SyncRWLock, NewReaderCanTakeTheHoldHandedToAWokenReaderWhileAWriterWaits) {
    actor woken;
    actor writer;
    actor newcomer;
    pause_before_gate pause;
    lock.LockWrite(0);
    woken.start([&] {
        pause.arm_this_thread();
        lock.LockRead(0);
    });
    pause.wait_until_held();
    EXPECT_EQ(state(), owned_exclusive_by(::GetCurrentThreadId(), 1));

    // The release moves the held reader from waiting_readers to active_readers and leaves one
    // count on the gate. reader_entries stays 0, since a woken reader records itself only after
    // its wait.
    lock.UnlockWrite(0);
    EXPECT_EQ(state(), (snapshot{.active_readers = 1}));
    // This writer has to wait although no reader has come through yet: the hand-over alone has
    // already put active_readers at 1.
    on(writer, &proxy_korvex::CSyncRWLock::LockWrite);
    wait_for([](const snapshot& s) { return s.waiting_writers == 1; });

    // Writer preference would make this reader wait; it gets in at once.
    run(newcomer, &proxy_korvex::CSyncRWLock::LockRead);
    // The newcomer used up the count left on the gate and is now the recorded reader; the waiting
    // reader in the snapshot below is woken, put back in the queue.
    EXPECT_EQ(lock.shared_holds(newcomer.id()), 1);
    EXPECT_EQ(
        state(),
        (snapshot{
            .waiting_readers = 1, .waiting_writers = 1, .active_readers = 1, .reader_entries = 1}));

    // Only now does woken reach the gate. Its count is gone, so it blocks there until another
    // release hands one out.
    pause.resume();
    run(newcomer, &proxy_korvex::CSyncRWLock::UnlockRead);
    writer.wait();
    EXPECT_EQ(state(), owned_exclusive_by(writer.id(), 1));
    EXPECT_FALSE(woken.done());

    // With one reader waiting and no writer queued, this release leaves a new count on the gate,
    // which woken finally takes.
    run(writer, &proxy_korvex::CSyncRWLock::UnlockWrite);
    woken.wait();
    EXPECT_EQ(state(), (snapshot{.active_readers = 1, .reader_entries = 1}));
    EXPECT_EQ(lock.shared_holds(woken.id()), 1);
    run(woken, &proxy_korvex::CSyncRWLock::UnlockRead);
    EXPECT_EQ(state(), free_lock);
}

TEST_F(SyncRWLock, NewWriterCanTakeTheLockHandedToAWokenWriter) {
    actor woken;
    actor newcomer;
    pause_before_gate pause;
    lock.LockWrite(0);
    woken.start([&] {
        pause.arm_this_thread();
        lock.LockWrite(0);
    });
    pause.wait_until_held();
    EXPECT_EQ(state().waiting_writers, 1);

    // Afterwards writer_active is 1 with writer_thread 0: the lock is handed over, but no thread
    // has entered itself as its owner.
    lock.UnlockWrite(0);
    EXPECT_EQ(state(), (snapshot{.writer_active = 1}));

    // The newcomer passes the gate on the count meant for woken and enters itself as owner.
    // waiting_writers, which the release had lowered to 0, goes back to 1 for the thread it
    // displaced.
    run(newcomer, &proxy_korvex::CSyncRWLock::LockWrite);
    snapshot stolen = owned_exclusive_by(newcomer.id());
    stolen.waiting_writers = 1;
    EXPECT_EQ(state(), stolen);

    pause.resume();
    // Holds whether or not woken has reached the gate by now, since its count is already spent.
    EXPECT_FALSE(woken.done());
    run(newcomer, &proxy_korvex::CSyncRWLock::UnlockWrite);
    woken.wait();
    EXPECT_EQ(state(), owned_exclusive_by(woken.id()));
    run(woken, &proxy_korvex::CSyncRWLock::UnlockWrite);
    EXPECT_EQ(state(), free_lock);
}

// Explicit thread identifiers: the calls act for the thread named, whichever
// thread makes them.

TEST_F(SyncRWLock, ExplicitThreadIdentifiersActForThatThread) {
    // The lock goes by the number it is given, so no thread needs to have this identifier.
    constexpr std::uint32_t id = 7;
    using operation = void (proxy_korvex::CSyncRWLock::*)(std::uint32_t);
    // on_actor chooses the thread that makes the call, the actor or the test's own; the identifier
    // passed is the same for both.
    struct step {
        bool on_actor;
        operation call;
    };
    // take leads from a free lock to held, and give_back must lead to a free lock again. The cases
    // share one lock, so each relies on the one before having returned every hold.
    struct Case {
        const char* name;
        std::vector<step> take;
        snapshot held;
        std::vector<step> give_back;
    };
    const Case cases[] = {
        {.name = "shared here, given back there",
         .take = {{false, &proxy_korvex::CSyncRWLock::LockRead}},
         .held = {.active_readers = 1, .reader_entries = 1},
         .give_back = {{true, &proxy_korvex::CSyncRWLock::UnlockRead}}},
        {.name = "shared from two threads is one reader with two holds",
         .take = {{false, &proxy_korvex::CSyncRWLock::LockRead},
                  {true, &proxy_korvex::CSyncRWLock::LockRead}},
         .held = {.active_readers = 1, .reader_entries = 1},
         .give_back = {{true, &proxy_korvex::CSyncRWLock::UnlockRead},
                       {false, &proxy_korvex::CSyncRWLock::UnlockRead}}},
        {.name = "exclusive there, given back here",
         .take = {{true, &proxy_korvex::CSyncRWLock::LockWrite}},
         .held = {.writer_active = 1, .writer_thread = id, .writer_exclusive_holds = 1},
         .give_back = {{false, &proxy_korvex::CSyncRWLock::UnlockWrite}}},
        {.name = "the owner's shared hold taken from another thread",
         .take = {{false, &proxy_korvex::CSyncRWLock::LockWrite},
                  {true, &proxy_korvex::CSyncRWLock::LockRead}},
         .held = {.writer_active = 1,
                  .writer_thread = id,
                  .writer_shared_holds = 1,
                  .writer_exclusive_holds = 1},
         .give_back = {{true, &proxy_korvex::CSyncRWLock::UnlockWrite},
                       {false, &proxy_korvex::CSyncRWLock::UnlockRead}}},
    };
    actor other;
    const auto perform = [&](const std::vector<step>& steps) {
        for (const step& s : steps) {
            if (!s.on_actor) {
                (lock.*s.call)(id);
                continue;
            }
            // The wait that follows finishes this step before the next begins, which is also why
            // the closure may capture s by reference.
            other.start([&] { (lock.*s.call)(id); });
            other.wait();
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        perform(c.take);
        EXPECT_EQ(state(), c.held);
        // Identifier 0 means the test's own thread, which must hold nothing even where it made the
        // calls itself.
        EXPECT_EQ(lock.shared_holds(0), 0);
        perform(c.give_back);
        EXPECT_EQ(state(), free_lock);
    }
}

// Running out of memory

TEST_F(SyncRWLock, NewReaderThatCannotBeRecordedHoldsNothingAndLeavesItUsable) {
    // One thread fills all the inline places under different identifiers, so that the next new
    // reader needs heap memory.
    for (std::uint32_t id = 1; id <= inline_readers; ++id)
        lock.LockRead(id);
    const snapshot before = state();
    {
        const allocation_failure fail(1);
        lock.LockRead(1); // a recursive hold needs no room
        EXPECT_TRUE(allocation_failure_pending());
        // The failure, still armed after the recursive hold, strikes here, where recording reader
        // 100 needs more room.
        EXPECT_THROW(lock.LockRead(100), std::bad_alloc);
    }
    // Returns the second hold of reader 1. The comparison then shows that the failed call left
    // neither a count nor an entry.
    lock.UnlockRead(1);
    EXPECT_EQ(state(), before);
    EXPECT_EQ(lock.shared_holds(100), 0);

    lock.LockRead(100);
    EXPECT_EQ(lock.shared_holds(100), 1);
    lock.UnlockRead(100);
    for (std::uint32_t id = 1; id <= inline_readers; ++id)
        lock.UnlockRead(id);
    // A writer gets in only once active_readers is back to 0; a reader counted by mistake would
    // block this call for good.
    lock.LockWrite(0);
    lock.UnlockWrite(0);
    EXPECT_EQ(state(), free_lock);
}

TEST_F(SyncRWLock, WaitingReaderThatCannotReserveItsPlaceIsNotCounted) {
    lock.LockWrite(0);
    // As many waiting readers as there are inline places, so reserving a place for one more has to
    // allocate.
    std::array<actor, inline_readers> readers;
    for (actor& reader : readers)
        on(reader, &proxy_korvex::CSyncRWLock::LockRead);
    wait_for([](const snapshot& s) { return s.waiting_readers == inline_readers; });

    actor refused;
    // The failure is armed on the actor because it applies to the allocations of the thread that
    // arms it. The exception leaves the call there and comes out of refused.wait() here.
    refused.start([this] {
        const allocation_failure fail(1);
        lock.LockRead(0);
    });
    EXPECT_THROW(refused.wait(), std::bad_alloc);
    // If the refused reader had stayed counted, the release below would admit one reader too many,
    // and active_readers would not come back to 0.
    EXPECT_EQ(state().waiting_readers, static_cast<std::int32_t>(inline_readers));

    lock.UnlockWrite(0);
    for (actor& reader : readers)
        reader.wait();
    EXPECT_EQ(state(),
              (snapshot{.active_readers = inline_readers, .reader_entries = inline_readers}));
    EXPECT_EQ(lock.shared_holds(refused.id()), 0);
    for (actor& reader : readers)
        run(reader, &proxy_korvex::CSyncRWLock::UnlockRead);
    EXPECT_EQ(state(), free_lock);
}

TEST_F(SyncRWLock, OnceWarmNoHoldAllocatesOnAnyPath) {
    constexpr std::size_t many = inline_readers + 2;
    // The warm-up: going two readers past the inline places forces the storage to grow, and it
    // must stay grown once all of them have left.
    for (std::uint32_t id = 1; id <= many; ++id)
        lock.LockRead(id);
    for (std::uint32_t id = 1; id <= many; ++id)
        lock.UnlockRead(id);

    {
        // One armed failure watches all the calls in this block: an allocation in any of them
        // would use it up, and the last check would fail.
        const allocation_failure fail(1);
        lock.LockRead(0);
        lock.UnlockRead(0);
        // This exclusive hold outlasts the block. The readers below queue behind it, and it is
        // given back only when all of them are counted.
        lock.LockWrite(0);
        lock.LockRead(0);
        lock.UnlockRead(0);
        EXPECT_TRUE(allocation_failure_pending());
    }

    // More readers than fit inline wait behind the writer and are let in
    // together; neither queueing nor recording allocates.
    std::array<actor, many> readers;
    // Each actor writes only its own element, and its wait() orders that write before the test
    // reads it, so plain bools are enough.
    std::array<bool, many> allocated{};
    for (std::size_t i = 0; i < many; ++i) {
        // i is copied because the loop moves on while the actor is still in its call.
        readers[i].start([this, &allocated, i] {
            const allocation_failure fail(1);
            lock.LockRead(0);
            // True would mean that the failure struck and the lock swallowed it; an exception that
            // escapes comes out of reader.wait() instead.
            allocated[i] = !allocation_failure_pending();
        });
    }
    wait_for([](const snapshot& s) { return s.waiting_readers == many; });
    lock.UnlockWrite(0);
    for (actor& reader : readers)
        reader.wait();
    EXPECT_EQ(state(), (snapshot{.active_readers = many, .reader_entries = many}));
    for (std::size_t i = 0; i < many; ++i)
        EXPECT_FALSE(allocated[i]) << "reader " << i;
    for (actor& reader : readers)
        run(reader, &proxy_korvex::CSyncRWLock::UnlockRead);
    EXPECT_EQ(state(), free_lock);
}

// Usage errors end the process

TEST(SyncRWLockDeathTest, UsageErrorsEndTheProcess) {
    // legal brings a fresh lock into the state the case needs by valid calls alone; misuse is the
    // single call that must end the process.
    struct Case {
        const char* name;
        void (*legal)(proxy_korvex::CSyncRWLock&);
        void (*misuse)(proxy_korvex::CSyncRWLock&);
    };
    const Case cases[] = {
        {"LockWrite while holding it shared", [](proxy_korvex::CSyncRWLock& l) { l.LockRead(0); },
         [](CSyncRWLock& l) { l.LockWrite(0); }},
        {"UnlockRead while free", [](CSyncRWLock&) {}, [](CSyncRWLock& l) { l.UnlockRead(0); }},
        {"UnlockRead by a thread without holds while shared", [](CSyncRWLock& l) { l.LockRead(1); },
         [](CSyncRWLock& l) { l.UnlockRead(2); }},
        {"UnlockRead by the exclusive owner without shared holds",
         [](CSyncRWLock& l) { l.LockWrite(1); }, [](CSyncRWLock& l) { l.UnlockRead(1); }},
        {"UnlockRead by another thread while exclusive",
         [](CSyncRWLock& l) {
             // The owner has a shared hold, so the misuse has to be caught by who calls and not by
             // the lack of shared holds.
             l.LockWrite(1);
             l.LockRead(1);
         },
         [](CSyncRWLock& l) { l.UnlockRead(2); }},
        {"UnlockWrite while free", [](CSyncRWLock&) {}, [](CSyncRWLock& l) { l.UnlockWrite(0); }},
        {"UnlockWrite while shared", [](CSyncRWLock& l) { l.LockRead(1); },
         [](CSyncRWLock& l) { l.UnlockWrite(1); }},
        {"UnlockWrite by another thread", [](CSyncRWLock& l) { l.LockWrite(1); },
         [](CSyncRWLock& l) { l.UnlockWrite(2); }},
        {"UnlockWrite by the owner with only shared holds left",
         [](CSyncRWLock& l) {
             // writer_exclusive_holds goes to 1 and back to 0, while the shared hold keeps thread
             // 1 the owner. The second UnlockWrite thus comes from the right thread but has no
             // exclusive hold to return.
             l.LockWrite(1);
             l.LockRead(1);
             l.UnlockWrite(1);
         },
         [](CSyncRWLock& l) { l.UnlockWrite(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Runs the set-up in this process first: if it ended the process by itself, the death
            // check below could not tell it from the misuse. Some cases also destroy the lock
            // while it is held, which must pass as well.
            CSyncRWLock lock;
            c.legal(lock); // the set-up alone is fine
        }
        // The block runs in a child process, so the test program survives and goes on to the next
        // case.
        EXPECT_DEATH(
            {
                CSyncRWLock lock;
                c.legal(lock);
                c.misuse(lock);
            },
            "");
    }
}

} // namespace
