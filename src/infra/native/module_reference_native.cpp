#include "infra/module_reference.h"

#include "infra/library_frame.h"

#include <atomic>
#include <cstdint>

// The native test build links the library into its programs: there is no
// module to hold or free. The holders and the pin are kept all the same, so
// that the same decisions are taken, on the same threads, as on Windows,
// where a wrong one unloads code that still runs.

namespace proxy_korvex::infra {

namespace {

std::atomic<std::int32_t> holders{0};
std::atomic<bool> pinned{false};

} // namespace

void module_reference::acquire() noexcept {
    holders.fetch_add(1, std::memory_order_acq_rel);
}

void module_reference::release() noexcept {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (pinned.load(std::memory_order_acquire))
        return;
    if (library_frame::active())
        pin();
}

void module_reference::pin() noexcept {
    pinned.store(true, std::memory_order_release);
}

} // namespace proxy_korvex::infra
