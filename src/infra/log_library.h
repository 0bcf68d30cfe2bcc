#pragma once

// The logging library that the binding (log_dll.h) calls: how it is found,
// how its entry points are looked up, and how it is let go.
//
// On Windows it is "fennet.dll": a copy already loaded in the process by that
// name, else the file beside this library's own file; its entry points come
// from GetProcAddress, and the handle frees it when it goes. The native test
// build links the devkit's logging library into its programs: there it is
// always found, its entry points come from a table of its functions, and
// nothing is freed.

#include "fennet/fennet_entry_points.h"

#if defined(_WIN32)
#include "infra/win_handle.h"
#endif

namespace logging {

#if defined(_WIN32)
using log_library = proxy_korvex::winapi::unique_module;
#else
class log_library {
public:
    log_library() noexcept = default;
    explicit log_library(caller_module library) noexcept : library_(library) {}

    [[nodiscard]] caller_module get() const noexcept { return library_; }
    explicit operator bool() const noexcept { return library_ != nullptr; }
    void reset(caller_module library = nullptr) noexcept { library_ = library; }

private:
    caller_module library_ = nullptr;
};
#endif

// The library to bind, holding a reference of its own; empty when there is
// none. Throws std::bad_alloc when the path buffer cannot be allocated (then
// nothing is held).
[[nodiscard]] log_library find_log_library();

// One generic function type for every entry point; the caller casts to the
// entry point's own prototype (fennet_entry_points.h).
using any_entry_point = void();

// The entry point `name` of `library`, null when it does not export it.
[[nodiscard]] any_entry_point* find_log_entry(caller_module library, const char* name) noexcept;

} // namespace logging
