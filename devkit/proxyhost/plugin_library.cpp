#include "plugin_library.h"

#include "text.h"

#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>

namespace proxyhost {

namespace {

template <typename Function>
Function find_export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

} // namespace

std::filesystem::path program_folder() {
    std::wstring path(32767, L'\0');
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return std::filesystem::path(path).parent_path();
}

std::unique_ptr<plugin_library> plugin_library::load(const std::filesystem::path& path,
                                                     std::string& error) {
    HMODULE module = ::LoadLibraryW(path.c_str());
    if (module == nullptr) {
        error = "LoadLibraryW failed with " + std::to_string(::GetLastError()) + " for " +
                to_utf8(path.native());
        return nullptr;
    }
    auto* create_fn = find_export<DaloCreateObject_fn>(module, "DaloCreateObject");
    auto* destroy_fn = find_export<DaloDestroyObject_fn>(module, "DaloDestroyObject");
    if (create_fn == nullptr || destroy_fn == nullptr) {
        error = "DaloCreateObject or DaloDestroyObject is not exported";
        ::FreeLibrary(module);
        return nullptr;
    }
    return std::unique_ptr<plugin_library>(new plugin_library(module, create_fn, destroy_fn));
}

plugin_library::plugin_library(HMODULE module, DaloCreateObject_fn create_fn,
                               DaloDestroyObject_fn destroy_fn)
    : module_(module), create_(create_fn), destroy_(destroy_fn) {}

plugin_library::~plugin_library() {
    ::FreeLibrary(module_);
}

std::uint32_t plugin_library::create(const wchar_t* name, IServPlugin** out) const {
    void* object = nullptr;
    const std::uint32_t result = create_(name, &proxy_korvex::iid_base_a, &object);
    *out = result == proxy_korvex::error_success ? static_cast<IServPlugin*>(object) : nullptr;
    return result;
}

void plugin_library::destroy(const wchar_t* name, IServPlugin* plugin) const {
    destroy_(name, plugin);
}

} // namespace proxyhost
