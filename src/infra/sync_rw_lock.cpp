#include "infra/sync_rw_lock.h"

#include "infra/this_thread.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace proxy_korvex {

namespace {

[[nodiscard]] std::uint32_t resolve(std::uint32_t thread_id) noexcept {
    return thread_id != 0 ? thread_id : infra::this_thread_id();
}

// The thread that opened the gate has already counted one owner for each
// thread it let through, and this thread passed on one of those counts. A
// wait that ends any other way ends the process (infra::semaphore).
void pass(infra::semaphore& gate) noexcept {
    gate.acquire();
}

// A caller's bug: it gives back a hold it does not have, or asks to turn a
// shared hold into an exclusive one (which would wait for itself forever).
[[noreturn]] void usage_error() noexcept {
    std::terminate();
}

} // namespace

void CSyncRWLock::hand_over::operator()() const noexcept {
    if (count == 0)
        return;
    // Those let through are already counted as owners; if they cannot be
    // woken they would wait forever while the lock counts them, so a failure
    // ends the process (infra::semaphore).
    gate->release(count);
}

using infra::lock_annotations::hold;

CSyncRWLock::CSyncRWLock() {
    infra::lock_annotations::created(this);
}

CSyncRWLock::~CSyncRWLock() {
    infra::lock_annotations::destroyed(this);
}

void CSyncRWLock::LockRead(std::uint32_t thread_id) {
    const std::uint32_t id = resolve(thread_id);
    bool first = false;
    bool taken = false;
    {
        const winapi::critical_section::guard guard(section_);
        first = infra::lock_annotations::enabled && !held_by(id);
        taken = take_shared(id);
        if (!taken) {
            reserve_reader_place();
            ++waiting_readers_;
        }
    }
    if (first)
        infra::lock_annotations::acquiring(this, hold::shared);
    if (!taken) {
        pass(reader_gate_);
        const winapi::critical_section::guard guard(section_);
        // The opener raised active readers for the count we passed on; only
        // the entry is left.
        readers_.insert_within_capacity(id, 1);
    }
    if (first)
        infra::lock_annotations::acquired(this, hold::shared);
}

void CSyncRWLock::UnlockRead(std::uint32_t thread_id) noexcept {
    unlock(thread_id, &CSyncRWLock::release_shared);
}

void CSyncRWLock::unlock(std::uint32_t thread_id, release_step release) noexcept {
    const std::uint32_t id = resolve(thread_id);
    hand_over wake;
    std::optional<hold> before;
    std::optional<hold> after;
    {
        const winapi::critical_section::guard guard(section_);
        before = infra::lock_annotations::enabled ? held_by(id) : std::nullopt;
        wake = (this->*release)(id);
        after = before ? held_by(id) : std::nullopt;
    }
    released_by(before, after);
    wake();
}

void CSyncRWLock::LockWrite(std::uint32_t thread_id) noexcept {
    const std::uint32_t id = resolve(thread_id);
    bool first = false;
    bool taken = false;
    {
        const winapi::critical_section::guard guard(section_);
        first = infra::lock_annotations::enabled && !held_by(id);
        taken = take_exclusive(id);
        if (!taken)
            ++waiting_writers_;
    }
    if (first)
        infra::lock_annotations::acquiring(this, hold::exclusive);
    if (!taken) {
        pass(writer_gate_);
        const winapi::critical_section::guard guard(section_);
        // The opener set writer active for the count we passed on; only the
        // owner is left to record.
        record_writer(id);
    }
    if (first)
        infra::lock_annotations::acquired(this, hold::exclusive);
}

void CSyncRWLock::UnlockWrite(std::uint32_t thread_id) noexcept {
    unlock(thread_id, &CSyncRWLock::release_exclusive);
}

std::optional<hold> CSyncRWLock::held_by(std::uint32_t id) const {
    if (writer_active_ != 0 && writer_thread_ == id)
        return hold::exclusive;
    if (readers_.find(id) != nullptr)
        return hold::shared;
    return std::nullopt;
}

// The last hold of the caller is gone: told before the lock is handed on,
// so that the next owner's hold comes after it. A writer's shared holds end
// its exclusive hold.
void CSyncRWLock::released_by(std::optional<hold> before, std::optional<hold> after) noexcept {
    if (before && !after)
        infra::lock_annotations::released(this, *before);
}

CSyncRWLock::snapshot CSyncRWLock::diagnostics() const {
    const winapi::critical_section::guard guard(section_);
    return {waiting_readers_, waiting_writers_,     active_readers_,         writer_active_,
            writer_thread_,   writer_shared_holds_, writer_exclusive_holds_, readers_.size()};
}

std::int32_t CSyncRWLock::shared_holds(std::uint32_t thread_id) const {
    const std::uint32_t id = resolve(thread_id);
    const winapi::critical_section::guard guard(section_);
    const std::int32_t* holds = readers_.find(id);
    return holds != nullptr ? *holds : 0;
}

bool CSyncRWLock::take_shared(std::uint32_t id) {
    if (active_readers_ > 0) {
        if (std::int32_t* holds = readers_.find(id)) {
            ++*holds;
            return true;
        }
    }
    if (active_readers_ == 0 && writer_active_ != 0 && writer_thread_ == id) {
        ++writer_shared_holds_;
        return true;
    }
    if (writer_active_ != 0 || waiting_writers_ != 0)
        return false;
    reserve_reader_place();
    readers_.insert_within_capacity(id, 1);
    ++active_readers_;
    return true;
}

// Keeps room in the table for every active and waiting reader plus the one
// about to be counted; throws std::bad_alloc before anything is counted.
void CSyncRWLock::reserve_reader_place() {
    const auto needed =
        static_cast<std::size_t>(active_readers_) + static_cast<std::size_t>(waiting_readers_) + 1;
    if (needed > readers_.capacity())
        readers_.reserve(std::max(needed, readers_.capacity() * 2));
}

bool CSyncRWLock::take_exclusive(std::uint32_t id) {
    if (active_readers_ > 0) {
        if (readers_.find(id) != nullptr)
            usage_error();
        return false;
    }
    if (writer_active_ != 0) {
        if (writer_thread_ != id)
            return false;
        ++writer_exclusive_holds_;
        return true;
    }
    writer_active_ = 1;
    record_writer(id);
    return true;
}

void CSyncRWLock::record_writer(std::uint32_t id) {
    writer_thread_ = id;
    writer_shared_holds_ = 0;
    writer_exclusive_holds_ = 1;
}

CSyncRWLock::hand_over CSyncRWLock::release_shared(std::uint32_t id) {
    if (active_readers_ > 0) {
        std::int32_t* const holds = readers_.find(id);
        if (holds == nullptr)
            usage_error();
        if (*holds > 1) {
            --*holds;
            return {};
        }
        readers_.erase(id);
        --active_readers_;
        if (active_readers_ == 0 && waiting_writers_ > 0)
            return admit_writer();
        return {};
    }
    if (writer_active_ == 0 || writer_thread_ != id || writer_shared_holds_ <= 0)
        usage_error();
    --writer_shared_holds_;
    if (writer_shared_holds_ == 0 && writer_exclusive_holds_ == 0)
        return hand_on();
    return {};
}

CSyncRWLock::hand_over CSyncRWLock::release_exclusive(std::uint32_t id) {
    if (writer_active_ == 0 || writer_thread_ != id || writer_exclusive_holds_ <= 0)
        usage_error();
    --writer_exclusive_holds_;
    if (writer_shared_holds_ > 0 || writer_exclusive_holds_ > 0)
        return {};
    return hand_on();
}

// The exclusive owner has given back its last hold: one waiting writer
// first, else every waiting reader at once.
CSyncRWLock::hand_over CSyncRWLock::hand_on() {
    writer_active_ = 0;
    writer_thread_ = 0;
    if (waiting_writers_ > 0)
        return admit_writer();
    if (waiting_readers_ == 0)
        return {};
    active_readers_ = std::exchange(waiting_readers_, 0);
    return {&reader_gate_, active_readers_};
}

CSyncRWLock::hand_over CSyncRWLock::admit_writer() {
    --waiting_writers_;
    writer_active_ = 1;
    return {&writer_gate_, 1};
}

} // namespace proxy_korvex
