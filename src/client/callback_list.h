#pragma once

// CallbackList<T>: the observers registered with one client, in the order
// of registration, and the walk that calls them.
//
// A registration is the pair (observer, cookie), both compared by value.
// The list stores the observer pointer and never deletes or releases it.
//
// Threading. Any thread may call any operation. add and remove hold the
// list exclusive; notify holds it shared for the whole walk and each entry
// shared while its observer is called, so a registration change from another
// thread waits until the walk has ended, and every registration present when
// the walk starts is called exactly once, in its place. Locks are taken in
// the order: the caller's own critical section, the list, an entry.
//
// Re-entry. An observer called by notify must not change the registrations
// of the same list: the thread holds the list shared, and taking it
// exclusive from there would be a fatal misuse of the lock. add and remove
// called on a thread that is inside notify of this list therefore refuse at
// once with error_busy, taking no lock. An observer must not wait for
// another thread that registers with this list either: that thread waits
// for the walk.
//
// Results are Win32 codes:
//   add     error_success appended | error_already_exists, the pair is registered
//           | error_invalid_parameter, null observer | error_busy
//   remove  error_success removed  | error_not_found, the pair is not registered
//           | error_busy
// A refused call changes nothing. Running out of memory in add throws
// std::bad_alloc with the list unchanged and unlocked; making an entry's
// lock may throw std::system_error. An exception thrown by an observer ends
// the walk and propagates with every lock given back; the later observers
// are not called.
//
// remove is virtual although nothing overrides it: the list's vtable pointer
// is part of its binary layout inside the objects a host holds. Keep it.

#include "infra/sync_rw_lock.h"
#include "infra/thread_annotations.h"

#include <proxy_korvex/result_codes.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

namespace proxy_korvex {

// One registration, owned by its list.
template <typename T>
struct CallbackEntry {
    CallbackEntry(T observer_value, std::uintptr_t cookie_value)
        : observer(observer_value), cookie(cookie_value) {}

    // Only valid entries match and are called. Nothing clears the flag
    // today; it lets an entry be retired without moving the others, and it
    // belongs to the entry's binary layout, so it stays.
    [[nodiscard]] bool matches(T other_observer, std::uintptr_t other_cookie) const noexcept {
        return valid != 0 && observer == other_observer && cookie == other_cookie;
    }

    T observer;
    std::uintptr_t cookie;
    CSyncRWLock lock;
    std::uint8_t valid = 1;
};

template <typename T>
class CallbackList {
    static_assert(std::is_pointer_v<T>, "observers are borrowed pointers");

public:
    CallbackList() = default;
    CallbackList(const CallbackList&) = delete;
    CallbackList& operator=(const CallbackList&) = delete;

    // Entries first to last, then the lock, then the array.
    ~CallbackList() {
        for (auto& entry : entries_)
            entry.reset();
    }

    std::uint32_t add(T observer, std::uintptr_t cookie) {
        if (observer == nullptr)
            return proxy_korvex::error_invalid_parameter;
        if (inside_notify())
            return proxy_korvex::error_busy;
        // Made before the lock is taken; on every early return the guard
        // gives the lock back first, then the entry is destroyed.
        auto entry = std::make_unique<CallbackEntry<T>>(observer, cookie);
        const infra::write_guard guard(lock_);
        if (registered(observer, cookie))
            return proxy_korvex::error_already_exists;
        entries_.push_back(std::move(entry));
        return proxy_korvex::error_success;
    }

    virtual std::uint32_t remove(T observer, std::uintptr_t cookie) {
        if (inside_notify())
            return proxy_korvex::error_busy;
        const infra::write_guard guard(lock_);
        // Holding the list exclusive keeps every walk out, so the entries
        // are compared without their own locks.
        const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) {
            return entry->matches(observer, cookie);
        });
        if (found == entries_.end())
            return proxy_korvex::error_not_found;
        found->reset();
        entries_.erase(found);
        return proxy_korvex::error_success;
    }

    // Calls std::invoke(call, observer, args...) for every valid entry, in
    // registration order. `call` is a callable taking the observer, or a
    // member function of the observer's class; the same arguments, as
    // lvalues, reach every observer:
    //   list.notify(&client_observer::proxy_changed, type, set);
    //   list.notify([](client_observer_app* o) { o->proxy_settings_changed(); });
    template <typename Call, typename... Args>
    void notify(Call&& call, const Args&... args) {
        const infra::read_guard list_guard(lock_);
        for (const auto& entry : entries_) {
            const infra::read_guard entry_guard(entry->lock);
            if (entry->valid != 0)
                std::invoke(call, entry->observer, args...);
        }
    }

    // The list's lock, for diagnostics only.
    [[nodiscard]] const CSyncRWLock& lock() const noexcept { return lock_; }

private:
    // The calling thread holds the list shared only while it walks it.
    [[nodiscard]] bool inside_notify() const { return lock_.shared_holds(0) > 0; }

    // Under the list's exclusive hold.
    [[nodiscard]] bool registered(T observer, std::uintptr_t cookie) PK_REQUIRES(lock_) {
        for (const auto& entry : entries_) {
            const infra::read_guard entry_guard(entry->lock);
            if (entry->matches(observer, cookie))
                return true;
        }
        return false;
    }

    std::vector<std::unique_ptr<CallbackEntry<T>>> entries_ PK_GUARDED_BY(lock_);
    CSyncRWLock lock_;
};

} // namespace proxy_korvex
