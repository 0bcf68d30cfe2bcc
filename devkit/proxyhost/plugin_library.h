#pragma once

// proxy_korvex.dll loaded the way the suite's framework loads a plug-in
// library: LoadLibraryW from the program's folder, then the two exports
// found by name. Freed when the owner goes; every plug-in object created
// through it must be destroyed before that.

#include "infra/win_handle.h"

#include <proxy_korvex/exports.h>
#include <proxy_korvex/serv_plugin.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace proxyhost {

// The folder of the running program, where the build puts every DLL.
[[nodiscard]] std::filesystem::path program_folder();

class plugin_library {
public:
    // Null, with `error` saying why, when the DLL or an export is missing.
    [[nodiscard]] static std::unique_ptr<plugin_library> load(const std::filesystem::path& path,
                                                              std::string& error);

    plugin_library(const plugin_library&) = delete;
    plugin_library& operator=(const plugin_library&) = delete;
    ~plugin_library();

    // DaloCreateObject with iid_base_a: the plug-in's IServPlugin view.
    [[nodiscard]] std::uint32_t create(const wchar_t* name, IServPlugin** out) const;
    void destroy(const wchar_t* name, IServPlugin* plugin) const;

private:
    plugin_library(winapi::unique_module module, DaloCreateObject_fn create_fn,
                   DaloDestroyObject_fn destroy_fn);

    winapi::unique_module module_;
    DaloCreateObject_fn create_;
    DaloDestroyObject_fn destroy_;
};

} // namespace proxyhost
