#pragma once

// CSyncRWLock: a recursive, writer-preferring reader/writer lock that knows
// its owners by thread.
//
// Any number of threads may hold it shared, or one thread exclusive. Every
// operation takes a thread identifier; 0 stands for the calling thread. A
// thread may take the lock again while it holds it, and the exclusive owner
// may also take it shared. Each hold is given back by the matching Unlock.
//
// What each operation does, by the state the lock is in when it is called
// ("error" ends the process through std::terminate: it is a bug in the
// caller, and no caller may go on believing it holds a lock it does not):
//
//   state                   LockRead          LockWrite         UnlockRead        UnlockWrite
//   free                    shared            exclusive         error             error
//   shared, caller reads    one more hold,    error: no         one hold          error
//                           at once (c)       upgrade           fewer (a)
//   shared, caller does not shared; waits (d) waits (d)         error             error
//                           if a writer waits
//   exclusive, caller owns  one more shared   one more          one shared hold   one exclusive
//                           hold              exclusive hold    fewer (b)         hold fewer (b)
//   exclusive, other owner  waits (d)         waits (d)         error             error
//
//   (a) The last hold of the last reader hands the lock to one waiting
//       writer, if any.
//   (b) The owner keeps the lock exclusive until it has given back every
//       hold of both kinds; it is never turned into a shared owner. Then the
//       lock goes to one waiting writer if there is one, else to all waiting
//       readers together, else it becomes free.
//   (c) Even while writers wait: a reader that already holds the lock must
//       not be made to wait for a writer that waits for it.
//   (d) The thread is counted as waiting and blocks on its gate until a
//       hand-over lets a thread through; which thread passes is not fixed
//       (see Hand-over).
//
// Writers are preferred in the counts: while a writer waits, a thread that
// does not hold the lock yet is counted as a waiting reader even though
// others hold it shared, and a hand-over goes to a waiting writer before
// waiting readers. Waiting threads block on semaphores, never spin.
//
// Hand-over. The thread that gives the lock back counts the threads it lets
// through as owners (writer active for one writer, active readers for all
// waiting readers) before it leaves the critical section, then raises the
// gate's count by that many. A thread that arrives after that finds the lock
// owned and goes by the table above. What is handed over is a count on the
// gate, not a named thread: each waiting thread leaves the critical section
// before it blocks on the gate, and one that has not reached the gate yet
// can be overtaken there by a thread that was counted after the hand-over.
// The later thread then owns the lock in the other's place, and the
// overtaken thread stays counted as waiting and passes at a later hand-over.
// So a thread that asked for a shared hold while a writer was waiting can
// get it ahead of that writer, and a writer can get the lock ahead of the
// writer it was handed to. What always holds: no thread holds the lock
// shared while another holds it exclusive, there is never more than one
// exclusive owner, and every thread counted as waiting is let through by a
// later hand-over once the holds ahead of it are given back.
//
// Failures: a semaphore that cannot be created makes the constructor throw
// std::system_error with the system's code; a wait on a semaphore that fails
// ends the process. LockRead may throw std::bad_alloc when the reader table
// must grow; the lock is then unchanged and still usable, and the caller
// holds nothing. A reader that has to wait reserves its place in the table
// before it waits, so it can always record itself once let in.
//
// Destroy the lock only when no thread holds it or waits for it. Neither
// copyable nor movable.

#include "infra/critical_section.h"
#include "infra/lock_annotations.h"
#include "infra/semaphore.h"
#include "infra/small_flat_map.h"
#include "infra/thread_annotations.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace proxy_korvex {

// A capability for clang's thread-safety analysis through this interface
// (the guards below take it), so that data can be PK_GUARDED_BY a lock. The
// implementation's overrides carry no annotation: their bodies are checked
// against the internal critical section instead.
class PK_CAPABILITY("rw_lock") ISyncRWLock {
public:
    virtual void LockRead(std::uint32_t thread_id) PK_ACQUIRE_SHARED() = 0;
    virtual void UnlockRead(std::uint32_t thread_id) PK_RELEASE_SHARED() = 0;
    virtual void LockWrite(std::uint32_t thread_id) PK_ACQUIRE() = 0;
    virtual void UnlockWrite(std::uint32_t thread_id) PK_RELEASE() = 0;

protected:
    ~ISyncRWLock() = default;
};

class PK_CAPABILITY("rw_lock") CSyncRWLock final : public ISyncRWLock {
public:
    // Readers recorded without touching the heap; more grow the table once,
    // and its storage is kept.
    static constexpr std::size_t reader_inline_capacity = 4;

    // The counters at one moment, read under the internal critical section.
    struct snapshot {
        std::int32_t waiting_readers = 0;
        std::int32_t waiting_writers = 0;
        std::int32_t active_readers = 0;
        std::int32_t writer_active = 0;
        std::uint32_t writer_thread = 0;
        std::int32_t writer_shared_holds = 0;
        std::int32_t writer_exclusive_holds = 0;
        std::size_t reader_entries = 0;

        friend bool operator==(const snapshot&, const snapshot&) = default;
    };

    CSyncRWLock();
    ~CSyncRWLock();
    CSyncRWLock(const CSyncRWLock&) = delete;
    CSyncRWLock& operator=(const CSyncRWLock&) = delete;

    // May throw std::bad_alloc (see above).
    void LockRead(std::uint32_t thread_id) override;
    void UnlockRead(std::uint32_t thread_id) noexcept override;
    void LockWrite(std::uint32_t thread_id) noexcept override;
    void UnlockWrite(std::uint32_t thread_id) noexcept override;

    // For tests and watchdogs; the answers may be stale when they arrive.
    [[nodiscard]] snapshot diagnostics() const;
    // The shared holds that `thread_id` (0: the caller) has recorded in the
    // reader table, 0 when none. For the caller itself the answer is exact:
    // only the caller changes its own entry. A thread with such holds must
    // not call LockWrite.
    [[nodiscard]] std::int32_t shared_holds(std::uint32_t thread_id) const;

private:
    // Which gate to open, and by how much, once the critical section is left.
    struct hand_over {
        infra::semaphore* gate = nullptr;
        std::int32_t count = 0;
        void operator()() const noexcept;
    };

    // What `id` holds, if anything: the sanitizer is told of a thread's
    // first hold and its last release (infra/lock_annotations.h), as the
    // calling thread's; the library takes holds for the caller alone
    // (identifier 0), so only tests of the lock pass another's.
    [[nodiscard]] std::optional<infra::lock_annotations::hold> held_by(std::uint32_t id) const
        PK_REQUIRES(section_);
    void released_by(std::optional<infra::lock_annotations::hold> before,
                     std::optional<infra::lock_annotations::hold> after) noexcept;
    // One unlock, shared or exclusive by `release`: the hold given back under
    // the critical section, the sanitizer told, the gate opened after it.
    using release_step = hand_over (CSyncRWLock::*)(std::uint32_t id);
    void unlock(std::uint32_t thread_id, release_step release) noexcept;

    bool take_shared(std::uint32_t id) PK_REQUIRES(section_);
    bool take_exclusive(std::uint32_t id) PK_REQUIRES(section_);
    void reserve_reader_place() PK_REQUIRES(section_);
    void record_writer(std::uint32_t id) PK_REQUIRES(section_);
    hand_over release_shared(std::uint32_t id) PK_REQUIRES(section_);
    hand_over release_exclusive(std::uint32_t id) PK_REQUIRES(section_);
    hand_over hand_on() PK_REQUIRES(section_);
    hand_over admit_writer() PK_REQUIRES(section_);

    mutable winapi::critical_section section_;
    infra::semaphore reader_gate_;
    infra::semaphore writer_gate_;
    std::int32_t waiting_readers_ PK_GUARDED_BY(section_) = 0;
    std::int32_t waiting_writers_ PK_GUARDED_BY(section_) = 0;
    std::int32_t active_readers_ PK_GUARDED_BY(section_) = 0;
    std::int32_t writer_active_ PK_GUARDED_BY(section_) = 0;
    std::uint32_t writer_thread_ PK_GUARDED_BY(section_) = 0;
    std::int32_t writer_shared_holds_ PK_GUARDED_BY(section_) = 0;
    std::int32_t writer_exclusive_holds_ PK_GUARDED_BY(section_) = 0;
    // Thread identifier to its number of shared holds. Its capacity always
    // covers every active and waiting reader, so that a reader let in
    // through the gate records itself without allocating.
    infra::small_flat_map<std::uint32_t, std::int32_t, reader_inline_capacity>
        readers_ PK_GUARDED_BY(section_);
};

namespace infra {

// Scoped holds for the calling thread (thread identifier 0): give the hold
// back on the thread that took it. [[nodiscard]], so that a temporary
// (`read_guard{lock};`), which would give the hold back at once, does not
// build.
class [[nodiscard]] PK_SCOPED_CAPABILITY read_guard {
public:
    [[nodiscard]] explicit read_guard(ISyncRWLock& lock) PK_ACQUIRE_SHARED(lock) : lock_(lock) {
        lock_.LockRead(0);
    }
    ~read_guard() PK_RELEASE() { lock_.UnlockRead(0); }
    read_guard(const read_guard&) = delete;
    read_guard& operator=(const read_guard&) = delete;
    read_guard(read_guard&&) = delete;
    read_guard& operator=(read_guard&&) = delete;

private:
    ISyncRWLock& lock_;
};

class [[nodiscard]] PK_SCOPED_CAPABILITY write_guard {
public:
    [[nodiscard]] explicit write_guard(ISyncRWLock& lock) PK_ACQUIRE(lock) : lock_(lock) {
        lock_.LockWrite(0);
    }
    ~write_guard() PK_RELEASE() { lock_.UnlockWrite(0); }
    write_guard(const write_guard&) = delete;
    write_guard& operator=(const write_guard&) = delete;
    write_guard(write_guard&&) = delete;
    write_guard& operator=(write_guard&&) = delete;

private:
    ISyncRWLock& lock_;
};

} // namespace infra

} // namespace proxy_korvex
