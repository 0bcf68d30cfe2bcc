#pragma once

// The folder of the running program: where the library's build puts every
// DLL and program, and where a host looks for the DLLs it loads.

#include <windows.h>

#include <filesystem>
#include <string>

namespace proxyhost {

[[nodiscard]] inline std::filesystem::path program_folder() {
    std::wstring path(32767, L'\0');
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}

} // namespace proxyhost
