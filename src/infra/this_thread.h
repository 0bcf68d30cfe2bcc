#pragma once

// The calling thread's identifier: never 0, unique among the threads that
// are running.

#include <cstdint>

namespace proxy_korvex::infra {

[[nodiscard]] std::uint32_t this_thread_id() noexcept;

} // namespace proxy_korvex::infra
