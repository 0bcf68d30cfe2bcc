#include "this_library.h"

#include <windows.h>

namespace korvex_devkit {

void pin_this_library() noexcept {
    HMODULE self = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                         reinterpret_cast<LPCWSTR>(&pin_this_library), &self);
}

std::uint32_t current_thread_id() noexcept {
    return ::GetCurrentThreadId();
}

} // namespace korvex_devkit
