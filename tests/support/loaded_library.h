#pragma once

// Loads a DLL for the duration of a test, the way a host would, and finds its
// exports by name with the type of a declared prototype.

#include <proxy_korvex/dll_export.h>

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace pk_test {

// The folder of the running test program, where the build puts every DLL.
inline std::filesystem::path program_folder() {
    std::wstring path(32767, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), 32767);
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}

class loaded_library {
public:
    explicit loaded_library(const std::filesystem::path& path)
        : module_(::LoadLibraryW(path.c_str())) {
        if (module_ == nullptr)
            throw std::runtime_error("cannot load " + path.string());
    }
    ~loaded_library() { unload(); }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    [[nodiscard]] HMODULE handle() const noexcept { return module_; }

    template <typename Function>
    [[nodiscard]] Function* get(const char* name) const {
        auto* address = proxy_korvex::find_export<Function>(module_, name);
        if (address == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        return address;
    }

    void unload() noexcept {
        if (module_ != nullptr) {
            ::FreeLibrary(module_);
            module_ = nullptr;
        }
    }

private:
    HMODULE module_;
};

} // namespace pk_test
