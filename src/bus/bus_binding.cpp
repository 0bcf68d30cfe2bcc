#include "bus/bus_binding.h"
#include "bus/bus_walk.h"

#include "korvex/korvex_entry.h"

#include "infra/win_error_category.h"
#include "infra/win_handle.h"

#include <proxy_korvex/dll_export.h>
#include <proxy_korvex/result_codes.h>

#include <windows.h>

#include <filesystem>
#include <new>

namespace korvex {
namespace {

// Long paths included: the executable's name never needs more.
constexpr std::uint32_t name_buffer_units = 0x7FFF;
constexpr wchar_t library_file[] = L"korvex.dll";
constexpr char entry_point[] = "DaloGetInterface";

std::uint32_t process_executable_name(wchar_t* buffer, std::uint32_t size) {
    return ::GetModuleFileNameW(nullptr, buffer, size);
}

std::wstring fail(std::error_code& error, std::uint32_t code) {
    error = proxy_korvex::winapi::make_win_error(code);
    return {};
}

bool is_success(const std::error_code& error) {
    return error.value() == 0 && error.category() == std::system_category();
}

std::wstring directory_of(details::module_file_name_fn module_file_name, std::error_code& error) {
    std::wstring name(name_buffer_units, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    const std::uint32_t length = module_file_name(name.data(), name_buffer_units);
    const DWORD last_error = ::GetLastError();
    if (length == 0)
        return fail(error, last_error);
    // A full buffer means the name may have been cut; the system says so
    // with a last error, and without one the name is whole.
    if (length == name_buffer_units && last_error != ERROR_SUCCESS)
        return fail(error, last_error);
    name.resize(length);

    const std::size_t backslash = name.rfind(L'\\');
    if (backslash == std::wstring::npos)
        return fail(error, proxy_korvex::error_gen_failure);
    name.resize(backslash + 1);
    name.shrink_to_fit();
    error.clear();
    return name;
}

bus* walk_to_bus(HMODULE library) {
    return bus_behind(proxy_korvex::find_export<DaloGetInterface_fn>(library, entry_point));
}

} // namespace

namespace details {

std::wstring executable_directory(module_file_name_fn module_file_name, std::error_code& error) {
    try {
        return directory_of(module_file_name, error);
    } catch (const std::bad_alloc&) {
        return fail(error, proxy_korvex::error_not_enough_memory);
    }
}

bus* get_bus(module_file_name_fn module_file_name) noexcept {
    try {
        std::error_code error;
        const std::wstring folder = executable_directory(module_file_name, error);
        if (!is_success(error))
            return nullptr;
        const std::filesystem::path library_path = std::filesystem::path(folder) / library_file;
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
