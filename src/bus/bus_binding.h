#pragma once

// Finds the bus in the host process: "korvex.dll", loaded by the host from
// the folder of its executable, walked from its DaloGetInterface export to
// the bus object. Nothing is cached and nothing is loaded, pinned or freed:
// every call looks again.

#include "bus/korvex.h"

#include <string>
#include <system_error>

namespace korvex {

// The bus, or null when any step fails. Borrowed: never released.
[[nodiscard]] bus* get_bus() noexcept;

// The folder of the process's executable, ending in a backslash. On failure
// an empty string and the Win32 code in winapi::details::win_error.
[[nodiscard]] std::wstring executable_directory(std::error_code& error);

} // namespace korvex
