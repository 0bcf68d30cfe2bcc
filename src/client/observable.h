#pragma once

// dalo::observable: registration of observers kept in a CallbackList.
//
// observable<T, void> implements iobservable<T> on one list of its own; a
// class deriving from it walks that list through observers(). observable<T,
// Base> implements the same two operations for an interface Base that
// already derives from iobservable<T>, on a second list of its own; the list
// that Base may carry stays untouched.
//
// add_observer is true exactly when the list's add returns 0, rem_observer
// exactly when its remove returns 0: a duplicate, an unknown pair, a null
// observer and a change from inside a walk of the same list are all false.
// Neither traces nor locks anything beyond the list. Threading and re-entry
// are those of CallbackList.

#include "client/callback_list.h"

#include <proxy_korvex/iobservable.h>

#include <cstdint>
#include <type_traits>

namespace dalo {

namespace details {

// Registration on one list of its own, on top of an interface that declares
// add_observer and rem_observer: iobservable<T> itself, or an interface
// derived from it.
template <typename T, typename Interface>
class observer_store : public Interface {
    static_assert(std::is_base_of_v<iobservable<T>, Interface>,
                  "the interface must register T observers");

public:
    using Interface::Interface;

    bool add_observer(T observer, std::uintptr_t cookie) override {
        return observers_.add(observer, cookie) == proxy_korvex::error_success;
    }

    bool rem_observer(T observer, std::uintptr_t cookie) override {
        return observers_.remove(observer, cookie) == proxy_korvex::error_success;
    }

protected:
    // This level's own list; hides one that the interface may carry.
    [[nodiscard]] proxy_korvex::CallbackList<T>& observers() noexcept { return observers_; }

private:
    proxy_korvex::CallbackList<T> observers_;
};

} // namespace details

template <typename T, typename Base = void>
class observable : public details::observer_store<T, Base> {
    using details::observer_store<T, Base>::observer_store;
};

template <typename T>
class observable<T, void> : public details::observer_store<T, iobservable<T>> {};

} // namespace dalo
