// The library seen from a host: load proxy_korvex.dll, look at its binary
// boundary, and use the two exports and the views they hand out.

#include "support/loaded_library.h"
#include "support/pe_image.h"

#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace {

using namespace proxy_korvex;
using ::testing::UnorderedElementsAre;

// The exports promise in their type that nothing escapes them, and a host
// that keeps plain function pointers can still hold them.
static_assert(std::is_nothrow_invocable_r_v<std::uint32_t, DaloCreateObject_fn, const wchar_t*,
                                            const GUID*, void**>);
// Destroy returns nothing, so this assertion asks only that the call cannot throw. The one for
// create also checks that its result converts to std::uint32_t.
static_assert(std::is_nothrow_invocable_v<DaloDestroyObject_fn, const wchar_t*, void*>);
// Since C++17 noexcept is part of a function's type. A noexcept pointer converts to a plain one
// but not the reverse, so a host type declared without noexcept can receive the export.
static_assert(std::is_convertible_v<DaloCreateObject_fn,
                                    std::uint32_t (*)(const wchar_t*, const GUID*, void**)>);
static_assert(std::is_convertible_v<DaloDestroyObject_fn, void (*)(const wchar_t*, void*)>);

// Each test gets its own load of the DLL and looks both exports up again. The two function
// pointers point into that load and must not be called once dll has been unloaded.
class PluginDll : public ::testing::Test {
protected:
    void SetUp() override {
        dll = std::make_unique<pk_test::loaded_library>(pk_test::program_folder() /
                                                        L"proxy_korvex.dll");
        // decltype takes the function type from the public header without evaluating the name. The
        // call signature therefore follows the header, while the address comes from the loaded
        // DLL.
        create_object = dll->get<decltype(DaloCreateObject)>("DaloCreateObject");
        destroy_object = dll->get<decltype(DaloDestroyObject)>("DaloDestroyObject");
    }

    // Creates a plug-in that is expected to exist. The check inside is not fatal: after a failure
    // the test goes on and may get null back, so a caller that dereferences the result should
    // assert on it first. Each successful create needs a destroy_object with the same name.
    IServPlugin* create(const wchar_t* name, const GUID& iid = iid_base_a) {
        void* out = nullptr;
        EXPECT_EQ(create_object(name, &iid, &out), error_success);
        return static_cast<IServPlugin*>(out);
    }

    // A pointer rather than a plain member, because the load takes place in SetUp and not when the
    // fixture is constructed.
    std::unique_ptr<pk_test::loaded_library> dll;
    DaloCreateObject_fn create_object = nullptr;
    DaloDestroyObject_fn destroy_object = nullptr;
};

std::string lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF. Taking the character as
    // unsigned char turns a byte such as 0xE9 into 233 rather than a negative number where char is
    // signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

TEST_F(PluginDll, ExportsExactlyTheTwoEntryPoints) {
    // The matcher ignores order but fails on an extra name as well as on a missing one, so a
    // helper exported by accident is noticed.
    EXPECT_THAT(pk_test::exported_names(dll->handle()),
                UnorderedElementsAre("DaloCreateObject", "DaloDestroyObject"));
}

TEST_F(PluginDll, ImportsOnlyWindowsSystemDlls) {
    // These entries must stay in lower case, since each import is lowered before the search:
    // "KERNEL32.dll" becomes "kernel32.dll" and is found.
    const std::string allowed[] = {"kernel32.dll", "msvcrt.dll", "winmm.dll"};
    const auto imports = pk_test::imported_dlls(dll->handle());
    // With an empty list the loop below would pass without having checked anything.
    EXPECT_FALSE(imports.empty());
    for (const std::string& name : imports)
        EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), lower(name)), std::end(allowed))
            << name << " is not a Windows system DLL";
}

#if PK_SHIPPED_WITH_PDB
// The shipped build: Windows debuggers find the DLL's PDB beside it by the
// name in its debug directory, and the DLL carries no DWARF besides.
TEST_F(PluginDll, NamesItsPdbBesideItAndHoldsNoDwarf) {
    const std::optional<std::string> pdb = pk_test::codeview_pdb_name(dll->handle());
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(pdb.has_value()) << "no CodeView record in the debug directory";
    // The comparison is with the bare file name, so a record that holds a full build path fails
    // here.
    EXPECT_EQ(*pdb, "proxy_korvex.pdb");
    EXPECT_TRUE(std::filesystem::is_regular_file(pk_test::program_folder() / L"proxy_korvex.pdb"));
    // rfind with position 0 tests for a prefix only: ".debug_info" gives 0 and fails, ".text"
    // gives npos and passes. The slash matters because a PE section name has room for eight bytes,
    // and GNU tools store a longer one as a slash and a string table offset, such as "/4".
    for (const std::string& name : pk_test::section_names(dll->handle()))
        EXPECT_TRUE(name.rfind(".debug", 0) != 0 && name.rfind('/', 0) != 0)
            << "section " << name << " is left in the DLL";
}
#endif

TEST_F(PluginDll, CreateResultCodes) {
    const GUID zero{};
    struct Case {
        const char* what;
        const wchar_t* name;
        const GUID* iid;
        std::uint32_t result;
    };
    // The rows also fix the order of the checks. An unknown name with an unaccepted identifier
    // gives error_invalid_data, so the identifier is judged before the name; error_not_found needs
    // an accepted identifier. An interface identifier that GetInterface would answer is still
    // refused here.
    const Case cases[] = {
        {.what = "null name", .name = nullptr, .iid = &iid_base_a, .result = error_invalid_data},
        {.what = "null identifier",
         .name = app_plugin_name,
         .iid = nullptr,
         .result = error_invalid_data},
        {.what = "own interface identifier",
         .name = app_plugin_name,
         .iid = &iid_iclient_app,
         .result = error_invalid_data},
        {.what = "the other plug-in's identifier",
         .name = core_plugin_name,
         .iid = &iid_iclient_core,
         .result = error_invalid_data},
        {.what = "all-zero identifier",
         .name = core_plugin_name,
         .iid = &zero,
         .result = error_invalid_data},
        {.what = "unaccepted identifier with an unknown name",
         .name = L"nobody",
         .iid = &zero,
         .result = error_invalid_data},
        {.what = "unknown name",
         .name = L"proxy.korvex.client",
         .iid = &iid_base_a,
         .result = error_not_found},
        {.what = "name in another case",
         .name = L"Proxy.Korvex.Client.App",
         .iid = &iid_base_b,
         .result = error_not_found},
    };
    for (const Case& c : cases) {
        int marker = 0;
        // The out-pointer starts at a real address, so finding null afterwards proves that the
        // failing call cleared it. Had it started as null, an untouched value would look the same.
        void* out = &marker;
        EXPECT_EQ(create_object(c.name, c.iid, &out), c.result) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    // Name and identifier are both valid here, which leaves the missing out-pointer as the only
    // reason for the refusal.
    EXPECT_EQ(create_object(app_plugin_name, &iid_base_a, nullptr), error_invalid_data);
}

TEST_F(PluginDll, CreatesShareOneObjectPerPlugin) {
    for (const wchar_t* name : {app_plugin_name, core_plugin_name}) {
        IServPlugin* a = create(name, iid_base_a);
        IServPlugin* b = create(name, iid_base_b);
        // Two failed creates would both give null and compare equal, so null is ruled out first.
        ASSERT_NE(a, nullptr);
        // The two base identifiers lead to the same address, not to two views of the object.
        EXPECT_EQ(a, b);
        destroy_object(name, a);
        destroy_object(name, b);
    }
    IServPlugin* app = create(app_plugin_name);
    IServPlugin* core = create(core_plugin_name);
    // Both plug-ins are still held at this point, so the addresses can be compared without one
    // having been reused for the other.
    EXPECT_NE(app, core);
    destroy_object(app_plugin_name, app);
    destroy_object(core_plugin_name, core);
}

TEST_F(PluginDll, GetInterfaceGivesEachPluginItsOwnView) {
    struct Case {
        const wchar_t* name;
        const GUID* own;
        const GUID* other;
    };
    const Case cases[] = {
        {app_plugin_name, &iid_iclient_app, &iid_iclient_core},
        {core_plugin_name, &iid_iclient_core, &iid_iclient_app},
    };
    const GUID zero{};
    for (const Case& c : cases) {
        IServPlugin* plugin = create(c.name);
        ASSERT_NE(plugin, nullptr);
        void* main_view = plugin->GetInterface(c.own);
        EXPECT_NE(main_view, nullptr);
        // The plug-in's own view lies at another address than the IServPlugin pointer. A host has
        // to ask GetInterface for it and cannot cast the pointer it got from create.
        EXPECT_NE(main_view, static_cast<void*>(plugin));
        // The other plug-in's identifier is a known one, yet it gets null here: each object
        // answers for its own view and the two base identifiers.
        EXPECT_EQ(plugin->GetInterface(c.other), nullptr);
        EXPECT_EQ(plugin->GetInterface(&iid_base_a), plugin);
        EXPECT_EQ(plugin->GetInterface(&iid_base_b), plugin);
        EXPECT_EQ(plugin->GetInterface(&zero), nullptr);
        EXPECT_EQ(plugin->Reserved1(), error_success);
        destroy_object(c.name, plugin);
    }
}

TEST_F(PluginDll, DestroyWithUnknownNameOrNullObjectIsIgnored) {
    IServPlugin* plugin = create(app_plugin_name);
    // None of these three calls may release the object: the first has a wrong name, the second no
    // object and the third no name. The matching call at the end is the one that does.
    destroy_object(L"nobody", plugin);
    destroy_object(app_plugin_name, nullptr);
    destroy_object(nullptr, plugin);
    // Still alive: its views still answer.
    EXPECT_EQ(plugin->GetInterface(&iid_base_a), plugin);
    destroy_object(app_plugin_name, plugin);
}

TEST_F(PluginDll, UnloadUnregistersAndReloadRegistersAgain) {
    IServPlugin* plugin = create(core_plugin_name);
    destroy_object(core_plugin_name, plugin);
    dll->unload();
    // GetModuleHandleW finds a module only while it is loaded in the process and adds no reference
    // of its own, so null shows that the unload really removed the DLL.
    EXPECT_EQ(::GetModuleHandleW(L"proxy_korvex.dll"), nullptr);

    pk_test::loaded_library again(pk_test::program_folder() / L"proxy_korvex.dll");
    // The fixture's pointers belong to the unloaded module, so both exports are looked up again in
    // the new load.
    auto* create_again = again.get<decltype(DaloCreateObject)>("DaloCreateObject");
    auto* destroy_again = again.get<decltype(DaloDestroyObject)>("DaloDestroyObject");
    // Both names must be found again, which shows that registration happens on each load and not
    // just once in the process.
    for (const wchar_t* name : {app_plugin_name, core_plugin_name}) {
        void* out = nullptr;
        EXPECT_EQ(create_again(name, &iid_base_a, &out), error_success);
        destroy_again(name, out);
    }
}

} // namespace
