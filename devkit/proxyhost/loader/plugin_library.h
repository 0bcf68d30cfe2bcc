#pragma once

// proxy_korvex.dll loaded the way the suite's framework loads a plug-in
// library: LoadLibraryW with its full path, then the two exports found by
// name. Freed when the owner goes; every plug-in object created through it
// must be destroyed before that. Shared by the sample host, which reports
// what went wrong, and by the tests and benchmarks, which stop at it
// (load_or_throw).

#include "loaded_module.h"
#include "utf8.h"

#include <proxy_korvex/exports.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace proxyhost {

class plugin_library {
public:
    // Null, with `error` saying why, when the DLL or an export is missing.
    [[nodiscard]] static std::unique_ptr<plugin_library> load(const std::filesystem::path& path,
                                                              std::string& error) {
        loaded_module module(path);
        if (!module) {
            error = load_failure(path, module.load_error());
            return nullptr;
        }
        auto* create_fn = module.find<decltype(DaloCreateObject)>("DaloCreateObject");
        auto* destroy_fn = module.find<decltype(DaloDestroyObject)>("DaloDestroyObject");
        if (create_fn == nullptr || destroy_fn == nullptr) {
            error = "DaloCreateObject or DaloDestroyObject is not exported";
            return nullptr;
        }
        return std::unique_ptr<plugin_library>(
            new plugin_library(std::move(module), create_fn, destroy_fn));
    }

    // As load(), but throws std::runtime_error with that text instead.
    [[nodiscard]] static std::unique_ptr<plugin_library>
    load_or_throw(const std::filesystem::path& path) {
        std::string error;
        std::unique_ptr<plugin_library> library = load(path, error);
        if (library == nullptr)
            throw std::runtime_error(error);
        return library;
    }

    plugin_library(const plugin_library&) = delete;
    plugin_library& operator=(const plugin_library&) = delete;
    ~plugin_library() = default;

    [[nodiscard]] HMODULE handle() const noexcept { return module_.handle(); }

    // DaloCreateObject as it is.
    [[nodiscard]] std::uint32_t create(const wchar_t* name, const GUID* iid, void** out) const {
        return create_(name, iid, out);
    }
    // DaloCreateObject with iid_base_a: the plug-in's IServPlugin view, null
    // when the result is not error_success.
    [[nodiscard]] std::uint32_t create(const wchar_t* name, IServPlugin** out) const {
        void* object = nullptr;
        const std::uint32_t result = create(name, &proxy_korvex::iid_base_a, &object);
        *out = result == proxy_korvex::error_success ? static_cast<IServPlugin*>(object) : nullptr;
        return result;
    }
    void destroy(const wchar_t* name, void* plugin) const { destroy_(name, plugin); }

private:
    // "LoadLibraryW failed with 193 (<the system's text of 193>) for <path>":
    // the code, what it means and the file.
    [[nodiscard]] static std::string load_failure(const std::filesystem::path& path, DWORD code) {
        std::string text = "LoadLibraryW failed with " + std::to_string(code);
        wchar_t* system_text = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code, 0, reinterpret_cast<wchar_t*>(&system_text), 0, nullptr);
        if (length != 0 && system_text != nullptr) {
            std::wstring_view said(system_text, length);
            while (!said.empty() && (said.back() == L'.' || std::iswspace(said.back()) != 0))
                said.remove_suffix(1);
            // Its place for the file's name, "%1", given the name.
            std::wstring with_name(said);
            if (const std::size_t at = with_name.find(L"%1"); at != std::wstring::npos)
                with_name.replace(at, 2, path.filename().native());
            text += " (" + to_utf8(with_name) + ")";
            ::LocalFree(system_text);
        }
        return text + " for " + to_utf8(path.native());
    }

    plugin_library(loaded_module module, DaloCreateObject_fn create_fn,
                   DaloDestroyObject_fn destroy_fn)
        : module_(std::move(module)), create_(create_fn), destroy_(destroy_fn) {}

    loaded_module module_;
    DaloCreateObject_fn create_;
    DaloDestroyObject_fn destroy_;
};

} // namespace proxyhost
