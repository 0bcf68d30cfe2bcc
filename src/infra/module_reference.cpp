#include "infra/module_reference.h"

#include "infra/library_frame.h"
#include "infra/this_module.h"

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace proxy_korvex::infra {

namespace {

std::atomic<std::int32_t> holders{0};
std::atomic<bool> pinned{false};

void take_reference() noexcept {
    HMODULE taken = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(logging::this_module()), &taken);
}

} // namespace

void module_reference::acquire() noexcept {
    if (holders.fetch_add(1, std::memory_order_acq_rel) != 0)
        return;
    // Once pinned, the reference taken before is never given back.
    if (!pinned.load(std::memory_order_acquire))
        take_reference();
}

void module_reference::release() noexcept {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (pinned.load(std::memory_order_acquire))
        return;
    if (library_frame::active()) {
        pin();
        return;
    }
    ::FreeLibrary(logging::this_module());
}

void module_reference::pin() noexcept {
    pinned.store(true, std::memory_order_release);
}

} // namespace proxy_korvex::infra
