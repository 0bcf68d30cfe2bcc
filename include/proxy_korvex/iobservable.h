#pragma once

// Registration of observers. A registration is the pair (observer, cookie),
// both compared by value; the cookie is the caller's and is never passed to
// the observer.

#include <cstdint>

namespace dalo {

template <typename T>
class iobservable {
public:
    // True when the pair was added; false when it is already registered.
    virtual bool add_observer(T observer, std::uintptr_t cookie) = 0;
    // True when the pair was registered and is now removed.
    virtual bool rem_observer(T observer, std::uintptr_t cookie) = 0;

protected:
    ~iobservable() = default;
};

} // namespace dalo
