#include "infra/log_library.h"

#include "infra/file_beside_module.h"
#include "infra/this_module.h"

#include <proxy_korvex/dll_export.h>

#include <windows.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace logging {
namespace {

constexpr wchar_t library_name[] = L"fennet.dll";

std::uint32_t this_module_file_name(wchar_t* buffer, std::uint32_t size) {
    return ::GetModuleFileNameW(this_module(), buffer, size);
}

// The logging library beside this library's own file (not beside the
// process's executable), loaded by full path; null when there is none. Its
// own dependencies come from its folder and the system folder only: the
// default search would also take them from the current directory, where
// anyone who can write there could plant one.
HMODULE load_beside_this_module() {
    std::error_code error;
    const std::wstring path =
        proxy_korvex::infra::file_beside_module(&this_module_file_name, library_name, error);
    if (path.empty())
        return nullptr;
    return ::LoadLibraryExW(path.c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace

log_library find_log_library() {
    // Flags 0 add a count to a copy already loaded by the host, wherever it
    // lies, so that the FreeLibrary of the tear-down is balanced either way.
    HMODULE found = nullptr;
    if (!::GetModuleHandleExW(0, library_name, &found))
        found = nullptr;
    if (found == nullptr)
        found = load_beside_this_module(); // the only step that throws
    return log_library(found);
}

any_entry_point* find_log_entry(caller_module library, const char* name) noexcept {
    return proxy_korvex::find_export<any_entry_point>(library, name);
}

} // namespace logging
