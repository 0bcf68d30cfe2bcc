#include "infra/win_error_category.h"

// The native test build has no system texts for Win32 codes: each code is
// named by its number alone.

namespace proxy_korvex::winapi::details {

constinit const win_error_category win_error;

const char* win_error_category::name() const noexcept {
    return "win_error";
}

std::string win_error_category::message(int code) const {
    return "Win32 error " + std::to_string(static_cast<std::uint32_t>(code));
}

std::error_condition win_error_category::default_error_condition(int code) const noexcept {
    return {code, *this};
}

} // namespace proxy_korvex::winapi::details
