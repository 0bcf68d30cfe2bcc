#pragma once

// What the devkit bus asks of the system: that its own code stays mapped,
// and who the calling thread is.
//
// On Windows the bus is korvex.dll; the native test build links it into its
// programs, whose code stays mapped anyway.

#include <cstdint>

namespace korvex_devkit {

// Keeps the library that holds the bus loaded until the process ends,
// whoever frees it.
void pin_this_library() noexcept;

// The calling thread's identifier: never 0, unique among running threads.
[[nodiscard]] std::uint32_t current_thread_id() noexcept;

} // namespace korvex_devkit
