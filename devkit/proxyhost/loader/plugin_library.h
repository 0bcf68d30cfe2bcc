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
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace proxyhost {

class plugin_library {
public:
    // Null, with `error` saying why, when the DLL or an export is missing.
    [[nodiscard]] static std::unique_ptr<plugin_library> load(const std::filesystem::path& path,
                                                              std::string& error) {
        loaded_module module(path);
        if (!module) {
            error = "LoadLibraryW failed with " + std::to_string(module.load_error()) + " for " +
                    to_utf8(path.native());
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
    plugin_library(loaded_module module, DaloCreateObject_fn create_fn,
                   DaloDestroyObject_fn destroy_fn)
        : module_(std::move(module)), create_(create_fn), destroy_(destroy_fn) {}

    loaded_module module_;
    DaloCreateObject_fn create_;
    DaloDestroyObject_fn destroy_;
};

} // namespace proxyhost
