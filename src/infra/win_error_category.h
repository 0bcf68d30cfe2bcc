#pragma once

// Error category for Win32 error codes (the values of GetLastError), so that
// a Win32 failure travels as a std::error_code that callers can compare and
// turn into the system's text.

#include <cstdint>
#include <string>
#include <system_error>

namespace proxy_korvex::winapi::details {

class win_error_category final : public std::error_category {
public:
    constexpr win_error_category() noexcept = default;

    [[nodiscard]] const char* name() const noexcept override;
    // The system's text in the ANSI code page, line break included; "unknown
    // error <code>" when the system has none.
    [[nodiscard]] std::string message(int code) const override;
    [[nodiscard]] std::error_condition default_error_condition(int code) const noexcept override;
};

// The one instance. Constant-initialised, so it exists before any code of the
// library runs; categories are told apart by address.
extern const win_error_category win_error;

} // namespace proxy_korvex::winapi::details

namespace proxy_korvex::winapi {

// How the rest of the library reports a Win32 failure; the category itself
// is an implementation detail.
[[nodiscard]] inline std::error_code make_win_error(std::uint32_t code) noexcept {
    return {static_cast<int>(code), details::win_error};
}

} // namespace proxy_korvex::winapi
