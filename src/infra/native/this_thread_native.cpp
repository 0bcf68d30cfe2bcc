#include "infra/this_thread.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace proxy_korvex::infra {

// The kernel's thread identifier: positive, and unique among running
// threads as Windows thread identifiers are.
std::uint32_t this_thread_id() noexcept {
    return static_cast<std::uint32_t>(::gettid());
}

void pause_briefly() noexcept {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

} // namespace proxy_korvex::infra
