#pragma once

// The calling thread: its identifier, and a short pause of it.

#include <cstdint>

namespace proxy_korvex::infra {

// Never 0, unique among the threads that are running.
[[nodiscard]] std::uint32_t this_thread_id() noexcept;

// Gives up the thread's time slice for about a millisecond, for a thread that
// waits on a word held by one that may be in a foreign library's code.
void pause_briefly() noexcept;

} // namespace proxy_korvex::infra
