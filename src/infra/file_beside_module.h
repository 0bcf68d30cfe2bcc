#pragma once

// The path of a file beside a module: the folder of the module's own file,
// as the system names it, followed by the file's name. The bus binding looks
// there for the korvex.dll beside the host's executable, the logging binding
// for the fennet.dll beside this library.
//
// Windows only: the native test builds link the bus and the logging library
// into their programs and look for no file.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace proxy_korvex::infra {

// Where a module's file name comes from: GetModuleFileNameW for one module,
// replaceable so that its failures can be staged. Fills `buffer` (of `size`
// code units), returns the length written and leaves its reason in the
// thread's last error.
using module_file_name_fn = std::uint32_t (*)(wchar_t* buffer, std::uint32_t size);

// The folder of the module's file, ending in a backslash, with `error`
// cleared (a success code of the system category). On failure an empty
// string and, in the Win32 category (winapi::details::win_error), the last
// error that the name's look-up left when it gave no name or a cut one, or
// error_gen_failure for a name without a backslash. Throws std::bad_alloc
// when the buffer for the name cannot be allocated.
[[nodiscard]] std::wstring module_folder(module_file_name_fn module_file_name,
                                         std::error_code& error);

// module_folder followed by `file_name`: never empty on success, empty on
// failure, with `error` as module_folder leaves it. Throws std::bad_alloc as
// module_folder does, or when the path cannot be allocated.
[[nodiscard]] std::wstring file_beside_module(module_file_name_fn module_file_name,
                                              std::wstring_view file_name, std::error_code& error);

} // namespace proxy_korvex::infra
