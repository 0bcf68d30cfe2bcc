#pragma once

// The root of the suite's component model: any view of an object can be asked
// for another view by a 16-byte interface identifier (a Windows GUID).

#include <proxy_korvex/cxx_standard.h>

#include <proxy_korvex/guid.h>

#include <cstring>

class IDaloBaseInterface {
public:
    // The requested view of the same object, or null when it is not offered.
    virtual void* GetInterface(const GUID* iid) = 0;

protected:
    ~IDaloBaseInterface() = default;
};

namespace dalo {

// Identifiers are equal when all 16 bytes are.
[[nodiscard]] inline bool same_iid(const GUID& a, const GUID& b) noexcept {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

} // namespace dalo
