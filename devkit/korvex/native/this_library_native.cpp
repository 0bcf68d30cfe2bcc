#include "this_library.h"

#include <unistd.h>

namespace korvex_devkit {

// Linked into the program: nothing can unmap it.
void pin_this_library() noexcept {}

std::uint32_t current_thread_id() noexcept {
    return static_cast<std::uint32_t>(::gettid());
}

} // namespace korvex_devkit
