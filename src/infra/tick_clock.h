#pragma once

// The millisecond clock of the trace lines: a 32-bit count that wraps after
// 2^32 ms, read as a difference of two readings only.

#include <cstdint>

namespace proxy_korvex::infra {

[[nodiscard]] std::uint32_t tick_milliseconds() noexcept;

} // namespace proxy_korvex::infra
