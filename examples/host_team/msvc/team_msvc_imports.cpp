// A program of the Microsoft C++ ABI (clang-cl, no C runtime) that imports
// proxy_korvex.dll's two exports through the package's import library for
// that ABI, lib/proxy_korvex.lib, instead of finding them in a DLL it loads:
// it calls them by name, declared __declspec(dllimport), so its link needs
// __imp_DaloCreateObject and __imp_DaloDestroyObject from the import
// library, and the loader loads proxy_korvex.dll from the program's folder
// before the entry point runs. It then asks for a plug-in name that the DLL
// does not have, and creates and gives back the app plug-in; it prints each
// step and exits with 0 only when each gave what it should.

#define PROXY_KORVEX_DLLIMPORT
#include <proxy_korvex/exports.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>

#include "no_c_runtime.h"

#include <cstdint>

namespace {

namespace pk = proxy_korvex;

constexpr const char* program = "team msvc imports";

[[noreturn]] void fail(const char* step, std::int64_t result) {
    no_crt::fail(program, step, result);
}

void expect(const char* step, std::uint32_t result, std::uint32_t wanted) {
    no_crt::expect(program, step, result, wanted);
}

void run() {
    // Nothing here loads it: the import table did.
    if (GetModuleHandleW(L"proxy_korvex.dll") == nullptr)
        fail("proxy_korvex.dll loaded at start-up", 0);

    // A name the DLL has no plug-in for: error_not_found, and *out cleared.
    int placeholder = 0;
    void* object = &placeholder;
    expect("DaloCreateObject(unknown name)",
           DaloCreateObject(L"proxy.korvex.client.none", &pk::iid_base_a, &object),
           pk::error_not_found);
    if (object != nullptr)
        fail("DaloCreateObject(unknown name) cleared *out: no, it is still non-null", 0);

    expect("DaloCreateObject(app)", DaloCreateObject(pk::app_plugin_name, &pk::iid_base_a, &object),
           pk::error_success);
    if (object == nullptr)
        fail("DaloCreateObject(app) gave an object: no, null", 0);
    DaloDestroyObject(pk::app_plugin_name, object);
    no_crt::write_text("team msvc imports: imported, unknown name refused, created, destroyed\n");
}

} // namespace

extern "C" void team_msvc_imports_main() {
    run();
    ExitProcess(0);
}
