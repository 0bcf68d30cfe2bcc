#pragma once

// The module handle of the file this code is linked into (the plug-in DLL,
// or a test program that links the core library), not of the process's
// executable: the linker's __ImageBase is the base address of the image that
// contains it, which is its module handle.
//
// The native test build links the library into its programs and loads no
// module: there the handle only tells this library's lines from others', and
// is the address of a byte of its own.

#include "fennet/fennet_entry_points.h"

#if defined(_WIN32)
#include <windows.h>

// The name is the linker's, reserved on purpose: no other can reach it.
extern "C" IMAGE_DOS_HEADER __ImageBase; // NOLINT(bugprone-reserved-identifier)
#endif

namespace logging {

#if defined(_WIN32)
[[nodiscard]] inline HMODULE this_module() noexcept {
    return reinterpret_cast<HMODULE>(&__ImageBase);
}
#else
namespace details {
// Never read or written: only its address is used.
inline char this_module_marker = 0;
} // namespace details

[[nodiscard]] inline caller_module this_module() noexcept {
    return reinterpret_cast<caller_module>(&details::this_module_marker);
}
#endif

} // namespace logging
