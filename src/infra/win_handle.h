#pragma once

// One owner template for Win32 handles; each kind of handle is an alias with
// its own closer, so no code path closes a handle by hand. Exports of a
// module are found with proxy_korvex::find_export (dll_export.h).

#include <windows.h>

#include <utility>

namespace proxy_korvex::winapi {

template <typename Handle, auto Close>
class unique_any {
public:
    unique_any() noexcept = default;
    explicit unique_any(Handle handle) noexcept : handle_(handle) {}
    ~unique_any() { reset(); }

    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& other) noexcept : handle_(other.release()) {}
    unique_any& operator=(unique_any&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    [[nodiscard]] Handle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }

    [[nodiscard]] Handle release() noexcept { return std::exchange(handle_, nullptr); }

    void reset(Handle handle = nullptr) noexcept {
        // Closing may change the last error; keep it for whoever reports the
        // failure that made us drop the handle.
        if (Handle old = std::exchange(handle_, handle)) {
            const DWORD last_error = ::GetLastError();
            Close(old);
            ::SetLastError(last_error);
        }
    }

private:
    Handle handle_ = nullptr;
};

using unique_handle = unique_any<HANDLE, &::CloseHandle>;
using unique_module = unique_any<HMODULE, &::FreeLibrary>;

} // namespace proxy_korvex::winapi
