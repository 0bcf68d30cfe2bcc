#include "infra/tick_clock.h"

#include <windows.h>
// After windows.h, which lean builds leave without the multimedia timer.
#include <timeapi.h>

namespace proxy_korvex::infra {

std::uint32_t tick_milliseconds() noexcept {
    return ::timeGetTime();
}

} // namespace proxy_korvex::infra
