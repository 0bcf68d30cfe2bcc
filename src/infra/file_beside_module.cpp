#include "infra/file_beside_module.h"

#include "infra/win_error_category.h"

#include <proxy_korvex/result_codes.h>

#include <windows.h>

namespace proxy_korvex::infra {
namespace {

// Long paths included: a module's name never needs more.
constexpr std::uint32_t name_buffer_units = 0x7FFF;

std::wstring fail(std::error_code& error, std::uint32_t code) {
    error = winapi::make_win_error(code);
    return {};
}

} // namespace

std::wstring module_folder(module_file_name_fn module_file_name, std::error_code& error) {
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
        return fail(error, error_gen_failure);
    name.resize(backslash + 1);
    name.shrink_to_fit();
    error.clear();
    return name;
}

std::wstring file_beside_module(module_file_name_fn module_file_name, std::wstring_view file_name,
                                std::error_code& error) {
    std::wstring path = module_folder(module_file_name, error);
    if (!path.empty())
        path.append(file_name);
    return path;
}

} // namespace proxy_korvex::infra
