// Where the dependencies of fennet.dll come from when the library loads it
// itself: from fennet's own folder and the system folder, never from the
// current directory. A DLL that links the logging code (logging_probe.dll)
// lies beside a fennet.dll that imports fennet_dependency.dll, in one of two
// folders of its own, away from this program:
//   bin/fennet_dependent/beside/   the dependency beside fennet.dll
//   bin/fennet_dependent/planted/  no dependency beside; a copy of it in
//                                  planted/cwd/, the current directory
// The dependency says where it was loaded from (fennet_dependency.cpp).

#include "support/loaded_library.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

namespace {

std::filesystem::path module_path(HMODULE module) {
    std::wstring path(32767, L'\0');
    path.resize(::GetModuleFileNameW(module, path.data(), 32767));
    return std::filesystem::path(path);
}

// The path the dependency left when it was loaded; empty when it was not.
std::wstring dependency_loaded_from() {
    std::wstring path(32767, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PK_FENNET_DEPENDENCY_LOADED", path.data(), 32767));
    return path;
}

// The probe DLL's folder in one of the two layouts, with no trace left of
// an earlier load of the dependency.
std::filesystem::path layout(const wchar_t* name) {
    ::SetEnvironmentVariableW(L"PK_FENNET_DEPENDENCY_LOADED", nullptr);
    return pk_test::program_folder().parent_path() / L"fennet_dependent" / name;
}

TEST(FennetDependencies, ComeFromTheFolderOfFennet) {
    const std::filesystem::path folder = layout(L"beside");
    pk_test::loaded_library probe(folder / L"logging_probe.dll");
    probe.get<void()>("probe_take")();
    const HMODULE fennet = ::GetModuleHandleW(L"fennet.dll");
    ASSERT_NE(fennet, nullptr) << "fennet.dll did not load: its dependency was not found";
    EXPECT_TRUE(std::filesystem::equivalent(module_path(fennet), folder / L"fennet.dll"));
    EXPECT_TRUE(
        std::filesystem::equivalent(dependency_loaded_from(), folder / L"fennet_dependency.dll"));
    probe.get<void()>("probe_drop")();
}

TEST(FennetDependencies, NeverComeFromTheCurrentDirectory) {
    const std::filesystem::path folder = layout(L"planted");
    ASSERT_TRUE(std::filesystem::exists(folder / L"cwd" / L"fennet_dependency.dll"));
    ASSERT_FALSE(std::filesystem::exists(folder / L"fennet_dependency.dll"));
    ASSERT_TRUE(::SetCurrentDirectoryW((folder / L"cwd").c_str()));
    pk_test::loaded_library probe(folder / L"logging_probe.dll");
    probe.get<void()>("probe_take")();
    EXPECT_EQ(dependency_loaded_from(), L"") << "the planted DLL was loaded and ran";
    // Without its dependency fennet.dll cannot load: logging stays off.
    EXPECT_EQ(::GetModuleHandleW(L"fennet.dll"), nullptr);
    probe.get<void(const wchar_t*)>("probe_scope")(L"proxy_korvex::probe::op");
    probe.get<void()>("probe_drop")();
}

} // namespace
