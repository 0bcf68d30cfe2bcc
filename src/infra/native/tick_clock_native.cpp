#include "infra/tick_clock.h"

#include <chrono>

namespace proxy_korvex::infra {

// Cut to 32 bits, so that it wraps as the Windows multimedia timer does.
std::uint32_t tick_milliseconds() noexcept {
    const auto since_start = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count());
}

} // namespace proxy_korvex::infra
