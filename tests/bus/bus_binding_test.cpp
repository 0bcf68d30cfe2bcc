// Finding the bus: only a korvex.dll that the process loaded from its
// executable's folder counts, nothing is loaded on the way, and every call
// walks the whole way again. The program does not link the devkit bus, so
// it decides itself when a korvex.dll is loaded.

#include "bus/bus_binding.h"

#include "infra/win_error_category.h"

#include <proxy_korvex/result_codes.h>

#include <korvex_control.h>
#include <support/loaded_library.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

namespace {

using pk_test::loaded_library;
using pk_test::program_folder;
using proxy_korvex::winapi::details::win_error;

bool loaded(const std::filesystem::path& path) {
    return ::GetModuleHandleW(path.c_str()) != nullptr;
}

TEST(BusBinding, NotLoadedGivesNullAndLoadsNothing) {
    ASSERT_EQ(::GetModuleHandleW(L"korvex.dll"), nullptr);
    EXPECT_EQ(korvex::get_bus(), nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"korvex.dll"), nullptr);
}

TEST(BusBinding, LoadedFromAnotherFolderGivesNullAndLoadsNoCopyFromTheExecutablesFolder) {
    loaded_library elsewhere(program_folder() / "korvex_elsewhere" / "korvex.dll");
    auto* calls = elsewhere.get<decltype(korvex_control_calls)>("korvex_control_calls");

    EXPECT_EQ(korvex::get_bus(), nullptr);
    EXPECT_FALSE(loaded(program_folder() / "korvex.dll"));
    EXPECT_EQ(calls(korvex_call_dalo_get_interface), 0u);
}

TEST(BusBinding, EachCallWalksEntryComponentAndBusAgainAndKeepsNoReference) {
    const std::filesystem::path own_path = program_folder() / "korvex.dll";
    loaded_library own(own_path);
    auto* calls = own.get<decltype(korvex_control_calls)>("korvex_control_calls");
    auto* bus_object = own.get<decltype(korvex_control_bus)>("korvex_control_bus");
    own.get<decltype(korvex_control_reset)>("korvex_control_reset")();

    korvex::bus* first = korvex::get_bus();
    korvex::bus* second = korvex::get_bus();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, bus_object());
    EXPECT_EQ(second, first);
    const struct {
        korvex_call call;
        std::uint64_t count;
    } expected[] = {{korvex_call_dalo_get_interface, 2},
                    {korvex_call_get_component, 2},
                    {korvex_call_component_get_interface, 2},
                    {korvex_call_api, 0}};
    for (const auto& e : expected)
        EXPECT_EQ(calls(e.call), e.count) << "call " << e.call;

    own.unload();
    EXPECT_FALSE(loaded(own_path)) << "the binding pinned or loaded the library";
}

// --- The executable's folder ----------------------------------------------

struct staged_name {
    std::uint32_t result;
    DWORD last_error;
    std::wstring name;
};

staged_name stage;

std::uint32_t staged_module_file_name(wchar_t* buffer, std::uint32_t size) {
    const std::size_t units = std::min<std::size_t>(stage.name.size(), size);
    std::wmemcpy(buffer, stage.name.data(), units);
    if (units < size)
        buffer[units] = L'\0';
    ::SetLastError(stage.last_error);
    return stage.result;
}

staged_name returned(const std::wstring& name) {
    return {static_cast<std::uint32_t>(name.size()), ERROR_SUCCESS, name};
}

TEST(ExecutableDirectory, IsTheProgramsFolderWithItsBackslashAndASystemSuccess) {
    std::error_code error = proxy_korvex::winapi::make_win_error(5);
    const std::wstring folder = korvex::executable_directory(error);
    EXPECT_EQ(error, std::error_code());
    EXPECT_EQ(error.category(), std::system_category());
    EXPECT_EQ(folder, program_folder().wstring() + L"\\");
}

TEST(ExecutableDirectory, CutsRightAfterTheLastBackslash) {
    constexpr std::uint32_t full = 0x7FFF;
    const std::wstring long_name = L"C:\\" + std::wstring(full - 3, L'a');
    const struct {
        const char* label;
        staged_name stage;
        std::wstring folder;
    } cases[] = {
        {"plain", returned(L"C:\\bin\\test.exe"), L"C:\\bin\\"},
        {"network share", returned(L"\\\\server\\share\\x.exe"), L"\\\\server\\share\\"},
        {"ends in a backslash", returned(L"C:\\bin\\"), L"C:\\bin\\"},
        {"full buffer without a last error is whole", {full, ERROR_SUCCESS, long_name}, L"C:\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        stage = c.stage;
        std::error_code error = proxy_korvex::winapi::make_win_error(5);
        EXPECT_EQ(korvex::details::executable_directory(&staged_module_file_name, error), c.folder);
        EXPECT_EQ(error, std::error_code());
    }
}

TEST(ExecutableDirectory, FailuresCarryTheirCodeInTheWin32CategoryAndGiveNoBus) {
    const struct {
        const char* label;
        staged_name stage;
        int code;
    } cases[] = {
        {"no name, access denied", {0, ERROR_ACCESS_DENIED, L""}, ERROR_ACCESS_DENIED},
        {"no name, no last error", {0, ERROR_SUCCESS, L""}, 0},
        {"cut name",
         {0x7FFF, ERROR_INSUFFICIENT_BUFFER, std::wstring(0x7FFF, L'a')},
         ERROR_INSUFFICIENT_BUFFER},
        {"no backslash", returned(L"program.exe"), proxy_korvex::error_gen_failure},
        {"only a drive", returned(L"C:"), proxy_korvex::error_gen_failure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        stage = c.stage;
        std::error_code error;
        EXPECT_EQ(korvex::details::executable_directory(&staged_module_file_name, error), L"");
        EXPECT_EQ(error.value(), c.code);
        EXPECT_EQ(&error.category(), &win_error);
        EXPECT_EQ(korvex::details::get_bus(&staged_module_file_name), nullptr);
    }
}

} // namespace
