#include "bus/bus_binding.h"
#include "bus/bus_walk.h"

#include "korvex/korvex_entry.h"

#include "infra/file_beside_module.h"
#include "infra/win_error_category.h"

#include <proxy_korvex/dll_export.h>
#include <proxy_korvex/result_codes.h>

#include <windows.h>

#include <new>

namespace korvex {
namespace {

constexpr wchar_t library_file[] = L"korvex.dll";
constexpr char entry_point[] = "DaloGetInterface";

std::uint32_t process_executable_name(wchar_t* buffer, std::uint32_t size) {
    return ::GetModuleFileNameW(nullptr, buffer, size);
}

bool is_success(const std::error_code& error) {
    return error.value() == 0 && error.category() == std::system_category();
}

bus* walk_to_bus(HMODULE library) {
    return bus_behind(proxy_korvex::find_export<DaloGetInterface_fn>(library, entry_point));
}

} // namespace

namespace details {

std::wstring executable_directory(module_file_name_fn module_file_name, std::error_code& error) {
    try {
        return proxy_korvex::infra::module_folder(module_file_name, error);
    } catch (const std::bad_alloc&) {
        error = proxy_korvex::winapi::make_win_error(proxy_korvex::error_not_enough_memory);
        return {};
    }
}

bus* get_bus(module_file_name_fn module_file_name) noexcept {
    try {
        std::error_code error;
        const std::wstring library_path =
            proxy_korvex::infra::file_beside_module(module_file_name, library_file, error);
        if (!is_success(error))
            return nullptr;
        // Only a library the host loaded from its own folder counts; the
        // handle is borrowed, so the library is neither pinned nor freed.
        HMODULE library = ::GetModuleHandleW(library_path.c_str());
        if (library == nullptr)
            return nullptr;
        return walk_to_bus(library);
    } catch (...) {
        return nullptr;
    }
}

} // namespace details

std::wstring executable_directory(std::error_code& error) {
    return details::executable_directory(&process_executable_name, error);
}

bus* get_bus() noexcept {
    return details::get_bus(&process_executable_name);
}

} // namespace korvex
