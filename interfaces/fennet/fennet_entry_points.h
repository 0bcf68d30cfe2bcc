#pragma once

// The entry points of the suite's logging library, "fennet.dll", as its
// callers and every stand-in for it declare them. A caller looks each one up
// by name (GetProcAddress) and calls it through these types; a stand-in
// declares its exports with them, so that a signature that drifts from what
// callers expect stops its build.

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdarg>
#include <cstdint>

namespace logging {

// The module a line comes from, as its writer names it. On Windows the
// writer's module handle; in the native test build, where the logging
// library is linked into the program rather than loaded, an opaque address
// that only tells writers apart.
#if defined(_WIN32)
using caller_module = HMODULE;
#else
struct native_module;
using caller_module = native_module*;
#endif

using LogInit_fn = void();
using LogDeinit_fn = void();
using LogUninitDeskMetrics_fn = void();
using LogRemoveModule_fn = void(const char* name);
using LogIsEnabled_fn = std::int32_t();
// One line: step opens (> 0) or closes (< 0) a nesting level of the calling
// thread, or neither (0); level points at the line's level; the rest of the
// line's arguments come as a va_list for format.
using LogWrite_fn = std::int32_t(std::int16_t step, const std::uint32_t* level,
                                 caller_module module, const wchar_t* function,
                                 const wchar_t* format, va_list args);
// The entry points that are only looked up and kept have no fixed type.
using LogEntry_fn = void();

} // namespace logging
