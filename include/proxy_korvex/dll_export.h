#pragma once

// find_export: an export of a loaded DLL, typed by a declared prototype.
//
//   HMODULE dll = LoadLibraryW(L"proxy_korvex.dll");
//   auto* create = proxy_korvex::find_export<decltype(DaloCreateObject)>(dll, "DaloCreateObject");
//
// The function type comes from the prototype the caller already declares,
// so it is never typed a second time by hand and cannot drift from it.
// Returns null when the module is null or lacks the export.
//
// Header-only and usable from C++17 on, as hosts include it too. It takes an
// HMODULE and includes <windows.h>: a host that loads the DLL has that
// header anyway, and the lookup itself needs GetProcAddress.

#include <proxy_korvex/cxx_standard.h>

#include <windows.h>

#include <type_traits>

namespace proxy_korvex {

template <class Function>
[[nodiscard]] Function* find_export(HMODULE module, const char* name) noexcept {
    static_assert(std::is_function_v<Function>,
                  "find_export takes a function type, e.g. decltype(DaloCreateObject)");
    // GetProcAddress returns one generic function pointer type for every
    // export. Going through void (*)(), the function pointer type that the
    // compilers take as "any function", rather than casting one function
    // pointer type to another keeps -Wcast-function-type quiet, as that
    // cast is the point.
    using any_function = void (*)();
    return reinterpret_cast<Function*>(
        reinterpret_cast<any_function>(::GetProcAddress(module, name)));
}

} // namespace proxy_korvex
