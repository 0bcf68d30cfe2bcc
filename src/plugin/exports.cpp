// The library's only two exports, listed in proxy_korvex.def. Both are
// walls: no exception leaves them.

#include <proxy_korvex/exports.h>

#include "plugin/dalo_factory.h"

extern "C" {

std::uint32_t DaloCreateObject(const wchar_t* name, const GUID* iid, void** out) noexcept {
    // Cleared first, so that no failure below leaves a stale pointer.
    if (out != nullptr)
        *out = nullptr;
    try {
        if (iid == nullptr)
            return proxy_korvex::error_invalid_data;
        if (dalo::factory_chain_head == nullptr)
            return proxy_korvex::error_not_found;
        const GUID requested = *iid;
        return dalo::factory_chain_head->CreateObject(name, &requested, out);
    } catch (...) {
        if (out != nullptr)
            *out = nullptr;
        return proxy_korvex::error_outofmemory;
    }
}

void DaloDestroyObject(const wchar_t* name, void* object) noexcept {
    try {
        if (dalo::factory_chain_head != nullptr)
            dalo::factory_chain_head->DestroyObject(name, object);
    } catch (...) {
        // Deleting a plug-in does not throw; if it ever did, the exception
        // never escapes to the host.
    }
}
}
