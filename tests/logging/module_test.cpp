// The binding inside a DLL whose folder differs from the program's: this
// program lies in a folder without fennet.dll and loads logging_probe.dll
// from the parent folder, beside the devkit fennet.dll.

#include "fennet_recorder.h"

#include "support/loaded_library.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::filesystem::path module_path(HMODULE module) {
    std::wstring path(32767, L'\0');
    path.resize(::GetModuleFileNameW(module, path.data(), 32767));
    return std::filesystem::path(path);
}

TEST(LibraryInAnotherFolder, FindsFennetBesideItsOwnFileAndPassesItsOwnHandle) {
    ASSERT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);
    const std::filesystem::path folder = pk_test::program_folder().parent_path();
    pk_test::loaded_library probe(folder / L"logging_probe.dll");
    auto* take = probe.get<void()>("probe_take");
    auto* drop = probe.get<void()>("probe_drop");
    auto* scope = probe.get<void(const wchar_t*)>("probe_scope");
    auto* this_module = probe.get<HMODULE()>("probe_this_module");
    EXPECT_EQ(this_module(), probe.handle());

    take();
    const HMODULE fennet = ::GetModuleHandleW(L"fennet.dll");
    ASSERT_NE(fennet, nullptr) << "not loaded from beside the probe";
    EXPECT_TRUE(std::filesystem::equivalent(module_path(fennet), folder / L"fennet.dll"));
    const pk_test::fennet_recorder recorder(fennet);
    recorder.reset();

    scope(L"proxy_korvex::probe::op");
    const std::vector<fennet_record> lines = recorder.lines();
    ASSERT_EQ(lines.size(), 3u);
    for (const fennet_record& line : lines)
        EXPECT_EQ(line.module, static_cast<void*>(probe.handle()));
    EXPECT_EQ(std::wstring(lines[1].text), L"inside proxy_korvex::probe::op");

    drop();
    // The binding loaded it, so its tear-down unloads it.
    EXPECT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);
}

} // namespace
