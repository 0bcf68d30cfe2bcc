#include "infra/win_error_category.h"

#include <windows.h>

namespace proxy_korvex::winapi::details {

constinit const win_error_category win_error;

const char* win_error_category::name() const noexcept {
    return "win_error";
}

std::string win_error_category::message(int code) const {
    constexpr DWORD buffer_size = 32767;
    std::string text(buffer_size, '\0');
    const DWORD length =
        ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         static_cast<DWORD>(code), 0, text.data(), buffer_size, nullptr);
    if (length == 0)
        return "unknown error " + std::to_string(static_cast<std::uint32_t>(code));
    text.resize(length);
    text.shrink_to_fit();
    return text;
}

std::error_condition win_error_category::default_error_condition(int code) const noexcept {
    return {code, *this};
}

} // namespace proxy_korvex::winapi::details
