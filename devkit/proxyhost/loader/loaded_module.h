#pragma once

// A DLL loaded the way the suite's framework loads a plug-in library,
// LoadLibraryW with its full path, and freed with the object; its exports
// found by name with the type of a declared prototype.

#include <proxy_korvex/dll_export.h>

#include <windows.h>

#include <filesystem>
#include <utility>

namespace proxyhost {

class loaded_module {
public:
    // Empty when the DLL does not load; load_error() then says why.
    explicit loaded_module(const std::filesystem::path& path) noexcept
        : module_(::LoadLibraryW(path.c_str())),
          load_error_(module_ == nullptr ? ::GetLastError() : ERROR_SUCCESS) {}
    ~loaded_module() { unload(); }

    loaded_module(loaded_module&& other) noexcept
        : module_(std::exchange(other.module_, nullptr)), load_error_(other.load_error_) {}
    loaded_module& operator=(loaded_module&& other) noexcept {
        if (this != &other) {
            unload();
            module_ = std::exchange(other.module_, nullptr);
            load_error_ = other.load_error_;
        }
        return *this;
    }
    loaded_module(const loaded_module&) = delete;
    loaded_module& operator=(const loaded_module&) = delete;

    [[nodiscard]] explicit operator bool() const noexcept { return module_ != nullptr; }
    [[nodiscard]] HMODULE handle() const noexcept { return module_; }
    // GetLastError of the LoadLibraryW that failed.
    [[nodiscard]] DWORD load_error() const noexcept { return load_error_; }

    // The export `name`, or null when the module has none by that name.
    template <typename Function>
    [[nodiscard]] Function* find(const char* name) const noexcept {
        return proxy_korvex::find_export<Function>(module_, name);
    }

    // FreeLibrary now rather than with the object.
    void unload() noexcept {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
            module_ = nullptr;
        }
    }

private:
    HMODULE module_;
    DWORD load_error_;
};

} // namespace proxyhost
