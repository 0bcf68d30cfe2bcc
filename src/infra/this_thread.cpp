#include "infra/this_thread.h"

#include <windows.h>

namespace proxy_korvex::infra {

std::uint32_t this_thread_id() noexcept {
    return ::GetCurrentThreadId();
}

void pause_briefly() noexcept {
    ::Sleep(1);
}

} // namespace proxy_korvex::infra
