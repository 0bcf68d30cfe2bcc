#pragma once

// Finds the bus in the host process: "korvex.dll", loaded by the host from
// the folder of its executable, walked from its DaloGetInterface export to
// the bus object. Nothing is cached and nothing is loaded, pinned or freed:
// every call looks again, so it may run on several threads at once.

#include "infra/file_beside_module.h"
#include "korvex/korvex.h"

#include <string>
#include <system_error>

namespace korvex {

// The bus, or null when any step fails. Borrowed: never released.
[[nodiscard]] bus* get_bus() noexcept;

// The folder of the process's executable, ending in a backslash, with a
// success code of the system category. On failure an empty string and the
// Win32 code in winapi::details::win_error.
[[nodiscard]] std::wstring executable_directory(std::error_code& error);

namespace details {

// Where the executable's name comes from: GetModuleFileNameW for the
// process's executable, replaceable so that its failures can be staged
// (infra/file_beside_module.h).
using module_file_name_fn = proxy_korvex::infra::module_file_name_fn;

[[nodiscard]] std::wstring executable_directory(module_file_name_fn module_file_name,
                                                std::error_code& error);
[[nodiscard]] bus* get_bus(module_file_name_fn module_file_name) noexcept;

} // namespace details
} // namespace korvex
