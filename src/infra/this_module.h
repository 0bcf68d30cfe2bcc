#pragma once

// The module handle of the file this code is linked into (the plug-in DLL,
// or a test program that links the core library), not of the process's
// executable: the linker's __ImageBase is the base address of the image that
// contains it, which is its module handle.

#include <windows.h>

// The name is the linker's, reserved on purpose: no other can reach it.
extern "C" IMAGE_DOS_HEADER __ImageBase; // NOLINT(bugprone-reserved-identifier)

namespace logging {

[[nodiscard]] inline HMODULE this_module() noexcept {
    return reinterpret_cast<HMODULE>(&__ImageBase);
}

} // namespace logging
